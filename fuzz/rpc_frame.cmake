# The object RPC's byte stream as a peer might send it: frames, then every payload decoder.
kaldera_fuzz(rpc_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_frame_fuzz.cpp LIBS kaldera_rpc)

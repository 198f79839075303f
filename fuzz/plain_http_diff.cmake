# The lean HTTP client against libcurl on answers served from a loopback peer.
kaldera_fuzz(plain_http_diff SOURCES ${CMAKE_CURRENT_LIST_DIR}/plain_http_diff_fuzz.cpp LIBS kaldera_inet kaldera_test_support)

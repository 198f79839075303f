kaldera_fuzz(carrack_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/carrack_text_fuzz.cpp LIBS kaldera_notify)

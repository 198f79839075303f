kaldera_fuzz(com_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_text_fuzz.cpp LIBS kaldera_com)

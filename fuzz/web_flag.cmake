kaldera_fuzz(web_flag SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_flag_fuzz.cpp LIBS kaldera_web_check)

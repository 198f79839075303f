kaldera_fuzz(proc_stat SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_stat_fuzz.cpp LIBS kaldera_process)

# Built with the console (its library holds the reader).
if(TARGET watchmere_common)
  kaldera_fuzz(pager_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/pager_lines_fuzz.cpp LIBS watchmere_common)
endif()

# The service's data-file reader fed any bytes, and what it reads written back and read again.
kaldera_fuzz(datafile SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_fuzz.cpp ${PROJECT_SOURCE_DIR}/service/data_file.cpp
  LIBS kaldera_com)

# Quillet's MIME decoding: the header parsers and the message decoder.
if(TARGET quillet_objects)
  kaldera_fuzz(mime_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_header_fuzz.cpp LIBS quillet_objects)
  kaldera_fuzz(mime_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_message_fuzz.cpp LIBS quillet_objects)
endif()

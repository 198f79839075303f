# The location lookup's decoders of whois answers (key lines, the line above a key, block and domain
# handles, address ranges).
if(TARGET quillet_objects)
  kaldera_fuzz(whois_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/whois_text_fuzz.cpp LIBS quillet_objects)
endif()

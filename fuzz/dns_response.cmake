# The DNS client's response parser (header, counts, records of every type, names) and its name
# expander on their own.
if(TARGET quillet_objects)
  kaldera_fuzz(dns_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/dns_response_fuzz.cpp LIBS quillet_objects)
  kaldera_fuzz(dns_name SOURCES ${CMAKE_CURRENT_LIST_DIR}/dns_name_fuzz.cpp LIBS quillet_objects)
endif()

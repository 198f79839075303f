# The registry database file read back whatever its bytes, and the registry's name handling.
kaldera_fuzz(registry_db SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_db_fuzz.cpp LIBS kaldera_registry)

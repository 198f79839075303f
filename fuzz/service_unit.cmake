# The systemd unit text made from a service definition: no input may add a line of its own.
kaldera_fuzz(service_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_unit_fuzz.cpp LIBS kaldera_svc)

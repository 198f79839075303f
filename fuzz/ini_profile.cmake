kaldera_fuzz(ini_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_profile_fuzz.cpp LIBS kaldera_mfc)

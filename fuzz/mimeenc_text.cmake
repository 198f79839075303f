# Typed address lists (CEmailDATA, CEmailUSER) and the text encoders of the MIME encode chain.
if(TARGET quillet_objects)
  kaldera_fuzz(mimeenc_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/mimeenc_text_fuzz.cpp LIBS quillet_objects)
endif()

# The reply readers of Quillet's POP3 and SMTP clients.
if(TARGET quillet_objects)
  kaldera_fuzz(pop3_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/pop3_reply_fuzz.cpp LIBS quillet_objects)
  kaldera_fuzz(smtp_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/smtp_reply_fuzz.cpp LIBS quillet_objects)
endif()

// Visibility of Quillet's classes and functions. Inside libQuillet.so they are exported; the POP3 and
// SMTP plug-ins compile the client sources themselves with QUILLET_PLUGIN_BUILD defined, and there the
// same classes stay private to the plug-in, so its copies never collide with the library's or with
// another plug-in's.
#pragma once

#if defined(QUILLET_PLUGIN_BUILD)
#define QUILLET_API
#else
#define QUILLET_API __attribute__((visibility("default")))
#endif

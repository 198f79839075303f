// Visibility of the framework classes that cross libQuillet.so's class interface (CString, CObject,
// CObList: its public fields, arguments and base classes). A shared object that carries them exports
// them, so a program built on Quillet's installed headers links libQuillet.so alone. Shared objects
// that keep their copy private (libCarrack.so, the plug-ins) link with -Wl,--exclude-libs,ALL.
#pragma once

#define KALDERA_MFC_API __attribute__((visibility("default")))

/* The exports of libCarrack.so, the notification library: plain C functions, exported by name,
 * with the platform's default (caller-cleans) calling convention. Include this header to link
 * against it; see notify/README.md for the behaviour of each function. */
#pragma once

#ifdef __cplusplus
#include <memory>

#include "platform/registry/registry.h"
#define CARRACK_API extern "C" __attribute__((visibility("default")))
#else
#define CARRACK_API __attribute__((visibility("default")))
#endif

/* An open registry key handed out by GetServicePluginKey; null means none. The caller owns it and
 * must close it: in C++ through CarrackTakeKey (below), which yields the kaldera::reg::Key it is. */
typedef struct CarrackKeyHandle_* HCARRACKKEY;

/* Sends one notification per recipient over the channel that the mode's scheme names ("http://"
 * pager gateway, "tel://" telephone, "smtp://server;sender" mail). 1 success, 0 failure. */
CARRACK_API char SendNotify(const char* mode, const char* recipients, const char* message);
/* Fetches `url` (the first 1024 bytes) as user agent "Pager_<thread id>". 1 when it was read. */
CARRACK_API char SendPager(const char* url);
/* Sends one plain-text mail through the SMTP server on port 25. 1 when the server accepted it. */
CARRACK_API char SendTextMail(const char* server, const char* from, const char* to, const char* subject,
                              const char* body);
/* Calls `number` through the first modem that opens, on a worker thread; returns 1 after 300 ms. */
CARRACK_API char DialTelePhone(const char* number);
/* Starts a command without waiting for it: the new process's id (1 or more), or -1. */
CARRACK_API int ExecCmd(char* commandLine);
/* Opens HKEY_LOCAL_MACHINE\SOFTWARE\Brenholt\KALDERA\Services\<serviceName>\Plugin for reading. */
CARRACK_API HCARRACKKEY GetServicePluginKey(const char* serviceName);

#ifdef __cplusplus
/* Takes ownership of a key from GetServicePluginKey; destroying the result closes it. */
inline std::unique_ptr<kaldera::reg::Key> CarrackTakeKey(HCARRACKKEY key) {
    return std::unique_ptr<kaldera::reg::Key>(reinterpret_cast<kaldera::reg::Key*>(key));
}
#endif

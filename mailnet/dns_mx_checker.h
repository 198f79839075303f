// CMxChecker: how many mail exchangers (MX records) a domain has, asked of a configured name server with
// a time limit and one fall-back server. Each attempt runs on a worker thread (CQueryDNSTrd), so the
// caller stops waiting after the time-out even when the server never answers; an abandoned worker
// finishes on its own, bounded by the same time-out, and frees its DNS client itself. After a check the
// checker holds the DNS client with every record of the answer and reads from it.
//
// Configuration: the INI file named by the caller, in the library's own folder, section "NAME SERVER":
// "DotAddr" (primary server, default 8.8.8.8), "BackupDotAddr" (default 1.1.1.1), "Timeout"
// (milliseconds per attempt, digits alone, default 5000; any other text, such as "5s", "-1" or "abc",
// is written to the diagnostic log and the default used, as it would otherwise read as 5 or 0 ms).
//
// Copies: the held result has one owner. A copy takes the servers and the time-out but no result; a
// move hands the result over.
#pragma once

#include "mailnet/dns_client.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CMxChecker {
public:
    static constexpr const char* kDefaultPrimary = "8.8.8.8";
    static constexpr const char* kDefaultBackup = "1.1.1.1";
    static constexpr int kDefaultTimeout = 5000;

    CMxChecker();
    ~CMxChecker();
    CMxChecker(const CMxChecker& other);
    CMxChecker& operator=(const CMxChecker& other);
    CMxChecker(CMxChecker&& other) noexcept;
    CMxChecker& operator=(CMxChecker&& other) noexcept;

    // The number of MX records of `domain`; 0 when it has none or both servers failed.
    int CheckMailServer(CString domain, char* iniName);
    // Deletes the held result; 1.
    int StopCurrentLookup();
    // Answer record `index`: owner name, exchange host, preference. 1, or 0 without result or record.
    int GetServerNameAddr(int index, CString* name, CString* host, int* preference);
    // The zone name from the held result's authority section. 1, or 0.
    int GetRealDomainName(CString* name);
    // The address of the first A record of the additional section. 1 when it is longer than 3
    // characters, else 0.
    int GetRealDomainIp(CString* ip);

private:
    void GetConfigData(char* iniName);
    int ExcuteQueryTrd(CString server, CString domain);
    // One attempt on a worker thread; true when it finished in time without failing (the result and
    // `*count` are then taken).
    bool RunAttempt(const CString& server, const CString& domain, int* count);

    CClientDNS* result;
    CString primaryServer;
    CString backupServer;
    int timeOut;
};

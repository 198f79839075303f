#include "mailnet/dns_mx_checker.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "mailnet/dns_query_thread.h"
#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "platform/base/integer_text.h"
#include "platform/mfc/profile.h"

namespace {

constexpr const char* kSection = "NAME SERVER";
constexpr size_t kMaxServerText = 255;

}  // namespace

CMxChecker::CMxChecker() : result(nullptr), timeOut(kDefaultTimeout) {}

CMxChecker::~CMxChecker() {
    StopCurrentLookup();
}

CMxChecker::CMxChecker(const CMxChecker& other)
    : result(nullptr),
      primaryServer(other.primaryServer),
      backupServer(other.backupServer),
      timeOut(other.timeOut) {}

CMxChecker& CMxChecker::operator=(const CMxChecker& other) {
    if (this != &other) {
        StopCurrentLookup();
        primaryServer = other.primaryServer;
        backupServer = other.backupServer;
        timeOut = other.timeOut;
    }
    return *this;
}

CMxChecker::CMxChecker(CMxChecker&& other) noexcept
    : result(std::exchange(other.result, nullptr)),
      primaryServer(std::move(other.primaryServer)),
      backupServer(std::move(other.backupServer)),
      timeOut(other.timeOut) {}

CMxChecker& CMxChecker::operator=(CMxChecker&& other) noexcept {
    if (this != &other) {
        StopCurrentLookup();
        result = std::exchange(other.result, nullptr);
        primaryServer = std::move(other.primaryServer);
        backupServer = std::move(other.backupServer);
        timeOut = other.timeOut;
    }
    return *this;
}

namespace {

// "Timeout" in milliseconds: digits alone. Any other text ("5s", "abc", "-1", "1e4", beyond an int)
// would read as the number it starts with, or as 0, and a time-out of 0 or 5 ms fails every look-up
// at once; such a text is logged and the default used. No key, or an empty one, is the default.
int ConfiguredTimeout(const std::string& path) {
    const std::optional<std::string> text = kaldera::mfc::FindProfileValue(path, kSection, "Timeout");
    if (!text || text->empty()) {
        return CMxChecker::kDefaultTimeout;
    }
    if (const std::optional<int> milliseconds = kaldera::ParseNonNegative<int>(*text)) {
        return *milliseconds;
    }
    WriteLibraryLog("MX Checker: Timeout [%s] in %s is no number of milliseconds: %d used\n", text->c_str(),
                    path.c_str(), CMxChecker::kDefaultTimeout);
    return CMxChecker::kDefaultTimeout;
}

}  // namespace

void CMxChecker::GetConfigData(char* iniName) {
    namespace mfc = kaldera::mfc;
    std::string path = quillet::LibraryDataPath(iniName != nullptr ? iniName : "");
    primaryServer = mfc::GetProfileString(path, kSection, "DotAddr", kDefaultPrimary, kMaxServerText);
    backupServer = mfc::GetProfileString(path, kSection, "BackupDotAddr", kDefaultBackup, kMaxServerText);
    timeOut = ConfiguredTimeout(path);
}

int CMxChecker::ExcuteQueryTrd(CString /*server*/, CString /*domain*/) {
    return 1;
}

bool CMxChecker::RunAttempt(const CString& server, const CString& domain, int* count) {
    auto* worker = new CQueryDNSTrd;
    (void)worker->SetQueryTarget(server, domain);
    worker->SetDeadline(CClientWS::Clock::now() + std::chrono::milliseconds(timeOut));
    if (!worker->CreateThread(kaldera::kernel::MessageThread::Start::kSuspended)) {
        delete worker;  // its thread never ran, so it cannot delete itself
        return false;
    }
    worker->ResumeThread();
    bool finished = worker->done().Wait(static_cast<DWORD>(timeOut)) == WAIT_OBJECT_0;
    bool taken = finished && !worker->failed();
    if (taken) {
        result = worker->TakeClient();
        *count = worker->count();
    } else {
        worker->Abandon();
    }
    // From here on the worker may end and delete itself at any moment: it is not touched again.
    (void)worker->PostThreadMessage(WM_QUIT_QUERY, 0, 0);
    return taken;
}

int CMxChecker::CheckMailServer(CString domain, char* iniName) {
    try {
        GetConfigData(iniName);
        StopCurrentLookup();
        int count = 0;
        if (!RunAttempt(primaryServer, domain, &count)) {
            (void)RunAttempt(backupServer, domain, &count);
        }
        return count;
    } catch (...) {
        // Out of memory, or a worker thread that could not be set up: no MX records known.
        return 0;
    }
}

int CMxChecker::StopCurrentLookup() {
    delete result;
    result = nullptr;
    return 1;
}

int CMxChecker::GetServerNameAddr(int index, CString* name, CString* host, int* preference) {
    try {
        if (result == nullptr) {
            return 0;
        }
        CRecordDNS record;
        if (result->GetAnswerRecord(index, &record) != 0) {
            return 0;
        }
        if (name != nullptr) {
            *name = record.name;
        }
        if (host != nullptr) {
            *host = record.data;
        }
        if (preference != nullptr) {
            *preference = record.preference;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int CMxChecker::GetRealDomainName(CString* name) {
    try {
        if (result == nullptr || name == nullptr) {
            return 0;
        }
        return result->GetDomainName(name) == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CMxChecker::GetRealDomainIp(CString* ip) {
    try {
        if (result == nullptr || ip == nullptr) {
            return 0;
        }
        // The first address record: an AAAA or OPT record may stand first in the section.
        int count = 0;
        (void)result->GetAdditionalRecordNumber(&count);
        CRecordDNS record;
        for (int i = 0; i < count; ++i) {
            if (result->GetAdditionalRecord(i, &record) == 0 && record.type == 1) {
                *ip = record.data;
                return ip->GetLength() > 3 ? 1 : 0;
            }
        }
        return 0;
    } catch (...) {
        WriteLibraryLog("Exception at GetRealDomainIP\n");
        return 0;
    }
}

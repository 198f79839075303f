#include "service/service_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "interfaces/results.h"
#include "platform/base/locations.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/process/unique_fd.h"
#include "service/common_data_mgr.h"
#include "service/data_file.h"
#include "service/replace_file.h"
#include "service/run_account.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Frees a list of GetUserInfoList.
class UserList {
public:
    UserList() = default;
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;
    ~UserList() { CCommonDataMgr::FreeUserInfoList(list, count); }

    VARIANT* list = nullptr;
    LONG count = 0;
};

// An entry's name line: its name, or "NULL" (skipped when loading) when it has none.
std::string NameLine(HRESULT hr, const Bstr& name) {
    return SUCCEEDED(hr) && !name.empty() ? name.utf8() : std::string(kNullValue);
}

// Writes one entry: its name, its item pairs in index order, the end line.
bool WriteEntry(std::FILE* file, const VARIANT& listed) {
    ComPtr<IUser> entry;
    if (listed.vt == VT_DISPATCH && listed.pdispVal) {
        (void)listed.pdispVal->QueryInterface(IID_IUser, entry.PutVoid());
    }
    if (!entry) {
        // Written so that loading skips it and stays in step with the count.
        return WriteDataFileLine(file, kNullValue) && WriteDataFileLine(file, kInfoEndFlag);
    }
    Bstr name;
    const HRESULT hr = entry->get_UserName(name.Put());
    if (!WriteDataFileLine(file, NameLine(hr, name))) {
        return false;
    }
    LONG items = 0;
    (void)entry->get_InfoNumber(&items);
    for (LONG j = 0; j < items; ++j) {
        Bstr item;
        Variant value;
        if (FAILED(entry->get_InfoName(j, item.Put())) || FAILED(entry->get_UserInfo(j, value.Put()))) {
            continue;  // the entry changed under us; the items still there are written
        }
        if (!WriteDataFileLine(file, item.utf8()) || !WriteDataFileLine(file, DataFileValue(value))) {
            return false;
        }
    }
    return WriteDataFileLine(file, kInfoEndFlag);
}

// Opens `path` for reading as a data file: a regular file only, so that a folder, a device or a pipe
// is refused instead of read as empty or for ever (the open itself does not wait for a pipe's
// writer). Null with a trace line when it cannot be opened.
File OpenDataFile(const std::string& path) {
    kaldera::process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        WriteTraceLog("Load File[%s] fail!!\n", path.c_str());
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        WriteTraceLog("Load File[%s] fail: not a regular file\n", path.c_str());
        return nullptr;
    }
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    File file(::fdopen(fd.get(), "r"));
    if (!file) {
        WriteTraceLog("Load File[%s] fail!!\n", path.c_str());
        return nullptr;
    }
    (void)fd.release();
    return file;
}

// Reads the whole file before anything changes; false with a trace line when it cannot be read.
bool ReadWholeDataFile(const std::string& path, std::FILE* file, DataFileContent& content) {
    const DataFileRead read = ReadDataFile(file, content);
    switch (read.status) {
        case DataFileLines::Status::Ok:
            return true;
        case DataFileLines::Status::LineTooLong:
            WriteTraceLog("Load File[%s] fail: line %ld is longer than %zu bytes\n", path.c_str(), read.line,
                          kDataFileLineBound);
            return false;
        case DataFileLines::Status::ReadError:
            WriteTraceLog("Load File[%s] fail: line %ld: %s\n", path.c_str(), read.line,
                          std::strerror(read.error));
            return false;
    }
    return false;
}

// Logs an entry that is skipped or whose name was cut.
void LogEntryName(const std::string& path, const DataFileEntry& read) {
    if (read.skipped) {
        WriteTraceLog("Load File[%s] line %ld: entry without a name skipped\n", path.c_str(), read.line);
    } else if (read.nameCut) {
        WriteTraceLog("[%s] Name cut at %zu bytes\n", read.name.c_str(), kDataFileLineLength);
    }
}

// Logs an entry's missing end line.
void LogEntryEnd(const DataFileEntry& read) {
    if (!read.runsInto.empty()) {
        WriteTraceLog("[%s] Info can't find End flag before [%s]\n", read.name.c_str(),
                      read.runsInto.c_str());
    } else if (!read.complete) {
        WriteTraceLog("[%s] Info can't find End flag\n", read.name.c_str());
    }
}

// Puts the items read into the entry, logging every item it drops and every value cut short.
void PutItems(CTallowinUser& entry, const DataFileEntry& read) {
    for (const DataFileItem& item : read.items) {
        if (item.cut) {
            WriteTraceLog("[%s] Info [%s] cut at %zu bytes\n", read.name.c_str(), item.name.c_str(),
                          kDataFileLineLength);
        }
        const HRESULT hr = entry.put_InfoVal(Bstr(item.name), Variant(item.value));
        if (hr == E_FAIL) {
            WriteTraceLog("[%s] Unknown Info [%s] dropped\n", read.name.c_str(), item.name.c_str());
        } else if (FAILED(hr)) {
            WriteTraceLog("[%s] Info [%s] dropped [%x]\n", read.name.c_str(), item.name.c_str(),
                          static_cast<unsigned>(hr));
        }
    }
}

}  // namespace

CServiceData::CServiceData(CCommonDataMgr& manager)
    : manager_(manager),
      notify_(kaldera::com::MakeObject<kaldera::com::ConnectionPoint<IServiceDataNotify>>(Identity())) {}

HRESULT CServiceData::Load(BSTR bstrFileName) {
    const std::string path = kaldera::com::BstrToUtf8(bstrFileName);
    try {
        const File file = OpenDataFile(path);
        DataFileContent content;
        if (!file || !ReadWholeDataFile(path, file.get(), content)) {
            return E_FAIL;  // the entries held stay as they are
        }
        (void)manager_.RemoveAllUser();
        const RunAccountImpersonation as;
        for (const DataFileEntry& read : content.entries) {
            LogEntryName(path, read);
            if (read.skipped) {
                continue;
            }
            ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
            const Bstr name(read.name);
            (void)entry->put_UserName(name);
            (void)entry->SetSuccInfo(name);
            PutItems(*entry, read);
            LogEntryEnd(read);
            const HRESULT added = manager_.AddUser(entry.get());
            if (added == S_OK) {
                (void)FireCopyUser(entry.get());
            } else if (added == KALDERA_E_USEREXISTS) {
                WriteTraceLog("[%s] Duplicate name: entry of line %ld dropped\n", read.name.c_str(),
                              read.line);
            } else {
                WriteTraceLog("[%s] Add User fail: %x\n", read.name.c_str(), static_cast<unsigned>(added));
            }
        }
        if (static_cast<long>(content.entries.size()) < content.count) {
            WriteTraceLog("Load File[%s]: %zu of %ld entries found\n", path.c_str(), content.entries.size(),
                          content.count);
        }
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

HRESULT CServiceData::Save(BSTR bstrFileName) {
    UserList users;
    const HRESULT hr = manager_.GetUserInfoList(&users.list, &users.count);
    if (FAILED(hr)) {
        return hr;
    }
    const std::string path = kaldera::com::BstrToUtf8(bstrFileName);
    int error = EIO;
    try {
        error = ReplaceFile(path, [&](std::FILE* file) {
            bool written = WriteDataFileLine(file, std::to_string(users.count));
            for (LONG i = 0; written && i < users.count; ++i) {
                written = WriteEntry(file, users.list[i]);
            }
            return written && WriteDataFileLine(file, kFileEndFlag);
        });
    } catch (...) {
    }
    if (error == 0) {
        return S_OK;
    }
    WriteTraceLog("Save File[%s] fail!!\n", path.c_str());
    WriteTraceLog(
        "Save File[%s]: %s\n", path.c_str(),
        error == EPERM ? "a symbolic link of another user on the way, not followed" : std::strerror(error));
    return E_FAIL;
}

HRESULT CServiceData::BindService(IServiceData* pServiceData) {
    if (!pServiceData) {
        return E_POINTER;
    }
    const RunAccountImpersonation as;
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = pServiceData->QueryInterface(IConnectionPointContainer::iid, container.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IServiceDataNotify, point.Put());
    if (FAILED(hr)) {
        return hr;
    }
    DWORD cookie = 0;
    return point->Advise(Identity(), &cookie);
}

HRESULT CServiceData::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CServiceData::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    return notify_->Find(riid, ppCP);
}

HRESULT CServiceData::CopyUser(IUser* pUser) {
    if (!pUser) {
        return E_POINTER;
    }
    try {
        ComPtr<CTallowinUser> copy = kaldera::com::MakeObject<CTallowinUser>();
        LONG items = 0;
        (void)pUser->get_InfoNumber(&items);
        for (LONG i = 0; i < items; ++i) {
            Bstr name;
            Variant value;
            if (SUCCEEDED(pUser->get_InfoName(i, name.Put())) &&
                SUCCEEDED(pUser->get_UserInfo(i, value.Put()))) {
                (void)copy->put_InfoVal(name, value);
            }
        }
        return manager_.AddUser(copy.get());
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
}

HRESULT CServiceData::FireCopyUser(IUnknown* entry) {
    const RunAccountImpersonation as;
    ComPtr<IUser> user;
    const HRESULT found = entry ? entry->QueryInterface(IID_IUser, user.PutVoid()) : E_POINTER;
    if (FAILED(found)) {
        return found;
    }
    try {
        for (const ComPtr<IServiceDataNotify>& sink : notify_->Sinks()) {
            const HRESULT hr = sink->CopyUser(user.get());
            if (hr != S_OK) {
                return hr;
            }
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CServiceData::LoadBackupFile() {
    const std::string fallback = kaldera::DefaultDataFilePath();
    Variant value;
    (void)GetServiceParameter("BackupFile", value.Put(), Variant(fallback));
    (void)Load(Bstr(value.ToUtf8().value_or(fallback)));
}

}  // namespace tallowin

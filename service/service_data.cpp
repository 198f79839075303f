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

#include "platform/base/locations.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "service/common_data_mgr.h"
#include "service/data_file.h"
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

// The file that a write to `path` reaches: the target of a symbolic link (which stays a link), else
// `path` itself.
std::string WrittenFile(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* target = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(target);
            std::free(target);
            return resolved;
        }
    }
    return path;
}

// Writes `path` through a new file in the same folder that replaces it only once it is complete and on
// disk. The new file keeps the owner, group and permission bits of the file it replaces (0644 for a
// new one), so that whoever could read the old file (the run account when loading) reads the new.
bool ReplaceFile(const std::string& requested, const UserList& users) {
    const std::string path = WrittenFile(requested);
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat existing {};
    const bool replaces = ::stat(path.c_str(), &existing) == 0;
    const mode_t mode = replaces ? (existing.st_mode & 07777) : 0644;
    File file(fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // Another owner can be kept only with the right to change owners; without it the file becomes the
    // service's, as a file it had created would be.
    if (replaces && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        (void)::fchown(fd, existing.st_uid, existing.st_gid);
    }
    bool written = ::fchmod(fd, mode) == 0 && WriteDataFileLine(file.get(), std::to_string(users.count));
    for (LONG i = 0; written && i < users.count; ++i) {
        written = WriteEntry(file.get(), users.list[i]);
    }
    written = written && WriteDataFileLine(file.get(), kFileEndFlag) && std::fflush(file.get()) == 0 &&
              ::fsync(fd) == 0;
    written = std::fclose(file.release()) == 0 && written;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

CServiceData::CServiceData(CCommonDataMgr& manager)
    : manager_(manager),
      notify_(kaldera::com::MakeObject<kaldera::com::ConnectionPoint<IServiceDataNotify>>(Identity())) {}

HRESULT CServiceData::Load(BSTR bstrFileName) {
    const std::string path = kaldera::com::BstrToUtf8(bstrFileName);
    const File file(std::fopen(path.c_str(), "re"));
    if (!file) {
        WriteTraceLog("Load File[%s] fail!!\n", path.c_str());
        return E_FAIL;
    }
    (void)manager_.RemoveAllUser();
    const RunAccountImpersonation as;
    try {
        (void)ReadDataFile(file.get(), [&](DataFileEntry& read) {
            ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
            const Bstr name(read.name);
            (void)entry->put_UserName(name);
            (void)entry->SetSuccInfo(name);
            for (const DataFileItem& item : read.items) {
                (void)entry->put_InfoVal(Bstr(item.name), Variant(item.value));
            }
            if (!read.complete) {
                WriteTraceLog("[%s] Info can't find End flag\n", read.name.c_str());
            }
            if (manager_.AddUser(entry.get()) == S_OK) {
                (void)FireCopyUser(entry.get());
            }
        });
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
    try {
        if (ReplaceFile(path, users)) {
            return S_OK;
        }
    } catch (...) {
    }
    WriteTraceLog("Save File[%s] fail!!\n", path.c_str());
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

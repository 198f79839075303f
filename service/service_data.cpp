#include "service/service_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/results.h"
#include "platform/base/locations.h"
#include "platform/base/replace_file.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/process/unique_fd.h"
#include "service/common_data_mgr.h"
#include "service/data_file.h"
#include "service/run_account.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "service/thread_room.h"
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

// Logs why the file cannot be read.
void LogUnreadable(const std::string& path, const DataFileReader& reader) {
    switch (reader.status()) {
        case DataFileLines::Status::Ok:
            return;
        case DataFileLines::Status::BadCount:
            WriteTraceLog("Load File[%s] fail: line 1 holds no count of entries\n", path.c_str());
            return;
        case DataFileLines::Status::LineTooLong:
            WriteTraceLog("Load File[%s] fail: line %ld is longer than %zu bytes\n", path.c_str(),
                          reader.line(), kDataFileLineBound);
            return;
        case DataFileLines::Status::ReadError:
            WriteTraceLog("Load File[%s] fail: line %ld: %s\n", path.c_str(), reader.line(),
                          std::strerror(reader.error()));
            return;
    }
}

// The entries that a load may make: as many as the threads of the machine and of the process allow
// (thread_room.h); the engine's own threads now count as free, since the load replaces every entry.
// Unbounded when no limit can be read.
struct Room {
    long entries = LONG_MAX;
    ThreadLimit limit;
};
Room LoadRoom() {
    const std::optional<EntryRoom> room =
        MeasureEntryRoom(CMonitorTrd::LiveCount() + CMonitorFuncTrd::LiveCount());
    return room ? Room{room->entries, room->limit} : Room{};
}

void LogNoRoom(const std::string& path, const Room& room) {
    WriteTraceLog(
        "Load File[%s] fail: more than %ld entries, as many as the threads of %s allow "
        "(%ld of %ld free)\n",
        path.c_str(), room.entries, room.limit.name.c_str(), room.limit.free, room.limit.limit);
}

// Logs an entry name that is not UTF-8 (it converts with U+FFFD in place of the invalid bytes, and is
// saved so).
void LogInvalidName(const std::string& path, const std::string& name, const DataFileEntry& read) {
    if (!kaldera::com::IsValidUtf8(read.name)) {
        WriteTraceLog("Load File[%s] line %ld: name [%s] is not UTF-8: read with U+FFFD\n", path.c_str(),
                      read.line, name.c_str());
    }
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

// Puts the items read into the entry, logging every item it drops, every line cut short, every line
// that is not UTF-8 (read with U+FFFD in place of its invalid bytes, and saved so) and every integer
// item's value that is not a whole number. A line is named by its item only when the entry has that
// item: in a file with a line missing the pairs are out of step, and a name line then holds a value,
// maybe a password. Any other item, and a value, is named by its line alone.
void PutItems(const std::string& path, const std::string& name, CTallowinUser& entry,
              const DataFileEntry& read) {
    using kaldera::com::IsValidUtf8;
    for (const DataFileItem& item : read.items) {
        // The entry is named by its name line, which the entry was given before its items: the name line
        // is what an admin edits (a copied entry with only its name line changed), and the name the
        // entry is filed, listed and saved under must be one.
        if (item.name == kUserNameItem) {
            if (item.value != read.name) {
                WriteTraceLog(
                    "Load File[%s] line %ld: [%s] #UserName [%s] differs from the name line: the "
                    "name line kept\n",
                    path.c_str(), item.line + 1, name.c_str(), item.value.c_str());
            }
            continue;
        }
        bool cut = item.cut;
        const Bstr itemName(DataFileText(item.name, cut));
        const std::u16string value = DataFileText(item.value, cut);
        std::optional<LONG> notANumber;
        const HRESULT hr = entry.PutInfoVal(itemName, Variant(std::u16string_view(value)), notANumber);
        const bool known = SUCCEEDED(hr);
        if (!IsValidUtf8(item.name)) {
            WriteTraceLog("Load File[%s] line %ld: [%s] Info name is not UTF-8: read with U+FFFD\n",
                          path.c_str(), item.line, name.c_str());
        }
        if (!IsValidUtf8(item.value)) {
            if (known) {
                WriteTraceLog("Load File[%s] line %ld: [%s] Info [%s] value is not UTF-8: read with U+FFFD\n",
                              path.c_str(), item.line + 1, name.c_str(), item.name.c_str());
            } else {
                WriteTraceLog("Load File[%s] line %ld: [%s] Info value is not UTF-8: read with U+FFFD\n",
                              path.c_str(), item.line + 1, name.c_str());
            }
        }
        if (cut && known) {
            WriteTraceLog("[%s] Info [%s] cut at %zu bytes\n", name.c_str(), item.name.c_str(),
                          kDataFileLineLength);
        } else if (cut) {
            WriteTraceLog("[%s] Info of line %ld cut at %zu bytes\n", name.c_str(), item.line,
                          kDataFileLineLength);
        }
        if (hr == E_FAIL) {
            WriteTraceLog("[%s] Unknown Info of line %ld dropped\n", name.c_str(), item.line);
        } else if (FAILED(hr)) {
            WriteTraceLog("[%s] Info of line %ld dropped [%x]\n", name.c_str(), item.line,
                          static_cast<unsigned>(hr));
        } else if (notANumber) {
            // A hand edit ("abc", "60s", "99999999999"): the item takes the number that put InfoVal reads
            // from the text, as always; the line tells which. The text itself is not logged, as the
            // pairs of a damaged entry may be out of step and put a password there.
            WriteTraceLog("Load File[%s] line %ld: [%s] Info [%s] value is not a whole number: read as %ld\n",
                          path.c_str(), item.line + 1, name.c_str(), item.name.c_str(),
                          static_cast<long>(*notANumber));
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
        // One load at a time, and each builds its entries aside and puts them in place in one step: no
        // caller (a Save, a listing, another load) ever sees a mixture of two files or a load half done.
        static std::mutex loading;
        std::unique_lock one(loading);
        const File file = OpenDataFile(path);
        if (!file) {
            return E_FAIL;  // the entries held stay as they are
        }
        // A file opened but refused holds entries that the service does not: an empty list is not
        // saved over it (Save).
        struct stat opened {};
        const std::optional<FileId> id = ::fstat(::fileno(file.get()), &opened) == 0
                                             ? std::optional<FileId>(FileId{opened.st_dev, opened.st_ino})
                                             : std::nullopt;
        const auto refused = [&] {
            NoteUnloaded(id);
            return E_FAIL;  // the entries held stay as they are
        };
        DataFileReader reader(file.get());
        if (!reader.ReadCount()) {
            LogUnreadable(path, reader);
            return refused();
        }
        const Room room = LoadRoom();
        const RunAccountImpersonation as;
        // Every entry binds a new plug-in object and makes a ServiceUser: their classes are looked up
        // in the registry once for the whole load.
        const kaldera::com::ClassObjectCache classes;
        CCommonDataMgr::UserMap loaded;
        std::vector<ComPtr<CTallowinUser>> inFileOrder;
        DataFileEntry read;
        while (reader.Next(read)) {
            Bstr name;
            if (!read.skipped) {
                name = Bstr(DataFileText(read.name, read.nameCut));
            }
            LogEntryName(path, read);
            if (read.skipped) {
                continue;
            }
            const std::string shown = name.utf8();
            LogInvalidName(path, shown, read);
            if (static_cast<long>(loaded.size()) >= room.entries) {
                LogNoRoom(path, room);
                return refused();
            }
            ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
            if (FAILED(entry->put_UserName(name))) {
                continue;  // a name no entry may take (logged by the entry): DataFileText and the reader
                           // leave none
            }
            (void)entry->SetSuccInfo(name);
            PutItems(path, shown, *entry, read);
            LogEntryEnd(read);
            // A saved file lists its entries in the map's order: each one goes at the end, no search.
            const std::size_t before = loaded.size();
            (void)loaded.emplace_hint(loaded.end(), std::u16string(name.view()), entry.get());
            if (loaded.size() == before) {
                WriteTraceLog("[%s] Duplicate name: entry of line %ld dropped\n", shown.c_str(), read.line);
                continue;
            }
            inFileOrder.push_back(std::move(entry));
        }
        if (reader.status() != DataFileLines::Status::Ok) {
            LogUnreadable(path, reader);
            return refused();  // the entries built are dropped
        }
        if (reader.found() < reader.count()) {
            WriteTraceLog("Load File[%s]: %ld of %ld entries found\n", path.c_str(), reader.found(),
                          reader.count());
        }
        // Entries past the count (an entry added by hand without raising line 1) are not read; a save
        // would drop them from the file, so each is named.
        std::string uncounted;
        long line = 0;
        while (reader.NextUncounted(uncounted, line)) {
            if (!uncounted.empty() && uncounted != kNullValue && uncounted != kInfoEndFlag) {
                WriteTraceLog("Load File[%s]: entry \"%s\" after the count of %ld not read (line %ld)\n",
                              path.c_str(), uncounted.c_str(), reader.count(), line);
            }
        }
        const HRESULT replaced = manager_.ReplaceAllUser(std::move(loaded));
        if (FAILED(replaced)) {
            return replaced;
        }
        NoteUnloaded(std::nullopt);
        one.unlock();  // the subscribers (other processes, maybe) do not hold up the next load
        for (const ComPtr<CTallowinUser>& entry : inFileOrder) {
            (void)FireCopyUser(entry.get());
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
    if (users.count == 0 && IsUnloaded(path)) {
        WriteTraceLog("Save File[%s] fail!!\n", path.c_str());
        WriteTraceLog("Save File[%s]: its entries could not be loaded; not replaced by an empty list\n",
                      path.c_str());
        return E_FAIL;
    }
    int error = EIO;
    try {
        error = kaldera::ReplaceFile(path, [&](std::FILE* file) {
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
    const char* why = error == EPERM     ? "a symbolic link of another user on the way, not followed"
                      : error == ENOTSUP ? "not a regular file, left as it is"
                                         : std::strerror(error);
    WriteTraceLog("Save File[%s]: %s\n", path.c_str(), why);
    return E_FAIL;
}

void CServiceData::NoteUnloaded(std::optional<FileId> file) {
    std::lock_guard lock(unloadedMutex_);
    unloaded_ = file;
}

bool CServiceData::IsUnloaded(const std::string& path) {
    std::lock_guard lock(unloadedMutex_);
    struct stat info {};
    return unloaded_ && ::stat(path.c_str(), &info) == 0 && *unloaded_ == FileId{info.st_dev, info.st_ino};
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

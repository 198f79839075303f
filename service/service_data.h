// CServiceData (class TallowinData, IServiceData): loads and saves the data file (data_file.h) for the
// service's one data manager, and lets another service's data object subscribe to the entries it
// adds (BindService; the subscriber's IServiceDataNotify::CopyUser makes its own copy).
//
// - Load(file): one load at a time; the file is opened in the service's own account and its entries
//   are built aside, then put in place of every entry held in one step (their monitors stopped), so
//   no caller (a Save, a listing, another load) ever sees a mixture or a load half done. A file that
//   cannot be opened gives "Load File[%s] fail!!\n" and E_FAIL; one that is not a regular file (a
//   folder, a device, a pipe: opening it never waits for a writer), whose line 1 is no count (digits
//   alone, after an optional UTF-8 byte order mark), that has a line over 64 KiB or fails to read, or
//   that holds more entries than the threads of the machine and of the process allow (each entry may
//   need two, thread_room.h) gives a "Load File[%s] fail: <reason>\n" line and E_FAIL. In all these
//   cases the entries held stay as they were. Else, impersonating the run account, each entry of the
//   file is made, named, bound to its plug-in (whose Init declares the plug-in's items) and given its
//   items with put InfoVal (integer items take the number at the start of the text); once in place,
//   each is offered to the subscribers (FireCopyUser), in file order. No monitor is started. S_OK.
//   What the load drops, cuts or changes is logged, one line each: an entry without a name, a name or
//   value cut at 1023 bytes, a name, item name or value that is not UTF-8 (with its line; read with
//   U+FFFD in place of the invalid bytes; the value itself is never logged), an item the entry does
//   not have (by its line), an integer item's value that is not a whole number in the item's range
//   ("abc", "60s", "99999999999": its line and the number it was read as, never the text), a missing
//   end line ("[%s] Info can't find End flag\n", with " before [%s]" when the next entry was read as
//   its items), a duplicate name (the first entry stays), a count larger than the entries found, each
//   entry after the count (not read: "Load File[%s]: entry \"%s\" after the count of %ld not read
//   (line %ld)\n"), and a #UserName item that differs from the entry's name line (not read: the name
//   line names the entry).
//   An item is named in these lines only when the entry has an item of that name, else by its line
//   alone: a hand-written file with a line missing reads its pairs out of step, and its name lines
//   then hold values, maybe passwords.
// - Save(file): writes every entry in name order, in the service's own account, to a new file that
//   replaces the name `file` (platform/base/replace_file.h: no link of another user followed, never
//   written in place, the file written 0600 whatever its old mode), so a save that fails or is cut
//   short leaves the previous file as it was. A failure gives "Save File[%s] fail!!\n" and a line with the
//   reason, and E_FAIL; a failure to list the entries is returned as it is. An empty list is not written over
//   the file whose load was last refused for its content (a count, a line, a read, the threads: the file
//   holds entries the service does not), until a load succeeds: else the console's save on quit would wipe a
//   file that the service could not load at its start.
// - BindService(other): advises this object on `other`'s IServiceDataNotify connection point,
//   impersonating the run account; the cookie is not kept.
// - CopyUser(entry), as a subscriber: a new entry with the default items takes the values of the
//   given entry's items by name (items it does not have are dropped) and is added to the data manager;
//   the result of AddUser. The copy is neither bound nor started.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "interfaces/tallowin.h"
#include "platform/com/connection_point.h"
#include "platform/com/object.h"

namespace tallowin {

class CCommonDataMgr;

class CServiceData final
    : public kaldera::com::Object<CServiceData, IServiceData, IConnectionPointContainer, IServiceDataNotify> {
public:
    explicit CServiceData(CCommonDataMgr& manager);

    // IServiceData
    HRESULT Load(BSTR bstrFileName) override;
    HRESULT Save(BSTR bstrFileName) override;
    HRESULT BindService(IServiceData* pServiceData) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IServiceDataNotify
    HRESULT CopyUser(IUser* pUser) override;

    // Offers `entry` to every subscriber in the order they subscribed, impersonating the run account;
    // stops at the first subscriber that does not answer S_OK and gives its result.
    HRESULT FireCopyUser(IUnknown* entry);
    // Loads the file named by the service parameter BackupFile (default: the default data file).
    void LoadBackupFile();

private:
    using FileId = std::pair<dev_t, ino_t>;
    // Notes the file whose load was refused for its content (nullopt: a load succeeded).
    void NoteUnloaded(std::optional<FileId> file);
    // Whether `path` names the file whose load was last refused.
    bool IsUnloaded(const std::string& path);

    CCommonDataMgr& manager_;
    std::mutex unloadedMutex_;
    std::optional<FileId> unloaded_;
    kaldera::com::ComPtr<kaldera::com::ConnectionPoint<IServiceDataNotify>> notify_;
};

}  // namespace tallowin

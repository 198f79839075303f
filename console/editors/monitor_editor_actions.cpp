// The editors' buttons: Apply, Test, the notification test, Browse, Help and Restore.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include "console/common/com_text.h"
#include "console/common/console_state.h"
#include "console/common/message_box.h"
#include "console/common/module_routines.h"
#include "console/common/wait_cursor.h"
#include "console/editors/monitor_editor.h"
#include "console/editors/open_file_dialog.h"
#include "platform/com/comptr.h"
#include "platform/com/variant.h"

namespace watchmere {

namespace {

using kaldera::com::ComPtr;
using kaldera::com::Variant;

// Calls `method` of the current entry's plug-in object by name, with the entry as its argument. The
// call runs the plug-in in the service's process and blocks until it returns.
HRESULT CallPlugin(const char* method, Variant& result) {
    IUser* entry = State().currentEntry.get();
    if (entry == nullptr) {
        return E_POINTER;
    }
    ComPtr<IDispatch> plugin;
    const HRESULT hr = entry->get_UserFunc(plugin.Put());
    if (FAILED(hr)) {
        return hr;
    }
    return CallByName(plugin.get(), method, entry, &result);
}

// A result that reads as a number below 0 (an empty result is none).
bool IsNegative(const Variant& result) {
    const std::optional<LONG> value = result.vt == VT_EMPTY ? std::nullopt : result.ToI4();
    return value && *value < 0;
}

}  // namespace

bool MonitorEditor::cmdApply_Click() {
    if (!Validate()) {
        return false;
    }
    writeFailed_ = false;
    SaveData();
    IServiceData* data = State().serviceData.get();
    const bool stored = !writeFailed_ && data != nullptr &&
                        SUCCEEDED(data->Save(ToBstr(AppPath(QStringLiteral("Tallowin.dat")))));
    if (!stored) {
        MsgCannotAccessMonitor(this);
        return false;
    }
    KeepStored();
    DisableApply();
    return true;
}

void MonitorEditor::KeepStored() {
    storedLaunchCmd_ = txtLaunchCmd->text();
    storedLaunchUpCmd_ = txtLaunchUpCmd->text();
}

bool MonitorEditor::PrepareTest() {
    if (!Validate()) {
        return false;
    }
    (void)cmdApply_Click();
    return true;
}

void MonitorEditor::cmdTest_Click() {
    if (!PrepareTest()) {
        return;
    }
    WaitCursor wait;
    Variant result;
    if (FAILED(CallPlugin("Monitor", result))) {
        wait.Restore();
        (void)MsgBox(this, QStringLiteral("Test this monitor failure"), MsgButtons::Ok, MsgIcon::Exclamation,
                     QStringLiteral("Error"));
    } else if (IsNegative(result)) {
        (void)MsgBox(this, QStringLiteral("Test Monitor Failure"), MsgButtons::Ok, MsgIcon::Critical,
                     QStringLiteral("Error"));
    } else {
        (void)MsgBox(this, QStringLiteral("Test Successfully"), MsgButtons::Ok, MsgIcon::Information);
    }
}

void MonitorEditor::cmdTestNotify_Click() {
    WaitCursor wait;
    Variant result;
    if (FAILED(CallPlugin("Notify", result)) || IsNegative(result)) {
        (void)MsgBox(this, QStringLiteral("Send Message Failure"), MsgButtons::Ok, MsgIcon::Critical,
                     QStringLiteral("Error"));
    }
}

// The dialog opens at the root of the file system (the application folder's drive root elsewhere).
void MonitorEditor::cmdBrowse_Click(int index) {
    if (index != 0 && index != 1) {
        return;
    }
    const OpenFileRequest request{QDir::rootPath(),
                                  {QStringLiteral("Execute file(*.exe;*.com;*.bat) (*.com *.exe *.bat)"),
                                   QStringLiteral("All file(*.*) (*)")}};
    const std::optional<QString> file = AskOpenFile(this, request);
    if (file) {
        (index == 0 ? txtLaunchCmd : txtLaunchUpCmd)->setText(*file);
    }
}

void MonitorEditor::cmdHelp_Click() {
    OpenWithShell(AppPath(QStringLiteral("help.htm")), true);
}

void MonitorEditor::cmdRestore_Click() {
    RefreshData();
}

}  // namespace watchmere

/*
 * Shared steps for creating a monitor entry. A caller first trims the name with TrimBlanks, then
 * builds the entry name with EntryName. RefuseTakenName and RefuseUnstorableName each show a
 * titled message and return true to stop the caller. Only after both pass does CreateEntryNode log
 * the entry into the service and add its node to the main window's tree.
 */
#include "console/wizards/entry_creation.h"

#include <QTreeWidget>

#include "console/common/console_state.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "console/common/module_routines.h"
#include "console/common/stored_text.h"

namespace watchmere {

// Only U+0020 is stripped: "  web 1\t " gives "web 1\t", and an all-space text gives an empty one
// because the second loop never starts.
QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' ')) {
        ++first;
    }
    while (last > first && text[last - 1] == QLatin1Char(' ')) {
        --last;
    }
    return text.mid(first, last - first);
}

// For example, type "Gablet" and name "3" give "Gablet Of 3".
QString EntryName(const QString& type, const QString& name) {
    return type + QStringLiteral(" Of ") + name;
}

bool RefuseTakenName(QWidget* owner, const QString& type, const QString& name) {
    if (!MonitorNameExists(EntryName(type, name))) {
        return false;
    }
    (void)MsgBox(owner, name + QStringLiteral(" already exists in the service list"), MsgButtons::Ok,
                 MsgIcon::Information, QStringLiteral("Error"));
    return true;
}

bool RefuseUnstorableName(QWidget* owner, const QString& entryName) {
    // An empty optional means the name can be stored.
    const std::optional<QString> refusal = FindUnstorableName(entryName);
    if (refusal) {
        (void)MsgBox(owner, *refusal, MsgButtons::Ok, MsgIcon::Information, QStringLiteral("Error"));
    }
    return refusal.has_value();
}

QTreeWidgetItem* CreateEntryNode(QWidget* owner, const QString& type, const QString& entryName) {
    const kaldera::com::ComPtr<IServiceUser> user = NewServiceUser(entryName);
    IServiceUserMgr* manager = EntryManager();
    MainWindow* window = State().mainWindow;
    // Login runs only when the other three are present; a failing Login is reported like an
    // unreachable service, and no node is added.
    if (!user || manager == nullptr || window == nullptr || FAILED(manager->Login(user.get()))) {
        (void)MsgBox(owner, QStringLiteral("Can not create the monitor ") + entryName, MsgButtons::Ok,
                     MsgIcon::Critical, QStringLiteral("Error"));
        return nullptr;
    }
    QTreeWidgetItem* node = window->AddEntryNode(entryName, type + QStringLiteral("_Stop"));
    // Making the node current from code raises no NodeChosen, so callers bind the entry themselves
    // with TvCtrl_NodeClick.
    window->Tree()->setCurrentItem(node);
    return node;
}

}  // namespace watchmere

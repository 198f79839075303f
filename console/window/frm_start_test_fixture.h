// What the main window's tests share: entries made safe to enable (no recovery command, no
// notification, a probe of a closed port), the window started as the program starts it, clicks
// and reads on its controls, and a larger application font.
#pragma once

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "console/common/com_text.h"
#include "console/common/editor_form.h"
#include "console/common/testing/console_fixture.h"
#include "console/editors/monitor_editor.h"
#include "console/window/frm_start.h"
#include "platform/com/variant.h"

namespace watchmere::testing {

// The application font, larger by a factor while it lives.
class FontScale {
public:
    explicit FontScale(double factor) : saved_(QApplication::font()) {
        QFont font = saved_;
        font.setPointSizeF(saved_.pointSizeF() * factor);
        QApplication::setFont(font);
    }
    ~FontScale() { QApplication::setFont(saved_); }
    FontScale(const FontScale&) = delete;
    FontScale& operator=(const FontScale&) = delete;

private:
    QFont saved_;
};

class FrmStartTest : public ConsoleTest {
protected:
    // A closed loopback port: probes there fail at once.
    static QString ClosedUrl() { return QStringLiteral("http://127.0.0.1:9/"); }

    // Creates the entry through the service (the type follows the name: "Gablet Of x" is a web entry)
    // with the given Status, probe URL and (web entries) success flag, unbound (its monitor thread starts at
    // the window's first binding). Its recovery commands are off ("Def"), its failure counts are out of reach
    // and it checks every second.
    kaldera::com::ComPtr<IUser> Entry(const QString& name, const QString& status,
                                      const QString& url = ClosedUrl(),
                                      const QString& successFlag = QString()) {
        if (!State().entryManager) {
            ConnectState();
        }
        kaldera::com::ComPtr<IUser> entry = LoginEntry(name);
        if (!entry) {
            return entry;
        }
        const std::pair<const char*, QString> items[] = {
            {"Monitor_Command", QStringLiteral("Def")},
            {"Monitor_Command_Succ", QStringLiteral("Def")},
            {"Monitor_FailTimes", QStringLiteral("100000")},
            {"Monitor_MaxFailTimes", QStringLiteral("100000")},
            {"Monitor_Notify Mode", QStringLiteral("http://127.0.0.1:9/x?%s%s")},
            {"Monitor_InterVal (s)", QStringLiteral("1")},
            {"Monitor_Timeout (s)", QStringLiteral("2")},
            {"Monitor_Parameter", url},
            {"Status", status},
        };
        for (const auto& [item, value] : items) {
            EXPECT_EQ(PutInfoText(entry.get(), QString::fromLatin1(item), value), S_OK) << item;
        }
        // Declared by the web plug-in only.
        if (!successFlag.isEmpty()) {
            EXPECT_EQ(PutInfoText(entry.get(), QStringLiteral("MonitorExt_SuccessFlag"), successFlag), S_OK);
        }
        return entry;
    }

    // The program's start: the load step, then the window shown (its first layout connects). The
    // shared state starts empty, as in a new process; the service object of the set-up is held
    // meanwhile, since the service process ends when its last client lets go.
    std::unique_ptr<FrmStart> StartWindow() {
        const kaldera::com::ComPtr<IService> hold = State().service;
        State() = ConsoleState{};
        auto window = std::make_unique<FrmStart>();
        window->Form_Load();
        window->show();
        return window;
    }

    static QTreeWidgetItem* Node(FrmStart& window, const QString& name) {
        QTreeWidgetItem* root = window.RootNode();
        for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == name) {
                return root->child(i);
            }
        }
        return nullptr;
    }

    // A user's click on a node (it becomes the selected node and its click runs).
    static void Click(FrmStart& window, QTreeWidgetItem* node) {
        ASSERT_NE(node, nullptr);
        window.TvCtrl->scrollToItem(node);
        // On the part of the node's line that shows: a long name runs on beyond the view's edge.
        const QRect rect = window.TvCtrl->visualItemRect(node).intersected(window.TvCtrl->viewport()->rect());
        QTest::mouseClick(window.TvCtrl->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The entry editor that the window shows in its frame, or null.
    static MonitorEditor* ShownEditor(FrmStart& window) {
        for (EditorForm* form : window.Editors()) {
            if (form != nullptr && form->isVisible()) {
                return qobject_cast<MonitorEditor*>(form);
            }
        }
        return nullptr;
    }

    // The list's row of the entry `name`, or null.
    static QTreeWidgetItem* Row(FrmStart& window, const QString& name) {
        for (int i = 0; i < window.LstV->topLevelItemCount(); ++i) {
            if (window.LstV->topLevelItem(i)->text(3) == name) {
                return window.LstV->topLevelItem(i);
            }
        }
        return nullptr;
    }

    // The enabled states that the handlers set, as "mnuControl delete start stop property | mnuDelete
    // mnuStart mnuStop" with 1 for on and 0 for off.
    static std::string EnabledStates(FrmStart& window) {
        const auto on = [](bool enabled) { return enabled ? '1' : '0'; };
        std::string states;
        states += on(window.mnuControl->menuAction()->isEnabled());
        for (const char* key : {"delete", "start", "stop", "property"}) {
            states += on(window.Button(QString::fromLatin1(key))->isEnabled());
        }
        states += '|';
        for (const QAction* item : {window.mnuDelete, window.mnuStart, window.mnuStop}) {
            states += on(item->isEnabled());
        }
        return states;
    }

    // The entry's Status as the service holds it, read through a binding of the test's own.
    static QString ServiceStatus(const QString& name) {
        const kaldera::com::ComPtr<IServiceUser> user = NewServiceUser(name);
        IServiceUserMgr* users = EntryManager();
        if (!user || users == nullptr || FAILED(users->AuthUser(user.get()))) {
            return QStringLiteral("<not bound>");
        }
        kaldera::com::Variant param;
        if (FAILED(user->get_UserParam(param.Put())) || param.vt != VT_DISPATCH ||
            param.pdispVal == nullptr) {
            return QStringLiteral("<no entry>");
        }
        kaldera::com::ComPtr<IUser> entry;
        (void)param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid());
        return InfoText(entry.get(), QStringLiteral("Status"));
    }

    static LONG EntryCount() {
        LONG count = -1;
        IServiceUserMgr* users = EntryManager();
        if (users != nullptr) {
            (void)users->get_Count(&count);
        }
        return count;
    }
};

}  // namespace watchmere::testing

// What the wizards' tests use in place of the console's main window (which lives in a library
// that links this one): a tree with the root node, entry nodes added like the real window adds them,
// and a node click that binds an entry like the real one (UserName on the connection object,
// AuthUser, the current entry from UserParam). A modal-window closer for the forms that the wizards
// show modally.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <chrono>
#include <functional>

#include "console/common/com_text.h"
#include "console/common/console_state.h"
#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "platform/com/variant.h"

namespace watchmere::testing {

// Binds the entry `name` through `user` (AuthUser on the entry manager) and gives it; null when the
// binding fails.
inline kaldera::com::ComPtr<IUser> BindEntry(IServiceUser* user, const QString& name) {
    IServiceUserMgr* manager = EntryManager();
    kaldera::com::Variant param;
    kaldera::com::ComPtr<IUser> entry;
    if (user == nullptr || manager == nullptr || FAILED(user->put_UserName(ToBstr(name))) ||
        FAILED(manager->AuthUser(user)) || FAILED(user->get_UserParam(param.Put())) ||
        param.vt != VT_DISPATCH || param.pdispVal == nullptr ||
        FAILED(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()))) {
        return {};
    }
    return entry;
}

// An entry item read back from the service through a binding of its own.
inline QString EntryItem(const QString& entryName, const QString& item) {
    const kaldera::com::ComPtr<IServiceUser> user = NewServiceUser(entryName);
    return InfoText(BindEntry(user.get(), entryName).get(), item);
}

class TreeMainWindow : public MainWindow {
public:
    TreeMainWindow() {
        auto* root = new QTreeWidgetItem(&tree, QStringList{QStringLiteral("LocalHost---test")});
        root->setData(0, kNodeKeyRole, QStringLiteral("g"));
        root->setData(0, kNodeImageRole, QStringLiteral("global"));
    }

    QWidget* Widget() override { return &widget; }
    QTreeWidget* Tree() override { return &tree; }
    QTreeWidgetItem* RootNode() override { return tree.topLevelItem(0); }
    QTreeWidgetItem* AddEntryNode(const QString& name, const QString& imageKey) override {
        auto* node = new QTreeWidgetItem(RootNode(), QStringList{name});
        node->setData(0, kNodeKeyRole, QStringLiteral("m") + name);
        node->setData(0, kNodeImageRole, imageKey);
        return node;
    }
    // Binds an entry node's entry as the current one; with `bindingFails` set it ends like the real
    // window's click whose AuthUser failed: the current entry is left as it was.
    void TvCtrl_NodeClick(QTreeWidgetItem* node) override {
        ++clicks;
        if (bindingFails || !NodeKey(node).startsWith(QLatin1Char('m'))) {
            return;
        }
        if (kaldera::com::ComPtr<IUser> entry = BindEntry(Connection(), node->text(0))) {
            State().currentEntry = entry;
        }
    }
    EditorTable& Editors() override { return editors; }
    InetControl& Inet1() override { return inet; }

    QWidget widget;
    QTreeWidget tree;
    EditorTable editors;
    InetControl inet;
    int clicks = 0;
    bool bindingFails = false;
};

// While it lives, closes every visible top-level window of type Form as soon as it shows, after
// handing it to `seen` (a form shown modally from inside a handler would otherwise wait forever).
template <class Form>
class ModalCloser {
public:
    explicit ModalCloser(std::function<void(Form*)> seen) : seen_(std::move(seen)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<Form*>(widget);
                if (form != nullptr && form->isVisible()) {
                    seen_(form);
                    form->reject();
                }
            }
        });
        timer_.start(std::chrono::milliseconds(20));
    }

private:
    std::function<void(Form*)> seen_;
    QTimer timer_;
};

}  // namespace watchmere::testing

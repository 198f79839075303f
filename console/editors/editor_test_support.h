// What the editors' tests share: a stand-in main window, valid contents for the shared boxes and a
// runner for tables of validation cases.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "console/common/inet_control.h"
#include "console/common/main_window.h"
#include "console/common/message_box.h"
#include "console/editors/monitor_editor.h"

namespace watchmere::testing {

// Check URL and the pager-type fetch use the main window's transfer control; this stands in for
// the window.
class WindowStub : public MainWindow {
public:
    QWidget* Widget() override { return &widget_; }
    QTreeWidget* Tree() override { return nullptr; }
    QTreeWidgetItem* RootNode() override { return nullptr; }
    QTreeWidgetItem* AddEntryNode(const QString&, const QString&) override { return nullptr; }
    void TvCtrl_NodeClick(QTreeWidgetItem*) override {}
    EditorTable& Editors() override { return editors_; }
    InetControl& Inet1() override { return inet_; }

private:
    QWidget widget_;
    EditorTable editors_{};
    InetControl inet_;
};

// Values that pass every rule the three editors share.
inline void FillValidSharedBoxes(MonitorEditor& form) {
    form.txtInterval->setText("20");
    form.txtWaitTime->setText("10");
    form.txtRetryTimes->setText("6");
    form.txtRetrytime->setText("3");
    form.txtLogFile->setText("log/monitor.log");
    form.chkByEmail->setChecked(false);
    form.chkByPager->setChecked(false);
    form.txtEmailAddr->setText("admin@example.org");
    form.txtSubject->setText("web down");
    form.txtSmtpServer->setText("mail.example.org");
    form.txtPagerNumber->setText("12345678");
    form.txtPagerMsg->setText("Server down");
    form.txtLaunchCmd->clear();
    form.txtLaunchUpCmd->clear();
}

// One validation case: a change to valid boxes and the one message it gives ("" when it passes).
struct RuleCase {
    std::string what;
    std::function<void()> change;
    QString message;
};

// Runs each case on freshly valid boxes (`fillValid`) and checks Validate's result and its messages.
inline void ExpectRules(MonitorEditor& form, const std::function<void()>& fillValid,
                        const std::vector<RuleCase>& cases, std::vector<MessageRecord>& messages) {
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        fillValid();
        c.change();
        messages.clear();
        EXPECT_EQ(form.Validate(), c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].title, "Error");
            EXPECT_EQ(messages[0].icon, MsgIcon::Critical);
        }
    }
}

}  // namespace watchmere::testing

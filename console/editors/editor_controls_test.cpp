// The editors' screen handling without the service: arrows, exclusive notification choices, enabling,
// the pager-type list, Browse, Help, the SMTP receiver default and the form accessors.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "console/common/pager_type_list.h"
#include "console/common/testing/console_fixture.h"
#include "console/editors/dovecourt_editor.h"
#include "console/editors/editor_forms.h"
#include "console/editors/editor_test_support.h"
#include "console/editors/gablet_editor.h"
#include "console/editors/inkhorn_editor.h"
#include "console/editors/open_file_dialog.h"
#include "console/editors/up_down.h"
#include "tests/support/peers/nginx.h"

namespace watchmere::testing {
namespace {

// ConsoleTest supplies the message list, State() and the test folder; these tests add nothing to
// it.
class EditorControlsTest : public ConsoleTest {};

TEST_F(EditorControlsTest, ArrowsStepTheirBoxAndEnableApply) {
    GabletEditor form;
    const struct {
        UpDown* arrows;
        QLineEdit* box;
    } pairs[] = {{form.udInterval, form.txtInterval},
                 {form.upWaitTime, form.txtWaitTime},
                 {form.UpDown1, form.txtRetrytime},
                 {form.upRetryTimes, form.txtRetryTimes}};
    // Each row is a box text and what one up or one down click leaves. The rows trace the parsing:
    // "abc" and "" count as 0, "12x" as 12, " 7" as 7. "2.5" steps by whole units to "3.5". Down
    // stops at 0, so "-3" goes up to "-2" but down to "0". A 15-digit number steps without losing
    // digits.
    const struct {
        const char* text;
        const char* up;
        const char* down;
    } steps[] = {{"5", "6", "4"},
                 {"0", "1", "0"},
                 {"-3", "-2", "0"},
                 {"abc", "1", "0"},
                 {"12x", "13", "11"},
                 {" 7", "8", "6"},
                 {"2.5", "3.5", "1.5"},
                 {"", "1", "0"},
                 {"999999999999999", "1000000000000000", "999999999999998"}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(pair.arrows->buddy(), pair.box);
        for (const auto& step : steps) {
            SCOPED_TRACE(pair.box->objectName().toStdString() + " " + step.text);
            for (const bool up : {true, false}) {
                pair.box->setText(step.text);
                // Apply is switched off before each click, so each click has to switch it on
                // again.
                form.cmdApply->setEnabled(false);
                (up ? pair.arrows->upArrow : pair.arrows->downArrow)->click();
                EXPECT_EQ(pair.box->text(), up ? step.up : step.down);
                EXPECT_TRUE(form.cmdApply->isEnabled());
            }
        }
    }
}

TEST_F(EditorControlsTest, EveryBoxChangeEnablesApply) {
    GabletEditor web;
    InkhornEditor pop;
    DovecourtEditor smtp;
    for (MonitorEditor* form : std::initializer_list<MonitorEditor*>{&web, &pop, &smtp}) {
        const QList<QLineEdit*> boxes = form->findChildren<QLineEdit*>();
        // The web editor has one box fewer than the POP3 and SMTP editors.
        EXPECT_EQ(boxes.size(), form == &web ? 14 : 15) << form->objectName().toStdString();
        for (QLineEdit* box : boxes) {
            SCOPED_TRACE(form->objectName().toStdString() + " " + box->objectName().toStdString());
            form->cmdApply->setEnabled(false);
            // Appending changes the text even of an empty box, so every box sends a change.
            box->setText(box->text() + "1");
            EXPECT_TRUE(form->cmdApply->isEnabled());
        }
    }
}

TEST_F(EditorControlsTest, NotificationChoicesExcludeEachOther) {
    InkhornEditor form;
    // Pager is chosen first: its frame enables. Choosing email then clears pager, and the frames
    // swap. Clicking the checked pager a second time clears it and leaves both frames off.
    form.chkByPager->click();
    EXPECT_TRUE(form.chkByPager->isChecked());
    EXPECT_TRUE(form.fraPager->isEnabled());

    form.chkByEmail->click();
    EXPECT_TRUE(form.chkByEmail->isChecked());
    EXPECT_FALSE(form.chkByPager->isChecked());
    EXPECT_TRUE(form.fraEmail->isEnabled());
    EXPECT_FALSE(form.fraPager->isEnabled());

    form.chkByPager->click();
    EXPECT_FALSE(form.chkByEmail->isChecked());
    EXPECT_FALSE(form.fraEmail->isEnabled());
    EXPECT_TRUE(form.fraPager->isEnabled());

    form.chkByPager->click();
    EXPECT_FALSE(form.chkByEmail->isChecked());
    EXPECT_FALSE(form.chkByPager->isChecked());
    EXPECT_FALSE(form.fraEmail->isEnabled());
    EXPECT_FALSE(form.fraPager->isEnabled());
}

TEST_F(EditorControlsTest, InternetCallEnablesPagerTypeAndMessage) {
    DovecourtEditor form;
    form.chkByPager->setChecked(true);
    form.chkInetCall->setChecked(true);
    EXPECT_TRUE(form.cmbPagerType->isEnabled());
    EXPECT_TRUE(form.txtPagerMsg->isEnabled());
    // Apply is switched off first so that the click is shown to enable it.
    form.cmdApply->setEnabled(false);
    form.chkInetCall->click();
    EXPECT_FALSE(form.cmbPagerType->isEnabled());
    EXPECT_FALSE(form.txtPagerMsg->isEnabled());
    EXPECT_TRUE(form.cmdApply->isEnabled());
}

TEST_F(EditorControlsTest, LoadFillsPagerTypesFromCacheWithoutChoosingOne) {
    // Cached lines have the form "number=text"; the list shows only the text after "=".
    State().pagerTypes = QStringList{"0=Call by modem", "1=Alpha pager"};
    GabletEditor form;
    ASSERT_EQ(form.cmbPagerType->count(), 2);
    EXPECT_EQ(form.cmbPagerType->itemText(0), "Call by modem");
    EXPECT_EQ(form.cmbPagerType->itemText(1), "Alpha pager");
    // Filling the list chooses no entry.
    EXPECT_EQ(form.cmbPagerType->currentIndex(), -1);

    // The web editor's list choice decides whether a short message can be entered.
    form.chkByPager->setChecked(true);
    form.chkInetCall->setChecked(true);
    form.cmbPagerType->setCurrentIndex(1);
    // Entry 1 lets the short message be typed and entry 0 disables it, with pager and internet
    // call both on.
    EXPECT_TRUE(form.txtPagerMsg->isEnabled());
    form.cmbPagerType->setCurrentIndex(0);
    EXPECT_FALSE(form.txtPagerMsg->isEnabled());

    // An empty list is filled from the cache when it drops down.
    form.cmbPagerType->clear();
    // A list emptied after loading fills again from the cache when it drops down.
    form.cmbPagerType->showPopup();
    EXPECT_EQ(form.cmbPagerType->count(), 2);
    form.cmbPagerType->hidePopup();
}

TEST_F(EditorControlsTest, DropDownFetchesPagerTypesFromTheGatewayWhenNoneAreCached) {
    // The gateway is an nginx peer in a network namespace; the test is skipped where either is
    // missing.
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("nginx");
    kaldera::test::NginxConfig config;
    config.port = GatewayPort();
    kaldera::test::NginxPeer gateway(Root().Path("gateway"), config);
    gateway.WriteDocument("scripts/sms.dll", "0=Call by modem\r\n1=Alpha pager\r\n");
    ASSERT_TRUE(gateway.Start()) << gateway.ErrorLog();
    // The fetch needs a main window in State(); the stub stands in for it and is cleared at the
    // end, since it is a local.
    WindowStub window;
    State().mainWindow = &window;
    InkhornEditor form;
    ASSERT_EQ(form.cmbPagerType->count(), 0);
    form.cmdApply->setEnabled(false);

    form.cmbPagerType->showPopup();
    form.cmbPagerType->hidePopup();
    EXPECT_EQ(State().pagerTypes, QStringList({"0=Call by modem", "1=Alpha pager"}));
    ASSERT_EQ(form.cmbPagerType->count(), 2);
    EXPECT_EQ(form.cmbPagerType->itemText(1), "Alpha pager");
    EXPECT_EQ(form.cmbPagerType->currentIndex(), -1);  // filling chooses nothing
    // The fetch fills the list without enabling Apply or showing a message.
    EXPECT_FALSE(form.cmdApply->isEnabled());
    EXPECT_TRUE(messages.empty());
    const std::vector<kaldera::test::NginxRequest> requests = gateway.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    // The list was fetched with exactly this request URI.
    EXPECT_EQ(requests[0].uri, "/scripts/sms.dll?[Call]cmd=10");

    // A filled list with a filled cache drops down as it is.
    form.cmbPagerType->showPopup();
    form.cmbPagerType->hidePopup();
    EXPECT_EQ(form.cmbPagerType->count(), 2);
    // The second drop-down uses the filled cache and sends no new request.
    EXPECT_EQ(gateway.Requests().size(), 1u);
    State().mainWindow = nullptr;
}

TEST_F(EditorControlsTest, BrowsePutsTheChosenFileAndACancelChangesNothing) {
    std::vector<OpenFileRequest> requests;
    std::optional<QString> answer;
    // The handler records each request and returns the current answer; an empty answer is a
    // cancel.
    SetOpenFileHandler([&](const OpenFileRequest& request) {
        requests.push_back(request);
        return answer;
    });
    InkhornEditor form;
    form.txtLaunchCmd->setText("old.sh");
    form.txtLaunchUpCmd->setText("up.sh");

    answer = "/opt/tools/fix.sh";
    // cmdBrowse[0] belongs to the launch command and cmdBrowse[1] to the success command.
    form.cmdBrowse[0]->click();
    EXPECT_EQ(form.txtLaunchCmd->text(), "/opt/tools/fix.sh");
    answer = "/opt/tools/started.sh";
    form.cmdBrowse[1]->click();
    EXPECT_EQ(form.txtLaunchUpCmd->text(), "/opt/tools/started.sh");

    answer.reset();
    form.cmdBrowse[0]->click();
    form.cmdBrowse[1]->click();
    EXPECT_EQ(form.txtLaunchCmd->text(), "/opt/tools/fix.sh");
    EXPECT_EQ(form.txtLaunchUpCmd->text(), "/opt/tools/started.sh");

    // Cancelled choices are recorded too, so four dialogues were asked for: two answered and two
    // cancelled.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].folder, "/");
    EXPECT_EQ(requests[0].filters,
              QStringList({"Execute file(*.exe;*.com;*.bat) (*.com *.exe *.bat)", "All file(*.*) (*)"}));
    // The handler captures this test's locals, so it is removed before they go.
    SetOpenFileHandler({});
}

// The test folder holds no help file, so Help shows its one message.
TEST_F(EditorControlsTest, HelpWithoutHelpFileSaysSo) {
    GabletEditor form;
    form.cmdHelp->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Help File Doesn't Exist In Installed Folder");
}

TEST_F(EditorControlsTest, Pop3PasswordShowsAStarForEachCharacter) {
    InkhornEditor form;
    form.txtPop3Password->setText("secret");
    EXPECT_EQ(form.txtPop3Password->displayText(), "******");
}

TEST_F(EditorControlsTest, SmtpServerLeavingFocusFillsAnEmptyReceiver) {
    DovecourtEditor form;
    form.txtMonitorPoint->setText("mail.example.org");
    form.txtSmtpTo->clear();
    QFocusEvent leave(QEvent::FocusOut);
    QCoreApplication::sendEvent(form.txtMonitorPoint, &leave);
    EXPECT_EQ(form.txtSmtpTo->text(), "@mail.example.org");

    form.txtSmtpTo->setText("postmaster@example.org");
    QCoreApplication::sendEvent(form.txtMonitorPoint, &leave);
    EXPECT_EQ(form.txtSmtpTo->text(), "postmaster@example.org");
}

TEST_F(EditorControlsTest, AccessorsKeepOneFormPerTypeUntilItIsUnloaded) {
    const struct {
        EditorForm* (*accessor)();
        const char* name;
    } forms[] = {{frmGablet, "frmGablet"}, {FrmInkhorn, "FrmInkhorn"}, {FrmDovecourt, "FrmDovecourt"}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        EditorForm* form = f.accessor();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->objectName(), f.name);
        // A second call gives the same form while the first is alive.
        EXPECT_EQ(f.accessor(), form);
        auto* tabs = form->findChild<QTabWidget*>("SSTab1");
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(0), "General");
        EXPECT_EQ(tabs->tabText(1), "Notification");
        EXPECT_EQ(tabs->tabText(2), "Command");
        // The design size (7455 by 5400 twips) is the least a form gets.
        EXPECT_GE(form->LaidOutSize().width(), 7455 / kTwipsPerPixel);
        EXPECT_GE(form->LaidOutSize().height(), 5400 / kTwipsPerPixel);
        // The main window calls RefreshData by name; with no current entry the boxes stay empty.
        EXPECT_TRUE(QMetaObject::invokeMethod(form, "RefreshData"));
        // EditorForm is the base type, so the Apply button is found by its object name.
        EXPECT_FALSE(form->findChild<QPushButton*>("cmdApply")->isEnabled());
        delete form;
        // Once its form is deleted, the accessor makes a new one.
        EditorForm* again = f.accessor();
        EXPECT_NE(again, nullptr);
        delete again;
    }
}

}  // namespace
}  // namespace watchmere::testing

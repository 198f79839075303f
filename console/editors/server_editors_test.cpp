// The POP3 and SMTP editors against the real service: their own items, the pager-type list's effect
// after loading, their validation rules and orders, and Test, which validates first.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "console/common/com_text.h"
#include "console/common/pager_type_list.h"
#include "console/common/testing/console_fixture.h"
#include "console/editors/dovecourt_editor.h"
#include "console/editors/editor_test_support.h"
#include "console/editors/inkhorn_editor.h"

namespace watchmere::testing {
namespace {

using kaldera::com::ComPtr;

class ServerEditorsTest : public ConsoleTest {
protected:
    // Reads one stored item of the entry as text, by item name.
    QString Item(IUser* entry, const char* name) { return InfoText(entry, name); }
};

// For each form, a new entry loads unchanged into its boxes; typed values are then saved, and
// interval and time-out are corrected on the way.
TEST_F(ServerEditorsTest, OwnItemsLoadAndSaveAfterTheCorrections) {
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    struct Own {
        const char* box;
        const char* item;
        const char* fresh;  // the plug-in's value for a new entry; null: any
    };
    const struct {
        const char* entryName;
        std::function<std::unique_ptr<MonitorEditor>()> make;
        // Pairs each own box's object name with the entry item it loads from and saves to.
        Own own[2];
    } cases[] = {
        {"Inkhorn Of mail",
         [] { return std::make_unique<InkhornEditor>(); },
         {{"txtPop3Account", "MonitorExt_PopAccount", "PopAccount"},
          {"txtPop3Password", "MonitorExt_PopPass", "FennelQuill"}}},
        {"Dovecourt Of relay",
         [] { return std::make_unique<DovecourtEditor>(); },
         {{"txtSmtpFrom", "MonitorExt_From", nullptr}, {"txtSmtpTo", "MonitorExt_To", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entryName);
        const ComPtr<IUser> entry = AddEntry(c.entryName);
        ASSERT_TRUE(entry);
        const std::unique_ptr<MonitorEditor> form = c.make();
        form->RefreshData();
        // Loading is not a change, so Apply stays disabled after RefreshData.
        EXPECT_FALSE(form->cmdApply->isEnabled());
        std::array<QLineEdit*, 2> boxes{};
        for (int index = 0; index < 2; ++index) {
            const Own& own = c.own[index];
            boxes[index] = form->findChild<QLineEdit*>(own.box);
            ASSERT_NE(boxes[index], nullptr) << own.box;
            EXPECT_EQ(boxes[index]->text(), Item(entry.get(), own.item));
            // A null fresh value checks only that the box matches the stored item.
            if (own.fresh != nullptr) {
                EXPECT_EQ(boxes[index]->text(), own.fresh);
            }
        }
        EXPECT_EQ(form->txtMonitorPoint->text(), Item(entry.get(), "Monitor_Parameter"));

        form->txtMonitorPoint->setText("mail.example.org");
        boxes[0]->setText("probe@example.org");
        boxes[1]->setText("secret word");
        form->txtInterval->setText("1");
        form->txtWaitTime->setText("7");
        form->txtLaunchCmd->setText("Hobnail.exe");  // written as typed: no default box here
        // Typing into the boxes is what enables Apply.
        EXPECT_TRUE(form->cmdApply->isEnabled());
        form->SaveData();
        EXPECT_EQ(Item(entry.get(), "Monitor_Parameter"), "mail.example.org");
        EXPECT_EQ(Item(entry.get(), c.own[0].item), "probe@example.org");
        EXPECT_EQ(Item(entry.get(), c.own[1].item), "secret word");
        // Interval "1" is raised to 2; time-out "7" exceeds it, so it becomes the interval less 1,
        // which is 2 - 1 = 1.
        EXPECT_EQ(Item(entry.get(), "Monitor_InterVal (s)"), "2");
        EXPECT_EQ(Item(entry.get(), "Monitor_Timeout (s)"), "1");
        EXPECT_EQ(Item(entry.get(), "Monitor_Command"), "Hobnail.exe");
    }
}

TEST_F(ServerEditorsTest, CallByModemTakesNoShortMessageAfterLoading) {
    // The pager types are set before connecting, so the form's list holds exactly these two; the
    // stored mode's mode=%1 selects an index.
    State().pagerTypes = QStringList{"0=Call by modem", "1=Alpha pager"};
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    const struct {
        const char* entryName;
        std::function<std::unique_ptr<MonitorEditor>()> make;
    } forms[] = {{"Inkhorn Of mail", [] { return std::make_unique<InkhornEditor>(); }},
                 {"Dovecourt Of relay", [] { return std::make_unique<DovecourtEditor>(); }}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.entryName);
        const ComPtr<IUser> entry = AddEntry(f.entryName);
        ASSERT_TRUE(entry);
        const std::unique_ptr<MonitorEditor> form = f.make();
        // The same form is refreshed for type 0 and then type 1, so the second load must undo what
        // the first one did. Call by modem (0) disables the message box; Alpha pager (1) enables
        // it.
        for (const int type : {0, 1}) {
            ASSERT_EQ(PutInfoText(entry.get(), "Monitor_Notify Mode",
                                  GatewayUrl() + QString("cmd=11&mode=%1&msg=%s&num=%s").arg(type)),
                      S_OK);
            form->RefreshData();
            EXPECT_EQ(form->cmbPagerType->currentIndex(), type);
            EXPECT_EQ(form->txtPagerMsg->isEnabled(), type == 1) << type;
            // Selecting the pager type while loading must not count as an edit.
            EXPECT_FALSE(form->cmdApply->isEnabled());
        }
    }
}

TEST_F(ServerEditorsTest, Pop3RulesAndTheirOrder) {
    InkhornEditor form;
    auto& f = form;
    // Each case starts from the valid fill, then applies its changes; the expected text is the
    // first refusal, and "" means accepted. Cases with two bad boxes pin the order: server before
    // account before interval, and time-out before mail before retry times before log file before
    // pager before commands.
    const std::vector<RuleCase> cases = {
        {"valid", [] {}, ""},
        {"server empty", [&] { f.txtMonitorPoint->setText("  "); }, "Invalid monitor point"},
        {"account empty", [&] { f.txtPop3Account->setText(" "); }, "Invalid Pop3 Account"},
        {"server before account",
         [&] {
             // Empty boxes are refused just as blank ones are.
             f.txtMonitorPoint->clear();
             f.txtPop3Account->clear();
         },
         "Invalid monitor point"},
        {"account before interval",
         [&] {
             f.txtPop3Account->clear();
             f.txtInterval->setText("x");
         },
         "Invalid Pop3 Account"},
        {"time-out before mail",
         [&] {
             f.txtWaitTime->setText("x");
             f.chkByEmail->setChecked(true);
             f.txtEmailAddr->setText("nobody");
         },
         "invalid Respond waiting time"},
        {"mail before retry times",
         [&] {
             f.chkByEmail->setChecked(true);
             f.txtEmailAddr->setText("nobody");
             f.txtRetryTimes->setText("x");
         },
         "Inavalid email address"},
        {"retry times before log file",
         [&] {
             f.txtRetryTimes->setText("x");
             f.txtLogFile->setText("a");
         },
         "invalid retry times"},
        {"log file before pager",
         [&] {
             f.txtLogFile->setText("a");
             f.txtPagerNumber->setText("1");
         },
         "Invalid logfile name"},
        {"pager before commands",
         [&] {
             f.txtPagerNumber->setText("1");
             // A command that names no existing file is refused.
             f.txtLaunchCmd->setText("nosuch");
         },
         "invalid pager number"},
        {"retry time", [&] { f.txtRetrytime->setText("-1"); }, "Invalid command launch retry time"},
    };
    // The fill lambda runs before every case, so no case inherits another case's edits.
    ExpectRules(
        form,
        [&] {
            FillValidSharedBoxes(form);
            form.txtMonitorPoint->setText("pop.example.org");
            form.txtPop3Account->setText("probe");
        },
        cases, messages);
}

TEST_F(ServerEditorsTest, SmtpRulesAndTheirOrder) {
    DovecourtEditor form;
    auto& f = form;
    // From must have an account before an "@" and must contain one; To gives different messages
    // when it is empty and when it has no account. The paired cases fix this order: server before
    // from, to before mail, mail before interval, and interval before time-out.
    const std::vector<RuleCase> cases = {
        {"valid", [] {}, ""},
        {"server empty", [&] { f.txtMonitorPoint->setText(" "); }, "Invalid smtp server name"},
        {"from empty", [&] { f.txtSmtpFrom->setText("  "); }, "Invalid smtp from account"},
        {"from without account", [&] { f.txtSmtpFrom->setText("@example.org"); },
         "Invalid smtp from account"},
        {"from without @", [&] { f.txtSmtpFrom->setText("probe"); }, "Invalid smtp from account"},
        {"to empty", [&] { f.txtSmtpTo->clear(); }, "Invalid smtp To title"},
        {"to without account", [&] { f.txtSmtpTo->setText("@example.org"); }, "Invalid smtp TO account"},
        {"server before from",
         [&] {
             f.txtMonitorPoint->clear();
             f.txtSmtpFrom->clear();
         },
         "Invalid smtp server name"},
        {"to before mail",
         [&] {
             f.txtSmtpTo->clear();
             f.chkByEmail->setChecked(true);
             f.txtSmtpServer->clear();
         },
         "Invalid smtp To title"},
        {"mail before interval",
         [&] {
             f.chkByEmail->setChecked(true);
             f.txtSmtpServer->clear();
             f.txtInterval->setText("x");
         },
         "Invalid SMTP server name"},
        {"interval before time-out",
         [&] {
             f.txtInterval->setText("x");
             f.txtWaitTime->setText("x");
         },
         "invalid monitor interval"},
        {"server-up command", [&] { f.txtLaunchUpCmd->setText("nosuch"); },
         "invalid server up launch command file"},
    };
    ExpectRules(
        form,
        [&] {
            FillValidSharedBoxes(form);
            form.txtMonitorPoint->setText("smtp.example.org");
            form.txtSmtpFrom->setText("probe@example.org");
            form.txtSmtpTo->setText("postmaster@example.org");
        },
        cases, messages);
}

TEST_F(ServerEditorsTest, TestValidatesFirstAndReportsAFailedCheck) {
    KALDERA_REQUIRE_NETNS();  // nothing listens on the loopback's mail ports there
    ASSERT_NO_FATAL_FAILURE(ConnectState());

    ASSERT_TRUE(AddEntry("Inkhorn Of mail"));
    InkhornEditor pop;
    pop.RefreshData();
    FillValidSharedBoxes(pop);
    pop.txtMonitorPoint->clear();
    // A blank server is refused by validation, so exactly one message appears and nothing is
    // applied; Apply stays enabled.
    pop.cmdTest->click();
    ASSERT_EQ(messages.size(), 1u);  // refused; the plug-in was not called
    EXPECT_EQ(messages[0].text, "Invalid monitor point");
    EXPECT_TRUE(pop.cmdApply->isEnabled());

    // With a valid server, Test applies first (Apply disables and the server is stored), then the
    // check against the loopback fails with an exclamation message.
    pop.txtMonitorPoint->setText("127.0.0.1");
    messages.clear();
    pop.cmdTest->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Test this monitor failure");
    EXPECT_EQ(messages[0].icon, MsgIcon::Exclamation);
    EXPECT_FALSE(pop.cmdApply->isEnabled());  // applied before the test
    // The stored server is read back through the state's current entry, not the local entry
    // pointer.
    EXPECT_EQ(InfoText(State().currentEntry.get(), "Monitor_Parameter"), "127.0.0.1");

    // The SMTP form repeats only the failed-check path.
    ASSERT_TRUE(AddEntry("Dovecourt Of relay"));
    DovecourtEditor smtp;
    smtp.RefreshData();
    FillValidSharedBoxes(smtp);
    smtp.txtMonitorPoint->setText("127.0.0.1");
    messages.clear();
    smtp.cmdTest->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Test this monitor failure");
}

}  // namespace
}  // namespace watchmere::testing

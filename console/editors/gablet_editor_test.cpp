// The web editor against the real service: what RefreshData shows and SaveData writes for a real
// entry, its validation rules, Apply, Test on a real check and the notification test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>

#include "console/common/com_text.h"
#include "console/common/frm_url_show.h"
#include "console/common/pager_type_list.h"
#include "console/common/testing/console_fixture.h"
#include "console/editors/editor_test_support.h"
#include "console/editors/gablet_editor.h"
#include "tests/support/peers/nginx.h"

namespace watchmere::testing {
namespace {

using kaldera::com::ComPtr;

class GabletEditorTest : public ConsoleTest {
protected:
    // Values that pass every rule of the web editor.
    void FillValid(GabletEditor& form) {
        FillValidSharedBoxes(form);
        form.txtMonitorPoint->setText("http://www.example.com/");
    }

    // Connects, adds a web entry and makes a loaded editor for it.
    void Open() {
        ASSERT_NO_FATAL_FAILURE(ConnectState());
        entry_ = AddEntry("Gablet Of web");
        ASSERT_TRUE(entry_);
        form_ = std::make_unique<GabletEditor>();
        form_->RefreshData();
    }
    QString Item(const char* name) { return InfoText(entry_.get(), name); }
    void Store(const char* name, const QString& value) {
        ASSERT_EQ(PutInfoText(entry_.get(), name, value), S_OK) << name;
    }

    ComPtr<IUser> entry_;
    std::unique_ptr<GabletEditor> form_;
};

// A flag loads by its prefix in any case. Saved with its controls left alone it stays as stored, a
// flag without a known prefix included; once the user changed them, the flag is written with the
// chosen option's prefix in capitals, and with no option chosen as a summation.
TEST_F(GabletEditorTest, SuccessFlagLoadsByItsPrefixAndSavesInCapitals) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        const char* stored;
        int option;  // -1: none
        const char* value;
        const char* saved;  // after the user retyped the value
    } cases[] = {
        {"SIZE:1000", 0, "1000", "SIZE:1000"},        {"size:1000", 0, "1000", "SIZE:1000"},
        {"Str:Welcome", 1, "Welcome", "STR:Welcome"}, {"sum:4711", 2, "4711", "SUM:4711"},
        {"Server Work OK !", -1, "", "SUM:"},         {"", -1, "", "SUM:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Store("MonitorExt_SuccessFlag", c.stored);
        form_->RefreshData();
        for (int option = 0; option < 3; ++option) {
            EXPECT_EQ(form_->optFlag[option]->isChecked(), option == c.option) << option;
        }
        EXPECT_EQ(form_->txtBySize->text(), c.value);
        EXPECT_FALSE(form_->cmdApply->isEnabled());
        form_->SaveData();
        EXPECT_EQ(Item("MonitorExt_SuccessFlag"), c.stored);
        form_->txtBySize->setText(QString::fromUtf8(c.value) + "x");
        form_->txtBySize->setText(QString::fromUtf8(c.value));
        form_->SaveData();
        EXPECT_EQ(Item("MonitorExt_SuccessFlag"), c.saved);
    }
    // No option with a value typed: the summation prefix.
    Store("MonitorExt_SuccessFlag", "Server Work OK !");
    form_->RefreshData();
    form_->txtBySize->setText("12");
    form_->SaveData();
    EXPECT_EQ(Item("MonitorExt_SuccessFlag"), "SUM:12");
    // An option chosen alone changes the flag too.
    Store("MonitorExt_SuccessFlag", "Server Work OK !");
    form_->RefreshData();
    form_->optFlag[1]->setChecked(true);
    form_->SaveData();
    EXPECT_EQ(Item("MonitorExt_SuccessFlag"), "STR:");
}

// A size or a code summation is a number the web check can compare: a typed text it would read as
// another number is refused, with no option chosen too (the flag is then stored as a summation); a
// flag string is any text; a flag the entry already holds, even one it cannot pass, does not block
// Apply of other fields, and once a new flag is applied the old one is checked again.
TEST_F(GabletEditorTest, ASizeOrSummationMustBeANumber) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        int option;  // -1: none chosen (the entry's flag has no known prefix)
        const char* typed;
        bool accepted;
    } cases[] = {
        {0, "1234", true},         {2, "4711", true},        {0, "0", true},        {0, "0012", true},
        {2, "2147483647", true},   {0, "Welcome", false},    {2, "Welcome", false}, {0, "12abc", false},
        {0, "1e3", false},         {0, "-5", false},         {0, "+5", false},      {2, "", false},
        {0, "99999999999", false}, {0, "2147483648", false}, {0, "2.5", false},     {2, "7.5", false},
        {0, " 12 ", false},        {2, " 12 ", false},       {0, "12 ", false},     {0, "\t12", false},
        {1, "Welcome", true},      {1, " 2.5 ", true},       {1, "", true},         {-1, "12", true},
        {-1, "Welcome", false},    {-1, "2.5", false},       {-1, "", true},  // the box left as loaded: the
                                                                              // stored flag is not checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(c.option, std::string(c.typed))));
        Store("MonitorExt_SuccessFlag", c.option < 0 ? "Server Work OK !" : "STR:stored");
        form_->RefreshData();
        FillValid(*form_);
        if (c.option >= 0) {
            form_->optFlag[c.option]->setChecked(true);
        }
        form_->txtBySize->setText(QString::fromUtf8(c.typed));
        messages.clear();
        EXPECT_EQ(form_->Validate(), c.accepted);
        if (!c.accepted) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "invalid successful flag number");
        }
    }
    for (const char* stored : {"SIZE:Welcome", "sum:", "size:-5"}) {
        SCOPED_TRACE(stored);
        Store("MonitorExt_SuccessFlag", stored);
        form_->RefreshData();
        FillValid(*form_);
        form_->txtInterval->setText("75");
        EXPECT_TRUE(form_->Validate());
        form_->SaveData();
        EXPECT_EQ(Item("Monitor_InterVal (s)"), "75");
    }
    // Once a number is applied, the entry no longer holds the hand-written flag: typing it back is
    // checked like any other text.
    Store("MonitorExt_SuccessFlag", "SIZE:Welcome");
    form_->RefreshData();
    FillValid(*form_);
    form_->txtBySize->setText("12");
    EXPECT_TRUE(form_->cmdApply_Click());
    EXPECT_EQ(Item("MonitorExt_SuccessFlag"), "SIZE:12");
    form_->txtBySize->setText("Welcome");
    messages.clear();
    EXPECT_FALSE(form_->cmdApply_Click());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "invalid successful flag number");
    EXPECT_EQ(Item("MonitorExt_SuccessFlag"), "SIZE:12");
}

TEST_F(GabletEditorTest, SaveCorrectsIntervalAndTimeOut) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const struct {
        const char* interval;
        const char* timeout;
        const char* savedInterval;
        const char* savedTimeout;
    } cases[] = {
        {"1", "1", "2", "1"},   {"10", "15", "10", "9"}, {"10", "10", "10", "10"},
        {"30", "0", "30", "0"}, {"0", "5", "2", "1"},    {"abc", "3", "2", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + "/" + c.timeout);
        form_->txtInterval->setText(c.interval);
        form_->txtWaitTime->setText(c.timeout);
        form_->SaveData();
        EXPECT_EQ(form_->txtInterval->text(), c.savedInterval);
        EXPECT_EQ(form_->txtWaitTime->text(), c.savedTimeout);
        EXPECT_EQ(Item("Monitor_InterVal (s)"), c.savedInterval);
        EXPECT_EQ(Item("Monitor_Timeout (s)"), c.savedTimeout);
    }
}

TEST_F(GabletEditorTest, NotificationModesLoadAndSave) {
    State().pagerTypes = QStringList{"0=Call by modem", "1=Alpha pager", "2=Numeric pager"};
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(form_->cmbPagerType->count(), 3);
    Store("Monitor_Notify Pager", "12345678");
    Store("Monitor_Notify Msg", "web down");

    // The gateway, compared without case: pager by internet call, type from "mode=".
    Store("Monitor_Notify Mode", GatewayUrl().toLower() + "cmd=11&mode=2&msg=%s&num=%s");
    form_->RefreshData();
    EXPECT_TRUE(form_->chkByPager->isChecked());
    EXPECT_TRUE(form_->chkInetCall->isChecked());
    EXPECT_FALSE(form_->chkByEmail->isChecked());
    EXPECT_EQ(form_->cmbPagerType->currentIndex(), 2);
    EXPECT_TRUE(form_->fraPager->isEnabled());
    EXPECT_FALSE(form_->fraEmail->isEnabled());
    EXPECT_EQ(form_->txtPagerNumber->text(), "12345678");
    EXPECT_EQ(form_->txtPagerMsg->text(), "web down");
    EXPECT_FALSE(form_->cmdApply->isEnabled());
    form_->cmbPagerType->setCurrentIndex(1);
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), GatewayUrl() + "cmd=11&mode=1&msg=%s&num=%s");

    // A type number the list does not hold (beyond it, the wizard's -1 for no choice, one of any
    // size) selects nothing; saving keeps the stored mode but writes the number and the message.
    for (const char* number : {"-1", "99999999999999999999", "7"}) {
        SCOPED_TRACE(number);
        Store("Monitor_Notify Mode", GatewayUrl() + "cmd=11&mode=" + number + "&msg=%s&num=%s");
        form_->RefreshData();
        EXPECT_TRUE(form_->chkInetCall->isChecked());
        EXPECT_EQ(form_->cmbPagerType->currentIndex(), -1);
    }
    const QString beyond = GatewayUrl() + "cmd=11&mode=7&msg=%s&num=%s";
    form_->txtPagerNumber->setText("87654321");
    form_->txtPagerMsg->setText("still down");
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), beyond);
    EXPECT_EQ(Item("Monitor_Notify Pager"), "87654321");
    EXPECT_EQ(Item("Monitor_Notify Msg"), "still down");

    // Mail: the server part in capitals, whatever the sender; the address list shows in both boxes.
    Store("Monitor_Notify Mode", "smtp://mail.example.org;a-rather-long-sender@example.org");
    Store("Monitor_Notify Pager", "ops@example.org");
    Store("Monitor_Notify Msg", "Web alarm");
    form_->RefreshData();
    EXPECT_TRUE(form_->chkByEmail->isChecked());
    EXPECT_FALSE(form_->chkByPager->isChecked());
    EXPECT_TRUE(form_->fraEmail->isEnabled());
    EXPECT_FALSE(form_->fraPager->isEnabled());
    EXPECT_EQ(form_->txtSmtpServer->text(), "MAIL.EXAMPLE.ORG");
    EXPECT_EQ(form_->txtEmailAddr->text(), "ops@example.org");
    EXPECT_EQ(form_->txtSubject->text(), "Web alarm");
    EXPECT_EQ(form_->txtPagerNumber->text(), "ops@example.org");
    // Saved with the notification choice left alone, the mode stays as stored; a changed server box
    // writes the mode as the console forms it.
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "smtp://mail.example.org;a-rather-long-sender@example.org");
    form_->txtSmtpServer->setText("mail.example.org");
    form_->txtSmtpServer->setText("MAIL.EXAMPLE.ORG");
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "SMTP://MAIL.EXAMPLE.ORG;" + NotifySenderAddress());

    // Telephone: pager without internet call; written in capitals once the choice was changed.
    Store("Monitor_Notify Mode", "tel://");
    form_->RefreshData();
    EXPECT_TRUE(form_->chkByPager->isChecked());
    EXPECT_FALSE(form_->chkInetCall->isChecked());
    EXPECT_FALSE(form_->cmbPagerType->isEnabled());
    EXPECT_FALSE(form_->txtPagerMsg->isEnabled());
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "tel://");
    form_->chkInetCall->click();
    form_->chkInetCall->click();
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "TEL://");

    // Anything else: no notification shown. The mode stays while the user leaves the choice alone;
    // a user who ticks and clears a choice turns notification off: the mode is emptied and the
    // recipients kept.
    Store("Monitor_Notify Mode", "fax://somewhere");
    form_->RefreshData();
    EXPECT_FALSE(form_->chkByPager->isChecked());
    EXPECT_FALSE(form_->chkByEmail->isChecked());
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "fax://somewhere");
    form_->chkByEmail->click();
    form_->chkByEmail->click();
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Notify Mode"), "");
    EXPECT_EQ(Item("Monitor_Notify Pager"), "ops@example.org");
}

TEST_F(GabletEditorTest, DefaultCommandIsTheRestartUtility) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // A new web entry restarts with the plug-in's default.
    EXPECT_TRUE(form_->chkDefaultCmd->isChecked());
    EXPECT_FALSE(form_->fraCustomize->isEnabled());
    EXPECT_EQ(form_->txtLaunchCmd->text(), "Hobnail.exe");

    Store("Monitor_Command", "HOBNAIL.EXE");
    form_->RefreshData();
    EXPECT_TRUE(form_->chkDefaultCmd->isChecked());

    Store("Monitor_Command", "/opt/tools/restart-web.sh");
    form_->RefreshData();
    EXPECT_FALSE(form_->chkDefaultCmd->isChecked());
    EXPECT_TRUE(form_->fraCustomize->isEnabled());
    EXPECT_EQ(form_->txtLaunchCmd->text(), "/opt/tools/restart-web.sh");
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Command"), "/opt/tools/restart-web.sh");

    form_->chkDefaultCmd->click();
    EXPECT_FALSE(form_->fraCustomize->isEnabled());
    EXPECT_TRUE(form_->cmdApply->isEnabled());
    form_->SaveData();
    EXPECT_EQ(Item("Monitor_Command"), "Hobnail.exe");
}

TEST_F(GabletEditorTest, ValidateRefusesTheFirstFailingRule) {
    GabletEditor form;
    kaldera::test::WriteFile(Root().Path("app/fix.sh"), "#!/bin/sh\n", 0755);
    kaldera::test::WriteFile(Root().Path("app/Hobnail"), "#!/bin/sh\n", 0755);
    kaldera::test::WriteFile(Root().Path("app/bin/up.sh"), "#!/bin/sh\n", 0755);
    const QString absoluteFix = QString::fromStdString(Root().Path("app/fix.sh"));
    auto& f = form;
    const auto email = [&f](const char* address, const char* server) {
        f.chkByEmail->setChecked(true);
        f.txtEmailAddr->setText(address);
        f.txtSmtpServer->setText(server);
    };
    const std::vector<RuleCase> cases = {
        {"valid", [] {}, ""},
        {"point: no slash", [&] { f.txtMonitorPoint->setText("www.example.com"); }, "Invalid monitor point"},
        {"point: dot at 4", [&] { f.txtMonitorPoint->setText("abc.example.com/"); }, "Invalid monitor point"},
        {"point: slash at 3", [&] { f.txtMonitorPoint->setText("ab/cdefgh.com"); }, "Invalid monitor point"},
        {"point: empty", [&] { f.txtMonitorPoint->clear(); }, "Invalid monitor point"},
        {"point: scheme and host", [&] { f.txtMonitorPoint->setText("https://intranet.example.com"); }, ""},
        {"flag: a size in words, checked before the interval",
         [&] {
             f.optFlag[0]->setChecked(true);
             f.txtInterval->setText("abc");
         },
         "invalid successful flag number"},
        {"interval: text", [&] { f.txtInterval->setText("abc"); }, "invalid monitor interval"},
        {"interval: negative", [&] { f.txtInterval->setText("-1"); }, "invalid monitor interval"},
        {"interval: empty", [&] { f.txtInterval->clear(); }, "invalid monitor interval"},
        {"interval: trailing text", [&] { f.txtInterval->setText("20s"); }, "invalid monitor interval"},
        {"time-out", [&] { f.txtWaitTime->setText("x"); }, "invalid Respond waiting time"},
        {"retry times", [&] { f.txtRetryTimes->setText("-2"); }, "invalid retry times"},
        {"log: two letters", [&] { f.txtLogFile->setText("ab"); }, "Invalid logfile name"},
        {"log: one letter in blanks", [&] { f.txtLogFile->setText(" a "); }, "Invalid logfile name"},
        {"log: drive and colon", [&] { f.txtLogFile->setText("c:"); }, ""},
        {"log: three letters", [&] { f.txtLogFile->setText("abc"); }, ""},
        {"mail: no @", [&] { email("admin.example.org", "mail"); }, "Inavalid email address"},
        {"mail: @ first", [&] { email("@example.org", "mail"); }, "Inavalid email address"},
        {"mail: dot at 3", [&] { email("ab.c@example", "mail"); }, "Inavalid email address"},
        {"mail: no server", [&] { email("admin@example.org", "  "); }, "Invalid SMTP server name"},
        {"mail: blanks around", [&] { email("  admin@example.org  ", "mail"); }, ""},
        {"pager: below 6", [&] { f.txtPagerNumber->setText(" 5 "); }, "invalid pager number"},
        {"pager: below 6 without pager", [&] { f.txtPagerNumber->setText("0"); }, "invalid pager number"},
        {"pager: text by pager",
         [&] {
             f.chkByPager->setChecked(true);
             f.txtPagerNumber->setText("ops@example.org");
         },
         "invalid pager number"},
        {"pager: empty by pager",
         [&] {
             f.chkByPager->setChecked(true);
             f.txtPagerNumber->clear();
         },
         "invalid pager number"},
        {"pager: list by pager",
         [&] {
             f.chkByPager->setChecked(true);
             f.txtPagerNumber->setText("12345678, 23456789");
         },
         ""},
        {"pager: address list by mail",
         [&] {
             email("ops@example.org", "mail");
             f.txtPagerNumber->setText("ops@example.org");
         },
         ""},
        {"pager: empty, no notification", [&] { f.txtPagerNumber->clear(); }, ""},
        {"command: missing", [&] { f.txtLaunchCmd->setText("nosuch.sh"); }, "invalid launch command file"},
        {"command: in the application folder", [&] { f.txtLaunchCmd->setText("fix.sh"); }, ""},
        {"command: default", [&] { f.txtLaunchCmd->setText("Hobnail.exe"); }, ""},
        {"command: with folder, as typed", [&] { f.txtLaunchCmd->setText(absoluteFix); }, ""},
        {"command: with folder, not below the application folder",
         [&] { f.txtLaunchCmd->setText("bin/up.sh"); }, "invalid launch command file"},
        {"command: a folder", [&] { f.txtLaunchCmd->setText("log"); }, "invalid launch command file"},
        {"up command: missing", [&] { f.txtLaunchUpCmd->setText("nosuch"); },
         "invalid server up launch command file"},
        {"up command: a folder is the current one's, not the application folder's",
         [&] { f.txtLaunchUpCmd->setText("bin/up.sh"); }, "invalid server up launch command file"},
        {"up command: with its arguments", [&] { f.txtLaunchUpCmd->setText("fix.sh now"); },
         "invalid server up launch command file"},
        {"up command: absolute", [&] { f.txtLaunchUpCmd->setText(absoluteFix); }, ""},
        {"retry time", [&] { f.txtRetrytime->setText("z"); }, "Invalid command launch retry time"},
        {"first rule wins",
         [&] {
             f.txtRetrytime->setText("z");
             f.txtInterval->setText("z");
             f.txtMonitorPoint->clear();
         },
         "Invalid monitor point"},
        {"interval before retry time",
         [&] {
             f.txtRetrytime->setText("z");
             f.txtInterval->setText("z");
         },
         "invalid monitor interval"},
    };
    QDir().mkpath(AppPath("log"));
    // The form has loaded no entry, so no flag is the stored one: the flag is a valid one chosen here.
    const auto fillValid = [&] {
        FillValid(form);
        f.optFlag[1]->setChecked(true);
        f.txtBySize->setText("Welcome");
    };
    ExpectRules(form, fillValid, cases, messages);
    // The e-mail rule trims the address on screen.
    FillValid(form);
    email("  admin@example.org ", "mail");
    EXPECT_TRUE(form.Validate());
    EXPECT_EQ(form.txtEmailAddr->text(), "admin@example.org");
}

// The four boxes of integer items: a text that passes validation is stored as the number the box
// shows (a fraction cut off); one that the service would store as another number (an exponent, a
// number beyond the 32-bit range of an item) is refused with the box's message.
TEST_F(GabletEditorTest, EveryNumberABoxTakesIsStoredAsThatNumber) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Box {
        QLineEdit* GabletEditor::*box;
        const char* item;
        const char* message;
    };
    const Box boxes[] = {
        {&GabletEditor::txtInterval, "Monitor_InterVal (s)", "invalid monitor interval"},
        {&GabletEditor::txtWaitTime, "Monitor_Timeout (s)", "invalid Respond waiting time"},
        {&GabletEditor::txtRetryTimes, "Monitor_MaxFailTimes", "invalid retry times"},
        {&GabletEditor::txtRetrytime, "Monitor_FailTimes", "Invalid command launch retry time"},
    };
    const struct {
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"45", "45"},
        {" 45 ", "45"},
        {"+45", "45"},
        {"045", "45"},
        {"45.9", "45"},
        {"2147483647", "2147483647"},
        {"1e3", nullptr},
        {"1E3", nullptr},
        {"4.5e1", nullptr},
        {"2147483648", nullptr},
        {"99999999999", nullptr},
        {"99999999999999999999", nullptr},
        {"-3", nullptr},
        {"three", nullptr},
        {"60s", nullptr},
        {"0x10", nullptr},
        {"", nullptr},
    };
    for (const Box& box : boxes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(box.item) + " = " + ::testing::PrintToString(std::string(c.text)));
            FillValid(*form_);
            // The longest interval: no time-out is shortened to fit it.
            form_->txtInterval->setText("2147483647");
            (form_.get()->*box.box)->setText(QString::fromUtf8(c.text));
            messages.clear();
            const bool accepted = form_->Validate();
            EXPECT_EQ(accepted, c.stored != nullptr);
            if (!accepted) {
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].text, box.message);
                continue;
            }
            form_->SaveData();
            EXPECT_EQ(Item(box.item), c.stored);
        }
    }
}

TEST_F(GabletEditorTest, ApplyStoresTheDataFileOnlyWhenEveryRulePasses) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const QString dataFile = AppPath("Tallowin.dat");
    const QString stored = Item("Monitor_Parameter");

    FillValid(*form_);
    form_->txtInterval->setText("x");
    EXPECT_TRUE(form_->cmdApply->isEnabled());
    messages.clear();
    form_->cmdApply->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "invalid monitor interval");
    EXPECT_FALSE(QFile::exists(dataFile));
    EXPECT_EQ(Item("Monitor_Parameter"), stored);
    EXPECT_TRUE(form_->cmdApply->isEnabled());

    form_->txtInterval->setText("45");
    form_->txtMonitorPoint->setText("http://www.example.com/status");
    messages.clear();
    form_->cmdApply->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(QFile::exists(dataFile));
    EXPECT_FALSE(form_->cmdApply->isEnabled());
    EXPECT_EQ(Item("Monitor_Parameter"), "http://www.example.com/status");
    EXPECT_EQ(Item("Monitor_InterVal (s)"), "45");
    EXPECT_NE(kaldera::test::ReadFile(dataFile.toStdString()).find("http://www.example.com/status"),
              std::string::npos);

    // Restore brings back what is stored and disables Apply.
    form_->txtMonitorPoint->setText("http://changed.example.com/");
    form_->cmdRestore->click();
    EXPECT_EQ(form_->txtMonitorPoint->text(), "http://www.example.com/status");
    EXPECT_FALSE(form_->cmdApply->isEnabled());
}

TEST_F(GabletEditorTest, ApplyOnAnEntryThatRefusesTheWritesStoresNothing) {
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    // A POP3 entry has no success flag: the web editor's write of it fails.
    ASSERT_TRUE(AddEntry("Inkhorn Of mail"));
    GabletEditor form;
    form.RefreshData();
    FillValid(form);
    form.optFlag[1]->setChecked(true);
    form.txtBySize->setText("Welcome");
    form.cmdApply->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Restart");
    EXPECT_FALSE(QFile::exists(AppPath("Tallowin.dat")));
    EXPECT_TRUE(form.cmdApply->isEnabled());
}

TEST_F(GabletEditorTest, TestRunsTheRealCheck) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("nginx");
    kaldera::test::NginxConfig config;
    config.port = 8080;
    kaldera::test::NginxPeer web(Root().Path("nginx"), config);
    web.WriteDocument("status.html", "<html>Server Work OK !</html>");
    ASSERT_TRUE(web.Start()) << web.ErrorLog();
    ASSERT_NO_FATAL_FAILURE(Open());
    kaldera::test::WriteFile(Root().Path("app/Hobnail"), "#!/bin/sh\n", 0755);

    FillValid(*form_);
    form_->txtMonitorPoint->setText("http://127.0.0.1:8080/status.html");
    form_->optFlag[1]->setChecked(true);
    form_->txtBySize->setText("work ok");
    form_->cmdTest->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Test Successfully");
    EXPECT_EQ(messages[0].title, kAppTitle);
    EXPECT_EQ(messages[0].icon, MsgIcon::Information);
    EXPECT_FALSE(form_->cmdApply->isEnabled());  // the test applied first

    // A failing rule is reported, and the test still runs on the stored parameters.
    form_->txtMonitorPoint->setText("status");
    messages.clear();
    form_->cmdTest->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Invalid monitor point");
    EXPECT_EQ(messages[1].text, "Test Successfully");

    // The page no longer matches: the plug-in's check fails.
    form_->txtMonitorPoint->setText("http://127.0.0.1:8080/status.html");
    form_->txtBySize->setText("maintenance");
    messages.clear();
    form_->cmdTest->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Test this monitor failure");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].icon, MsgIcon::Exclamation);
}

TEST_F(GabletEditorTest, NotificationTestWithoutModeFails) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Store("Monitor_Notify Mode", "");
    // The buttons sit in the frames that the check boxes enable; the test sends what is stored.
    const struct {
        QCheckBox* choice;
        QPushButton* button;
    } tests[] = {{form_->chkByEmail, form_->cmdTestEmail}, {form_->chkByPager, form_->cmdTestPager}};
    for (const auto& test : tests) {
        test.choice->setChecked(true);
        messages.clear();
        test.button->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Send Message Failure");
        EXPECT_EQ(messages[0].title, "Error");
        EXPECT_EQ(messages[0].icon, MsgIcon::Critical);
    }
}

TEST_F(GabletEditorTest, CheckUrlShowsThePageAndMeasuresItByItsSize) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("nginx");
    kaldera::test::NginxConfig config;
    config.port = 8080;
    kaldera::test::NginxPeer web(Root().Path("nginx"), config);
    web.WriteDocument("page.html", "h\xc3\xa9llo");  // 5 characters, 6 bytes
    ASSERT_TRUE(web.Start()) << web.ErrorLog();
    WindowStub window;
    State().mainWindow = &window;
    GabletEditor form;
    const QString url = "http://127.0.0.1:8080/page.html";

    // The URL window is modal: read and close it once it is up.
    std::vector<std::pair<QString, QString>> shown;  // caption, text
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* page = qobject_cast<FrmURLShow*>(QApplication::activeModalWidget())) {
            shown.emplace_back(page->windowTitle(), page->txtData->toPlainText());
            page->close();
        }
    });
    closer.start(10);

    form.txtMonitorPoint->setText(url);
    form.optFlag[0]->setChecked(true);
    form.Command1->click();
    EXPECT_EQ(form.txtBySize->text(), "6");
    form.optFlag[1]->setChecked(true);
    form.txtBySize->setText("Welcome");
    form.Command1->click();
    EXPECT_EQ(form.txtBySize->text(), "Welcome");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "URL=" + url);
    EXPECT_EQ(shown[0].second, QString::fromUtf8("h\xc3\xa9llo"));
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_TRUE(form.txtMonitorPoint->isEnabled());
    EXPECT_EQ(form.Command1->text(), "Check URL");

    // An empty URL box does nothing.
    form.txtMonitorPoint->setText("  ");
    form.Command1->click();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(messages.empty());
    State().mainWindow = nullptr;
}

}  // namespace
}  // namespace watchmere::testing

// The three add-monitor wizards against the real Tallowin: the checks that refuse inputs (one message,
// nothing created), the creation with every parameter read back from the service, the pager controls,
// the SMTP server box's focus loss, failures of the service during creation, and Check URL against a
// local web server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/common/frm_url_show.h"
#include "console/common/pager_type_list.h"
#include "console/common/testing/console_fixture.h"
#include "console/common/testing/text_refusals.h"
#include "console/wizards/add_monitor_wizard.h"
#include "console/wizards/frm_wiz_smtp.h"
#include "console/wizards/frm_wiz_web.h"
#include "console/wizards/testing/tree_main_window.h"
#include "console/wizards/wizard_forms.h"
#include "tests/support/peers/nginx.h"

namespace watchmere::testing {
namespace {

using Factory = std::unique_ptr<QDialog> (*)(QWidget*);
// Box object name -> text typed into it.
using Inputs = std::map<QString, QString>;

// Fixture for the three wizards; each form is built only after the tree window has been made the
// console's main window.
class WizardTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // Set before any wizard exists: OK adds its node to this window's tree and clicks it
        // there, and the test counts those clicks.
        State().mainWindow = &window;
    }

    // A new wizard with `inputs` typed into its boxes and, for the web wizard, option `flag` chosen.
    std::unique_ptr<AddMonitorWizard> Wizard(Factory factory, const Inputs& inputs, int flag = 0) {
        // The factory runs the form's load step, so the pager box is already filled from the cache
        // when the inputs are typed.
        std::unique_ptr<QDialog> form = factory(window.Widget());
        for (const auto& [box, text] : inputs) {
            // A box name the form lacks fails the test but lets the remaining inputs still be
            // typed.
            auto* edit = form->findChild<QLineEdit*>(box);
            EXPECT_NE(edit, nullptr) << box.toStdString();
            if (edit != nullptr) {
                edit->setText(text);
            }
        }
        // The three options share the object name "optFlag" and are told apart by their Index
        // property; POP3 and SMTP forms have none, so flag has no effect on them.
        for (QRadioButton* option : form->findChildren<QRadioButton*>(QStringLiteral("optFlag"))) {
            if (option->property("Index").toInt() == flag) {
                option->setChecked(true);
            }
        }
        // The cast holds for the three wizard factories, whose forms are AddMonitorWizard; the
        // plain add-monitor dialog must not come through here.
        return std::unique_ptr<AddMonitorWizard>(static_cast<AddMonitorWizard*>(form.release()));
    }

    // Counts only the root's children, the entry nodes; the root itself is not counted.
    int EntryNodes() { return window.RootNode()->childCount(); }

    TreeMainWindow window;
};

struct RefusalCase {
    const char* label;
    Factory factory;
    Inputs inputs;
    // Option index for the web wizard; ignored by the others.
    int flag;
    QString message;  // null: OK does nothing and says nothing
    // Icon expected on the one message; not looked at when message is null.
    MsgIcon icon;
};

// Each set passes every check of its wizard; a case changes one or two boxes through With.
const Inputs kWebOk{{"txtMonitorName", "web"},
                    {"txtMonitorPoint", "http://127.0.0.1/"},
                    {"txtPagerNumber", "5550100"},
                    {"txtBySize", "1234"}};
const Inputs kPopOk{{"txtMonitorName", "mail"},
                    {"txtMonitorPoint", "pop.local"},
                    {"txtPop3Account", "tester"},
                    {"txtPagerNumber", "5550100"}};
// Both addresses hold a character before the "@", so both mailbox tests pass.
const Inputs kSmtpOk{{"txtMonitorName", "relay"},
                     {"txtMonitorPoint", "smtp.local"},
                     {"txtSmtpFrom", "probe@smtp.local"},
                     {"txtSmtpTo", "a@smtp.local"},
                     {"txtPagerNumber", "5550100"}};

// Takes the base by value, so each case gets its own copy; a change replaces a box's text or adds
// the box.
Inputs With(Inputs inputs, const Inputs& changes) {
    for (const auto& [box, text] : changes) {
        inputs[box] = text;
    }
    return inputs;
}

// Each case fails one check of its wizard, in the wizards' check order; no service runs, so a case
// that passed every check could not create anything either.
TEST_F(WizardTest, ChecksRefuseInputsWithOneMessageAndCreateNothing) {
    // This node makes the nickname "Intranet" taken; " INTRANET " is refused too, so the name test
    // ignores case and blanks around.
    window.AddEntryNode(QStringLiteral("Gablet Of Intranet"), QStringLiteral("Gablet_Stop"));
    // Most refusals use the information icon; a blank nickname expects no message at all.
    const MsgIcon info = MsgIcon::Information;
    // Worked lengths: "Inkhorn Of " is 11 bytes, so 1013 'n's make a 1024-byte name, one past
    // 1023, and the message shows its first 60 characters (11 + 49) before "..."; 1012 'n's make
    // exactly 1023 and pass. Limits count UTF-8 bytes of the stored text: 512 "é" are 1024 bytes,
    // "STR:" plus 1020 'x' is 1024, and the 12-character To plus 1012 'x' is 1024.
    const RefusalCase cases[] = {
        {"blank nickname", NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", "   "}}), 0, QString(), info},
        {"taken in other case", NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", " INTRANET "}}), 0,
         "INTRANET already exists in the service list", info},
        {"ftp URL", NewFrmWizWeb, With(kWebOk, {{"txtMonitorPoint", "ftp://127.0.0.1/"}}), 0, "Invalid URL",
         info},
        {"upper-case HTTP passes", NewFrmWizWeb,
         With(kWebOk, {{"txtMonitorPoint", " HTTP://127.0.0.1/ "}, {"txtPagerNumber", ""}}), 0,
         "Invalid phone or pager number", info},
        {"https passes", NewFrmWizWeb,
         With(kWebOk, {{"txtMonitorPoint", "https://127.0.0.1/"}, {"txtPagerNumber", "   "}}), 0,
         "Invalid phone or pager number", info},
        {"by code summation", NewFrmWizWeb, kWebOk, 2, "You must specify the flag parameter and flag options",
         MsgIcon::Exclamation},
        {"empty flag value", NewFrmWizWeb, With(kWebOk, {{"txtBySize", ""}}), 1,
         "You must specify the flag parameter and flag options", MsgIcon::Exclamation},
        {"by size: a word", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "Welcome"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: an exponent", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "1e3"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: below 0", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "-5"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: a fraction", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "2.5"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: blanks around", NewFrmWizWeb, With(kWebOk, {{"txtBySize", " 12 "}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: a sign", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "+12"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"by size: beyond 2147483647", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "2147483648"}}), 0,
         "invalid successful flag number", MsgIcon::Exclamation},
        {"pop: no pager number", NewFrmWizPop, With(kPopOk, {{"txtPagerNumber", " "}}), 0,
         "Invalid phone or pager number, Or not select a call type", info},
        {"pop: no server", NewFrmWizPop, With(kPopOk, {{"txtMonitorPoint", "  "}}), 0,
         "Pop3 server address must not be null", info},
        {"pop: no account", NewFrmWizPop, With(kPopOk, {{"txtPop3Account", ""}}), 0,
         "the test pop3 account must not be null", info},
        {"smtp: no pager number", NewFrmWizSmtp, With(kSmtpOk, {{"txtPagerNumber", ""}}), 0,
         "Invalid phone or pager number", info},
        {"smtp: no server", NewFrmWizSmtp, With(kSmtpOk, {{"txtMonitorPoint", " "}}), 0,
         "smtp server address must not be null", info},
        {"smtp: no From", NewFrmWizSmtp, With(kSmtpOk, {{"txtSmtpFrom", "  "}}), 0,
         "Invalid smtp from account", MsgIcon::Critical},
        {"smtp: From begins with @", NewFrmWizSmtp, With(kSmtpOk, {{"txtSmtpFrom", "@smtp.local"}}), 0,
         "Invalid smtp from account", MsgIcon::Critical},
        {"smtp: no To", NewFrmWizSmtp, With(kSmtpOk, {{"txtSmtpTo", ""}}), 0, "Invalid smtp To title",
         MsgIcon::Critical},
        {"smtp: To below a blank", NewFrmWizSmtp, With(kSmtpOk, {{"txtSmtpTo", "\t"}}), 0,
         "Invalid smtp To title", MsgIcon::Critical},
        {"smtp: To without mailbox", NewFrmWizSmtp, With(kSmtpOk, {{"txtSmtpTo", "@smtp.local"}}), 0,
         "Invalid smtp to account", MsgIcon::Critical},
        // Texts an entry cannot keep, refused after every other check: the new entry's name first,
        // then each parameter in the order it is written.
        {"nickname with a line break", NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", "intra\nnet"}}), 0,
         "The name \"Gablet Of intra net\" cannot be given to a monitor: it holds a line break", info},
        {"entry name of 1024 bytes", NewFrmWizPop, With(kPopOk, {{"txtMonitorName", QString(1013, 'n')}}), 0,
         "The name \"Inkhorn Of " + QString(49, 'n') +
             "...\" cannot be given to a monitor: it is longer than 1023 bytes",
         info},
        {"entry name of 1023 bytes passes", NewFrmWizPop,
         With(kPopOk, {{"txtMonitorName", QString(1012, 'n')}, {"txtPagerMsg", kInfoEnd}}), 0,
         EndLine("Short Message"), info},
        {"nickname that is an end line passes", NewFrmWizSmtp,
         With(kSmtpOk, {{"txtMonitorName", kInfoEnd}, {"txtPagerMsg", "a\rb"}}), 0,
         LineBreak("Short Message"), info},
        {"name before the parameters", NewFrmWizWeb,
         With(kWebOk, {{"txtMonitorName", "a\rb"}, {"txtPagerMsg", kFileEnd}}), 0,
         "The name \"Gablet Of a b\" cannot be given to a monitor: it holds a line break", info},
        {"URL with a line break", NewFrmWizWeb, With(kWebOk, {{"txtMonitorPoint", "http://h/\nx"}}), 0,
         LineBreak("URL"), info},
        {"URL that is an end line", NewFrmWizWeb, With(kWebOk, {{"txtMonitorPoint", kInfoEnd}}), 0,
         "Invalid URL", info},
        {"flag string with a line break", NewFrmWizWeb, With(kWebOk, {{"txtBySize", "Wel\ncome"}}), 1,
         LineBreak("Successful Flag"), info},
        {"flag string that is an end line passes", NewFrmWizWeb,
         With(kWebOk, {{"txtBySize", kInfoEnd}, {"txtPagerNumber", kFileEnd}}), 1,
         EndLine("Pager&Phone Number"), info},
        {"flag string stored in 1024 bytes", NewFrmWizWeb, With(kWebOk, {{"txtBySize", QString(1020, 'x')}}),
         1, TooLong("Successful Flag"), info},
        {"short message of 1024 bytes", NewFrmWizWeb,
         With(kWebOk, {{"txtPagerMsg", QString::fromUtf8("\xC3\xA9").repeated(512)}}), 0,
         TooLong("Short Message"), info},
        {"pop: server that is an end line", NewFrmWizPop, With(kPopOk, {{"txtMonitorPoint", kFileEnd}}), 0,
         EndLine("Pop Server Address"), info},
        {"pop: account that is an end line", NewFrmWizPop, With(kPopOk, {{"txtPop3Account", kInfoEnd}}), 0,
         EndLine("Test Account"), info},
        {"pop: password with a line break", NewFrmWizPop, With(kPopOk, {{"txtPop3Password", "se\r\ncret"}}),
         0, LineBreak("Password of the test account"), info},
        {"smtp: server with a line break", NewFrmWizSmtp,
         With(kSmtpOk, {{"txtMonitorPoint", "smtp\n.local"}}), 0, LineBreak("Smtp Server Address"), info},
        {"smtp: From with a line break", NewFrmWizSmtp,
         With(kSmtpOk, {{"txtSmtpFrom", "probe@smtp.local\n"}}), 0, LineBreak("From Account"), info},
        {"smtp: To of 1024 bytes", NewFrmWizSmtp,
         With(kSmtpOk, {{"txtSmtpTo", "a@smtp.local" + QString(1012, 'x')}}), 0, TooLong("To Account"), info},
    };
    // Each case gets a cleared message list and a new wizard; SCOPED_TRACE names the case in any
    // failure.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        const std::unique_ptr<AddMonitorWizard> wizard = Wizard(c.factory, c.inputs, c.flag);
        // OK runs the checks; a refusal leaves the form open.
        wizard->cmdOK->click();
        // A null QString differs from an empty one; only the blank-nickname case leaves the
        // message null.
        if (c.message.isNull()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].title, "Error");
            EXPECT_EQ(messages[0].icon, c.icon);
        }
        // QDialog's result starts as Rejected, so this holds as long as OK did not accept.
        EXPECT_EQ(wizard->result(), QDialog::Rejected);
        // Only the Intranet node added above; no case may add one.
        EXPECT_EQ(EntryNodes(), 1);
        // A click would mean a node had been added and selected.
        EXPECT_EQ(window.clicks, 0);
    }
    // The nickname and the web wizard's URL are trimmed and written back.
    const std::unique_ptr<AddMonitorWizard> wizard =
        Wizard(NewFrmWizWeb,
               With(kWebOk,
                    {{"txtMonitorName", " x "}, {"txtMonitorPoint", " HTTP://h/ "}, {"txtPagerNumber", ""}}));
    // The empty pager number stops OK at the pager check, which comes after the nickname and the
    // URL were trimmed and written back.
    wizard->cmdOK->click();
    EXPECT_EQ(wizard->txtMonitorName->text(), "x");
    EXPECT_EQ(wizard->txtMonitorPoint->text(), "HTTP://h/");
}

struct CreationCase {
    const char* type;
    Factory factory;
    Inputs inputs;
    int flag;
    bool internetCall;
    int pagerType;                                        // chosen list index; -1: none chosen
    std::vector<std::pair<QString, QString>> parameters;  // expected, besides the log file
};

TEST_F(WizardTest, OkCreatesTheEntryWritesItsParametersAndRefusesTheSameNameAgain) {
    // Creation needs the service connected; a fatal failure inside the helper ends the test here.
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    // The log folder the first entry makes gives no other user a way to put files in it, whatever
    // the umask.
    struct NoUmask {
        // With the mask cleared, a folder made with wider rights would show them, so the 0755
        // check below tests the creation's own mode; the destructor restores the old mask.
        const mode_t previous = ::umask(0);
        ~NoUmask() { ::umask(previous); }
    } const noUmask;
    // Two cached types, so the box is filled at load without a fetch: index 0 is "Call by modem",
    // index 1 "Numeric pager".
    State().pagerTypes = {QStringLiteral("a=Call by modem"), QStringLiteral("b=Numeric pager")};
    // Every mode stored with an internet call starts with this text; the pager index and the
    // "&msg=%s&num=%s" part follow.
    const QString modeHead = GatewayUrl() + "cmd=11&mode=";
    // The first case shows what is trimmed: nickname and URL lose their blanks, while the pager
    // number " 555 0100" and the POP3 server " pop.local" keep theirs. Option 1 with "Welcome"
    // stores "STR:Welcome", and no pager type chosen gives mode=-1.
    const CreationCase cases[] = {
        {"Gablet",
         NewFrmWizWeb,
         With(kWebOk, {{"txtMonitorName", " intranet "},
                       {"txtMonitorPoint", " http://127.0.0.1/index.html "},
                       {"txtPagerNumber", " 555 0100"},
                       {"txtPagerMsg", "Web down"},
                       {"txtBySize", "Welcome"}}),
         1,
         true,
         -1,
         {{"Monitor_Parameter", "http://127.0.0.1/index.html"},
          {"MonitorExt_SuccessFlag", "STR:Welcome"},
          {"Monitor_Notify Mode", modeHead + "-1&msg=%s&num=%s"},
          {"Monitor_Notify Pager", " 555 0100"},
          {"Monitor_Notify Msg", "Web down"}}},
        {"Gablet",
         NewFrmWizWeb,
         With(kWebOk, {{"txtBySize", "1234"}}),
         0,
         false,
         1,
         {{"MonitorExt_SuccessFlag", "SIZE:1234"}, {"Monitor_Notify Mode", "TEL://"}}},
        {"Inkhorn",
         NewFrmWizPop,
         With(kPopOk, {{"txtMonitorPoint", " pop.local"}, {"txtPop3Password", "secret"}}),
         0,
         true,
         1,
         {{"Monitor_Parameter", " pop.local"},
          {"MonitorExt_PopAccount", "tester"},
          {"MonitorExt_PopPass", "secret"},
          {"Monitor_Notify Mode", modeHead + "1&msg=%s&num=%s"},
          {"Monitor_Notify Msg", "Server down"}}},
        // Any other text is stored as typed: blanks, other scripts, an end line inside a text, the
        // longest text an entry keeps.
        {"Inkhorn",
         NewFrmWizPop,
         With(kPopOk, {{"txtMonitorName", QString::fromUtf8("pr\xC3\xBC"
                                                            "fer \xE7\x9B\xA3")},
                       {"txtPop3Account", QString::fromUtf8(" pr\xC3\xBC"
                                                            "fer \xF0\x9F\x98\x80 ")},
                       {"txtPop3Password", " ____INFO_END____ "},
                       {"txtPagerMsg", QString(1023, 'm')}}),
         0,
         false,
         -1,
         {{"MonitorExt_PopAccount", QString::fromUtf8(" pr\xC3\xBC"
                                                      "fer \xF0\x9F\x98\x80 ")},
          {"MonitorExt_PopPass", " ____INFO_END____ "},
          {"Monitor_Notify Msg", QString(1023, 'm')}}},
        {"Dovecourt",
         NewFrmWizSmtp,
         kSmtpOk,
         0,
         false,
         -1,
         {{"Monitor_Parameter", "smtp.local"},
          {"MonitorExt_From", "probe@smtp.local"},
          {"MonitorExt_To", "a@smtp.local"},
          {"Monitor_Notify Mode", "TEL://"},
          {"Monitor_Notify Pager", "5550100"}}},
    };
    // The cases share one tree, so each case's node is the last child and the count grows by one
    // per case.
    int nodes = 0;
    for (const CreationCase& c : cases) {
        const std::unique_ptr<AddMonitorWizard> wizard = Wizard(c.factory, c.inputs, c.flag);
        // Built the way the wizard names the entry: type, " Of ", trimmed nickname.
        const QString nickname = wizard->txtMonitorName->text().trimmed();
        const QString entryName = QString::fromLatin1(c.type) + " Of " + nickname;
        SCOPED_TRACE(entryName.toStdString());
        // The box was filled from the cache at load, with nothing chosen.
        ASSERT_EQ(wizard->cmbPagerType->count(), 2);
        // Nothing is chosen yet; the cases with -1 keep it that way.
        EXPECT_EQ(wizard->cmbPagerType->currentIndex(), -1);
        wizard->chkInetCall->setChecked(c.internetCall);
        wizard->cmbPagerType->setCurrentIndex(c.pagerType);
        // Reset so the check below counts only this OK's clicks.
        window.clicks = 0;

        wizard->cmdOK->click();
        // Prints the first message when one appears, to show which check refused the inputs.
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0].text.toStdString());
        EXPECT_EQ(wizard->result(), QDialog::Accepted);
        EXPECT_FALSE(wizard->isVisible());
        ASSERT_EQ(EntryNodes(), ++nodes);
        QTreeWidgetItem* node = window.RootNode()->child(nodes - 1);
        EXPECT_EQ(node->text(0), entryName);
        EXPECT_EQ(NodeKey(node), "m" + entryName);
        EXPECT_EQ(NodeImage(node), QString::fromLatin1(c.type) + "_Stop");
        EXPECT_EQ(window.tree.currentItem(), node);
        EXPECT_TRUE(node->isSelected());
        // A wizard's OK leads to two node clicks, against the one for the Add New Monitor dialog.
        EXPECT_EQ(window.clicks, 2);
        // The current entry is the new one: its server parameter equals the box's text after OK,
        // as the web wizard left it trimmed.
        EXPECT_EQ(InfoText(State().currentEntry.get(), "Monitor_Parameter"), wizard->txtMonitorPoint->text());
        for (const auto& [item, value] : c.parameters) {
            // Each item is read through a new binding of the entry name, not through the current
            // entry.
            EXPECT_EQ(EntryItem(entryName, item), value) << item.toStdString();
        }
        // Every entry, whatever its type, gets the same log file pattern.
        EXPECT_EQ(EntryItem(entryName, "Monitor_LogFile"), LogFilePattern());
        struct stat folder {};
        ASSERT_EQ(::stat(AppPath("log").toStdString().c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        // Only the permission bits: rwxr-xr-x.
        EXPECT_EQ(folder.st_mode & 07777, 0755u);

        // The tree holds the new node now: the same nickname is refused.
        const std::unique_ptr<AddMonitorWizard> again = Wizard(c.factory, c.inputs, c.flag);
        again->cmdOK->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, nickname + " already exists in the service list");
        // Cleared so the next case's OK is checked against an empty list.
        messages.clear();
        EXPECT_EQ(EntryNodes(), nodes);
    }
}

// A new entry's recovery and success commands are the service's and the plug-ins' defaults
// ("cmd.bat", "succ.bat", the web plug-in's restart utility "Hobnail.exe"). Those whose file is not in
// the program folder are cleared, so that no entry names a script that is not there.
TEST_F(WizardTest, NewEntriesKeepOnlyTheDefaultCommandsWhoseFilesAreThere) {
    // The default commands come from the running service, so it must be connected first.
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    const struct {
        Factory factory;
        Inputs inputs;
        const char* entry;
        const char* present;  // a file put into the program folder first (null: none)
        const char* command;
        const char* success;
    } cases[] = {
        {NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", "bare"}}), "Gablet Of bare", nullptr, "", ""},
        {NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", "web"}}), "Gablet Of web", "Hobnail", "Hobnail.exe",
         ""},
        {NewFrmWizPop, kPopOk, "Inkhorn Of mail", nullptr, "", ""},
        {NewFrmWizSmtp, kSmtpOk, "Dovecourt Of relay", "cmd.bat", "cmd.bat", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        if (c.present != nullptr) {
            // The file stays in the program folder for the later cases; Hobnail counts only for
            // the web plug-in, so the POP3 case still expects no command.
            kaldera::test::WriteFile(Root().Path("app/") + c.present, "#!/bin/sh\n", 0755);
        }
        const std::unique_ptr<AddMonitorWizard> wizard = Wizard(c.factory, c.inputs);
        wizard->cmdOK->click();
        EXPECT_TRUE(messages.empty());
        // An empty expectation means the default was cleared because its file was missing.
        EXPECT_EQ(EntryItem(c.entry, "Monitor_Command"), c.command);
        EXPECT_EQ(EntryItem(c.entry, "Monitor_Command_Succ"), c.success);
    }
}

// The creation's calls on the service can fail: a Login that fails adds nothing and says so; a
// binding of the new entry that fails never lets its parameters land in the entry shown before.
TEST_F(WizardTest, ServiceFailuresDuringCreation) {
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    // Added before the wizard runs; its URL is read now to show later that the wizard wrote
    // nothing into this entry.
    const kaldera::com::ComPtr<IUser> shown = AddEntry(QStringLiteral("Gablet Of shown"));
    ASSERT_TRUE(shown);
    const QString shownUrl = InfoText(shown.get(), "Monitor_Parameter");
    // Every node click now leaves the current entry as it was, as when AuthUser fails.
    window.bindingFails = true;
    const std::unique_ptr<AddMonitorWizard> wizard = Wizard(
        NewFrmWizWeb, With(kWebOk, {{"txtMonitorName", "unbound"}, {"txtMonitorPoint", "http://other/"}}));
    wizard->cmdOK->click();
    EXPECT_TRUE(messages.empty());
    // The failed binding brings no message and does not keep OK from accepting.
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(EntryNodes(), 1);
    EXPECT_EQ(InfoText(shown.get(), "Monitor_Parameter"), shownUrl);
    EXPECT_NE(shownUrl, "http://other/");

    // With the service ended, Login fails: one message names the entry, the form stays not
    // accepted and no node is added.
    EndService();
    const std::unique_ptr<AddMonitorWizard> late =
        Wizard(NewFrmWizPop, With(kPopOk, {{"txtMonitorName", "late"}}));
    late->cmdOK->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Can not create the monitor Inkhorn Of late");
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(late->result(), QDialog::Rejected);
    EXPECT_EQ(EntryNodes(), 1);
}

TEST_F(WizardTest, PagerControlsFollowTheCheckBoxAndTheModemType) {
    // Index 1 is the modem type in this list, so choosing it disables the message box for the web
    // and POP3 wizards only.
    State().pagerTypes = {QStringLiteral("0=Numeric pager"), QStringLiteral("1=Call by modem")};
    const struct {
        Factory factory;
        bool modemDisablesMessage;
    } cases[] = {{NewFrmWizWeb, true}, {NewFrmWizPop, true}, {NewFrmWizSmtp, false}};
    for (const auto& c : cases) {
        const std::unique_ptr<AddMonitorWizard> wizard = Wizard(c.factory, {});
        SCOPED_TRACE(wizard->objectName().toStdString());
        // At load the check box is clear and both pager controls are disabled.
        EXPECT_FALSE(wizard->chkInetCall->isChecked());
        EXPECT_FALSE(wizard->cmbPagerType->isEnabled());
        EXPECT_FALSE(wizard->txtPagerMsg->isEnabled());
        wizard->chkInetCall->setChecked(true);
        EXPECT_TRUE(wizard->cmbPagerType->isEnabled());
        EXPECT_TRUE(wizard->txtPagerMsg->isEnabled());
        wizard->cmbPagerType->setCurrentIndex(1);
        // Only the SMTP wizard keeps the message box enabled for the modem type.
        EXPECT_EQ(wizard->txtPagerMsg->isEnabled(), !c.modemDisablesMessage);
        // A non-modem type enables the message box again in every wizard.
        wizard->cmbPagerType->setCurrentIndex(0);
        EXPECT_TRUE(wizard->txtPagerMsg->isEnabled());
        wizard->chkInetCall->setChecked(false);
        // Clearing the check box disables both controls, whatever type is chosen.
        EXPECT_FALSE(wizard->cmbPagerType->isEnabled());
        EXPECT_FALSE(wizard->txtPagerMsg->isEnabled());
        // A box that holds items is left alone by the drop-down.
        wizard->cmbPagerType_DropDown();
        EXPECT_EQ(wizard->cmbPagerType->count(), 2);
    }
}

TEST_F(WizardTest, Pop3PasswordShowsAStarForEachCharacter) {
    // The POP3 form is used as a plain dialog; the password box is found by its object name.
    const std::unique_ptr<QDialog> form = NewFrmWizPop(window.Widget());
    auto* password = form->findChild<QLineEdit*>(QStringLiteral("txtPop3Password"));
    ASSERT_NE(password, nullptr);
    password->setText("secret");
    // One star for each of the six characters of "secret".
    EXPECT_EQ(password->displayText(), "******");
}

TEST_F(WizardTest, SmtpServerBoxLosingFocusFillsAnEmptyTo) {
    const std::unique_ptr<QDialog> form = NewFrmWizSmtp(window.Widget());
    auto* wizard = static_cast<FrmWizSmtp*>(form.get());
    wizard->txtMonitorPoint->setText("smtp.local");
    // A FocusOut sent straight to the box reaches the wizard's event filter without moving the
    // real focus.
    QFocusEvent lost(QEvent::FocusOut);
    QApplication::sendEvent(wizard->txtMonitorPoint, &lost);
    EXPECT_EQ(wizard->txtSmtpTo->text(), "@smtp.local");
    // A To box that already holds text is left alone by the next focus loss.
    wizard->txtSmtpTo->setText("b@mx.local");
    QApplication::sendEvent(wizard->txtMonitorPoint, &lost);
    EXPECT_EQ(wizard->txtSmtpTo->text(), "b@mx.local");
}

// One local web server on the gateway's port: a three-byte page for Check URL and the gateway's
// pager-type list for the drop-down of an empty box with an empty cache.
TEST_F(WizardTest, CheckUrlChoosesBySizeAndDropDownFetchesThePagerTypes) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("nginx");
    kaldera::test::NginxConfig config;
    // One server on the gateway's port answers both the Check URL fetch and the drop-down's fetch
    // of the pager list.
    config.port = GatewayPort();
    kaldera::test::NginxPeer web(Root().Path("nginx"), config);
    web.WriteDocument("three.txt", "abc");
    // Two CRLF-separated "index=name" lines; the box shows only the names, so item 1 reads "Call
    // by modem".
    web.WriteDocument("scripts/sms.dll", "0=Numeric pager\r\n1=Call by modem\r\n");
    ASSERT_TRUE(web.Start()) << web.ErrorLog();

    const std::unique_ptr<QDialog> form = NewFrmWizWeb(window.Widget());
    auto* wizard = static_cast<FrmWizWeb*>(form.get());
    const QString url = QStringLiteral("http://127.0.0.1:%1/three.txt").arg(GatewayPort());
    wizard->txtMonitorPoint->setText(url);
    // By flag string is chosen first, so the check can be seen switching to By size.
    wizard->optFlag[1]->setChecked(true);
    QString caption;
    QString shown;
    {
        // The URL window opens modally inside the click; the closer records its caption and text,
        // then rejects it so the click can return.
        const ModalCloser<FrmURLShow> closer([&](FrmURLShow* urlWindow) {
            caption = urlWindow->windowTitle();
            shown = urlWindow->txtData->toPlainText();
        });
        wizard->Command1->click();
    }
    EXPECT_TRUE(messages.empty());
    // The page "abc" is three bytes.
    EXPECT_EQ(wizard->txtBySize->text(), "3");
    EXPECT_TRUE(wizard->optFlag[0]->isChecked());
    EXPECT_EQ(caption, "URL=" + url);
    EXPECT_EQ(shown, "abc");
    // After the check, the button's caption, the hidden label and the enabled URL box are back as
    // before the fetch.
    EXPECT_EQ(wizard->Command1->text(), "Check URL");
    EXPECT_TRUE(wizard->lbl->isHidden());
    EXPECT_TRUE(wizard->txtMonitorPoint->isEnabled());

    // The cache is still empty, so the drop-down must fetch the list.
    ASSERT_TRUE(State().pagerTypes.isEmpty());
    // The box is empty, so the handler fills it rather than leaving it alone.
    wizard->cmbPagerType_DropDown();
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(wizard->cmbPagerType->count(), 2);
    EXPECT_EQ(wizard->cmbPagerType->itemText(1), "Call by modem");
    // Filling the box chooses nothing.
    EXPECT_EQ(wizard->cmbPagerType->currentIndex(), -1);
    // The fetched list is now cached, so later forms fill their box at load.
    EXPECT_EQ(State().pagerTypes.size(), 2);
}

}  // namespace
}  // namespace watchmere::testing

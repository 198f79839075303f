// The editors refuse the texts an entry cannot keep: a line that ends an entry or the data file
// ("____INFO_END____", "____FILE_END____"), a line break (CR or LF), more than 1023 bytes of UTF-8 in
// the value stored. The rule comes last: a box whose own rule refuses such a text first keeps its
// message. The value checked is the one stored (a flag with its prefix, the mail server inside the
// mode), and only what is written is checked: the pager boxes are not written without a choice of
// notification. A refused text writes nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/common/com_text.h"
#include "console/common/testing/console_fixture.h"
#include "console/common/testing/text_refusals.h"
#include "console/editors/dovecourt_editor.h"
#include "console/editors/editor_test_support.h"
#include "console/editors/gablet_editor.h"
#include "console/editors/inkhorn_editor.h"

namespace watchmere::testing {
namespace {

class UnstorableTextTest : public ConsoleTest {};

// One box of a form: what its texts give. A message of "" is an accepted text; `earlier` is the
// message of the box's own rule, which refuses some texts before the rule for stored texts does.
struct BoxRow {
    const char* label;  // the box as the message names it
    QLineEdit* box;
    std::function<void()> choose;  // makes the box one that is written (a notification choice)
    QString lineBroken;            // a text the box's own rule takes, with a line break in it
    // The box's text whose stored value has `bytes` bytes (the box's own rule takes it).
    std::function<QString(int bytes)> sized;
    QString atEndLine;  // what an end line gives: the rule's refusal, the earlier one, or accepted
    QString atLineBreak;
    QString atTooLong;
};

QString Xs(int count) {
    return QString(count, QLatin1Char('x'));
}

// A box that takes any text of its own: the rule for stored texts alone refuses it.
BoxRow AnyTextRow(const char* label, QLineEdit* box, const std::function<void()>& choose,
                  const QString& lineBroken) {
    return {label, box, choose, lineBroken, Xs, EndLine(label), LineBreak(label), TooLong(label)};
}

// The rows every editor shares.
std::vector<BoxRow> SharedRows(MonitorEditor& f) {
    const auto byMail = [&f] { f.chkByEmail->setChecked(true); };
    const auto byPager = [&f] { f.chkByPager->setChecked(true); };
    const auto none = [] {};
    const auto number = [](const char* value) {
        return [value](int bytes) { return QString(bytes - 2, QLatin1Char(' ')) + value; };
    };
    // The mail mode stores "SMTP://" + the server + ";" + the sender's address.
    const int modeBytes = 8 + static_cast<int>(NotifySenderAddress().toUtf8().size());
    return {
        {"Monitoring Interval", f.txtInterval, none, "20\n", number("20"), "invalid monitor interval",
         LineBreak("Monitoring Interval"), TooLong("Monitoring Interval")},
        {"Time Out", f.txtWaitTime, none, "10\r", number("10"), "invalid Respond waiting time",
         LineBreak("Time Out"), TooLong("Time Out")},
        {"Execute this command no more than", f.txtRetryTimes, none, "6\n", number("06"),
         "invalid retry times", LineBreak("Execute this command no more than"),
         TooLong("Execute this command no more than")},
        {"time(s) when the server keeps failure", f.txtRetrytime, none, "3\n", number("03"),
         "Invalid command launch retry time", LineBreak("time(s) when the server keeps failure"),
         TooLong("time(s) when the server keeps failure")},
        {"Monitor logfile", f.txtLogFile, none, "log/a\nb.log",
         [](int bytes) { return "log/" + Xs(bytes - 4); }, EndLine("Monitor logfile"),
         LineBreak("Monitor logfile"), TooLong("Monitor logfile")},
        {"Email Address", f.txtEmailAddr, byMail, "ops@example.org\nx",
         [](int bytes) { return "ops@example.org" + Xs(bytes - 15); }, "Inavalid email address",
         LineBreak("Email Address"), TooLong("Email Address")},
        AnyTextRow("Subject", f.txtSubject, byMail, "web\r\ndown"),
        // Inside the mode, an end line is no line of its own.
        {"Smtp Server", f.txtSmtpServer, byMail, "mail\nhost",
         [=](int bytes) { return Xs(bytes - modeBytes); }, "", LineBreak("Smtp Server"),
         TooLong("Smtp Server")},
        {"Pager&Phone Number", f.txtPagerNumber, byPager, "12345678\n",
         [](int bytes) { return "12345678" + Xs(bytes - 8); }, "invalid pager number",
         LineBreak("Pager&Phone Number"), TooLong("Pager&Phone Number")},
        AnyTextRow("Short Message", f.txtPagerMsg, byPager, "server\ndown"),
        // Without a choice of notification the pager boxes are not written.
        {"Short Message", f.txtPagerMsg, none, "server\ndown", Xs, "", "", ""},
        // A command must name a file that is there: that rule comes first.
        {"Command to execute when server fails", f.txtLaunchCmd, none, "fix.sh\n",
         [](int bytes) { return Xs(bytes); }, "invalid launch command file", "invalid launch command file",
         "invalid launch command file"},
    };
}

// Runs every row: both end lines, the line-broken text, the longest text an entry keeps and one
// byte more.
void ExpectRows(MonitorEditor& form, const std::function<void()>& fillValid, const std::vector<BoxRow>& rows,
                std::vector<MessageRecord>& messages) {
    std::vector<RuleCase> cases;
    for (const BoxRow& row : rows) {
        const std::string what = std::string(row.label) + " (" + row.box->objectName().toStdString() + ")";
        const auto typed = [row](const QString& text) {
            return [row, text] {
                row.choose();
                row.box->setText(text);
            };
        };
        // A box whose own rule refuses the longest text refuses the one byte longer too.
        const bool keepsLongest = row.atTooLong.isEmpty() || row.atTooLong.startsWith("The text of");
        cases.push_back({what + ": INFO end line", typed(kInfoEnd), row.atEndLine});
        cases.push_back({what + ": FILE end line", typed(kFileEnd), row.atEndLine});
        cases.push_back({what + ": line break", typed(row.lineBroken), row.atLineBreak});
        cases.push_back(
            {what + ": 1023 bytes", typed(row.sized(1023)), keepsLongest ? QString() : row.atTooLong});
        cases.push_back({what + ": 1024 bytes", typed(row.sized(1024)), row.atTooLong});
    }
    ExpectRules(form, fillValid, cases, messages);
}

// Each editor: the rows all three share, then the boxes of its own.
TEST_F(UnstorableTextTest, EachEditorRefusesTextsAnEntryCannotKeep) {
    GabletEditor web;
    InkhornEditor pop;
    DovecourtEditor smtp;
    const auto none = [] {};
    const struct {
        MonitorEditor& form;
        std::function<void()> fillOwn;  // valid texts in the form's own boxes
        std::vector<BoxRow> own;
    } editors[] = {
        {web,
         [&] {
             web.txtMonitorPoint->setText("http://www.example.com/");
             web.optFlag[1]->setChecked(true);
             web.txtBySize->setText("Welcome");
         },
         {{"Monitoring point", web.txtMonitorPoint, none, "http://www.example.com/\n",
           [](int bytes) { return "http://www.example.com/" + Xs(bytes - 23); }, "Invalid monitor point",
           LineBreak("Monitoring point"), TooLong("Monitoring point")},
          // The flag is stored with its prefix ("STR:"): an end line in the box is no line of its own.
          {"Successful Flag", web.txtBySize, none, "Wel\ncome", [](int bytes) { return Xs(bytes - 4); }, "",
           LineBreak("Successful Flag"), TooLong("Successful Flag")}}},
        {pop,
         [&] {
             pop.txtMonitorPoint->setText("pop.example.org");
             pop.txtPop3Account->setText("watcher");
             pop.txtPop3Password->setText("secret");
         },
         {AnyTextRow("Pop3 Server Address", pop.txtMonitorPoint, none, "pop\nexample"),
          AnyTextRow("Pop3 Account", pop.txtPop3Account, none, "watch\ner"),
          AnyTextRow("Pop3 Password", pop.txtPop3Password, none, "sec\rret")}},
        {smtp,
         [&] {
             smtp.txtMonitorPoint->setText("smtp.example.org");
             smtp.txtSmtpFrom->setText("probe@example.org");
             smtp.txtSmtpTo->setText("postmaster@example.org");
         },
         {AnyTextRow("Smtp Server Address", smtp.txtMonitorPoint, none, "smtp\r.example.org"),
          {"From Account", smtp.txtSmtpFrom, none, "probe@example.org\n",
           [](int bytes) { return "probe@example.org" + Xs(bytes - 17); }, "Invalid smtp from account",
           LineBreak("From Account"), TooLong("From Account")},
          {"To Account", smtp.txtSmtpTo, none, "postmaster@example.org\n",
           [](int bytes) { return "postmaster@example.org" + Xs(bytes - 22); }, "Invalid smtp TO account",
           LineBreak("To Account"), TooLong("To Account")}}},
    };
    for (const auto& editor : editors) {
        SCOPED_TRACE(editor.form.objectName().toStdString());
        std::vector<BoxRow> rows = SharedRows(editor.form);
        rows.insert(rows.end(), editor.own.begin(), editor.own.end());
        const auto fillValid = [&editor] {
            FillValidSharedBoxes(editor.form);
            editor.fillOwn();
        };
        ExpectRows(editor.form, fillValid, rows, messages);
    }
}

// Bytes, not characters, count; the rules of the boxes come first; the first refused text in the
// order of the items stored is named.
TEST_F(UnstorableTextTest, TheRuleCountsBytesComesLastAndNamesTheFirstBox) {
    InkhornEditor form;
    auto& f = form;
    const auto fillValid = [&f] {
        FillValidSharedBoxes(f);
        f.txtMonitorPoint->setText("pop.example.org");
        f.txtPop3Account->setText("watcher");
    };
    const QString wide = QString::fromUtf8("\xE7\x9B\xA3");        // 3 bytes
    const QString beyond = QString::fromUtf8("\xF0\x9F\x98\x80");  // 4 bytes, two UTF-16 units
    const std::vector<RuleCase> cases = {
        {"341 three-byte characters", [&] { f.txtPop3Account->setText(wide.repeated(341)); }, ""},
        {"342 three-byte characters", [&] { f.txtPop3Account->setText(wide.repeated(342)); },
         TooLong("Pop3 Account")},
        {"255 four-byte characters and 3 bytes",
         [&] { f.txtPop3Account->setText(beyond.repeated(255) + "abc"); }, ""},
        {"256 four-byte characters", [&] { f.txtPop3Account->setText(beyond.repeated(256)); },
         TooLong("Pop3 Account")},
        {"an unpaired surrogate", [&] { f.txtPop3Account->setText(QString(QChar(0xD83D))); },
         Refusal("Pop3 Account", "is not Unicode text (an unpaired surrogate)")},
        {"the end line among other text", [&] { f.txtPop3Account->setText(" " + kInfoEnd); }, ""},
        {"the box's own rule first",
         [&] {
             f.txtPop3Account->setText(kInfoEnd);
             f.txtInterval->setText("x");
         },
         "invalid monitor interval"},
        {"the first item stored is named",
         [&] {
             f.txtLogFile->setText(kFileEnd);
             f.txtPop3Account->setText(kInfoEnd);
         },
         EndLine("Pop3 Account")},
    };
    ExpectRules(form, fillValid, cases, messages);
}

// Apply and Test Monitor with a refused text write nothing and store no data file.
TEST_F(UnstorableTextTest, ARefusedTextWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(ConnectState());
    const kaldera::com::ComPtr<IUser> entry = AddEntry("Inkhorn Of mail");
    ASSERT_TRUE(entry);
    for (const auto& [item, value] :
         {std::pair{"Monitor_Parameter", "pop.example.org"}, {"MonitorExt_PopAccount", "watcher"}}) {
        ASSERT_EQ(PutInfoText(entry.get(), item, value), S_OK);
    }
    InkhornEditor form;
    form.RefreshData();
    form.txtInterval->setText("45");
    form.txtPop3Password->setText(kFileEnd);
    for (QPushButton* button : {form.cmdApply, form.cmdTest}) {
        SCOPED_TRACE(button->objectName().toStdString());
        messages.clear();
        button->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, EndLine("Pop3 Password"));
        EXPECT_EQ(InfoText(entry.get(), "Monitor_InterVal (s)"), "20");
        EXPECT_NE(InfoText(entry.get(), "MonitorExt_PopPass"), kFileEnd);
        EXPECT_TRUE(form.cmdApply->isEnabled());
        EXPECT_FALSE(QFile::exists(AppPath("Tallowin.dat")));
    }
}

}  // namespace
}  // namespace watchmere::testing

// The shared steps of RefreshData and SaveData: between the current entry's items and the boxes.
#include <QCheckBox>
#include <QLineEdit>

#include "console/common/com_text.h"
#include "console/common/console_state.h"
#include "console/common/numeric_text.h"
#include "console/common/pager_type_list.h"
#include "console/editors/monitor_editor.h"

namespace watchmere {

namespace {

// The entry's item names, read and written as text. kFailTimes feeds txtRetrytime (the command
// retry time), while kMaxFailTimes feeds txtRetryTimes. kNotifyPager and kNotifyMsg hold the pager
// numbers and message, or the e-mail address and subject, depending on the mode.
const QString kInterval = QStringLiteral("Monitor_InterVal (s)");
const QString kTimeout = QStringLiteral("Monitor_Timeout (s)");
const QString kMaxFailTimes = QStringLiteral("Monitor_MaxFailTimes");
const QString kFailTimes = QStringLiteral("Monitor_FailTimes");
const QString kNotifyMode = QStringLiteral("Monitor_Notify Mode");
const QString kNotifyPager = QStringLiteral("Monitor_Notify Pager");
const QString kNotifyMsg = QStringLiteral("Monitor_Notify Msg");
const QString kCommand = QStringLiteral("Monitor_Command");
const QString kCommandSucc = QStringLiteral("Monitor_Command_Succ");
const QString kLogFile = QStringLiteral("Monitor_LogFile");
const QString kMailScheme = QStringLiteral("SMTP://");
const QString kTelephoneScheme = QStringLiteral("TEL://");

// The pager type number inside an upper-cased gateway mode: the number just behind "MODE=", cut at the
// next "&". The text is taken from 5 characters past "MODE" (from the fifth character when the mode
// holds no "MODE").
double PagerTypeNumber(const QString& mode) {
    // Positions are 1-based. For "...&MODE=3&MSG=%S", mid starts just past "=", giving "3&MSG=%S";
    // "&" is at position 2, so left(1) keeps "3".
    QString rest = mode.mid(Position(mode, QStringLiteral("MODE")) + 4);
    const int ampersand = Position(rest, QStringLiteral("&"));
    if (ampersand > 0) {
        rest = rest.left(ampersand - 1);
    }
    return NumericValue(rest);
}

// The list entry that a stored type number names: none (-1) for a number the list does not hold. The
// number is compared before it is converted, so that a stored number of any size is safe.
int PagerTypeIndex(double number, int count) {
    // A count of 4 gives 3 for 3.0 and -1 for 4.0; 2.5 truncates to 2, and NaN fails the first
    // comparison and gives -1.
    return number >= 0 && number < count ? static_cast<int>(number) : -1;
}

}  // namespace

QString MonitorEditor::Item(const QString& name) {
    return InfoText(State().currentEntry.get(), name);
}

// A failure only sets the flag, and later writes still run; cmdApply_Click clears the flag before
// SaveData and checks it afterwards.
void MonitorEditor::Put(const QString& name, const QString& value) {
    if (FAILED(PutInfoText(State().currentEntry.get(), name, value))) {
        writeFailed_ = true;
    }
}

void MonitorEditor::LoadMonitorPoint() {
    txtMonitorPoint->setText(Item(QStringLiteral("Monitor_Parameter")));
}

void MonitorEditor::LoadTimings() {
    txtInterval->setText(Item(kInterval));
    txtWaitTime->setText(Item(kTimeout));
    txtRetryTimes->setText(Item(kMaxFailTimes));
}

void MonitorEditor::LoadNotifyMode() {
    // Upper-casing makes the prefix tests case-insensitive, so the server name also reaches
    // txtSmtpServer in upper case.
    const QString mode = Item(kNotifyMode).toUpper();
    if (mode.startsWith(PagerGatewayUrl().toUpper())) {
        chkByPager->setChecked(true);
        chkInetCall->setChecked(true);
        cmbPagerType->setCurrentIndex(PagerTypeIndex(PagerTypeNumber(mode), cmbPagerType->count()));
    } else if (mode.startsWith(kMailScheme)) {
        chkByEmail->setChecked(true);
        const int separator = Position(mode, QStringLiteral(";"));
        txtSmtpServer->setText(
            separator > 0 ? mode.mid(kMailScheme.size(), separator - 1 - kMailScheme.size()) : QString());
        // The address and subject come from the same items that LoadPagerItems puts into the pager
        // boxes.
        txtEmailAddr->setText(Item(kNotifyPager));
        txtSubject->setText(Item(kNotifyMsg));
    } else if (mode.startsWith(kTelephoneScheme)) {
        // A telephone mode means pager without an internet call; the pager type list is left as it
        // is.
        chkInetCall->setChecked(false);
        chkByPager->setChecked(true);
    } else {
        chkByPager->setChecked(false);
        chkByEmail->setChecked(false);
    }
}

// The handlers are called directly because setChecked emits no change when the box already had
// that state.
void MonitorEditor::RunNotifyHandlers() {
    chkByPager_Click();
    chkByEmail_Click();
    chkInetCall_Click();
}

void MonitorEditor::LoadPagerItems() {
    txtPagerNumber->setText(Item(kNotifyPager));
    txtPagerMsg->setText(Item(kNotifyMsg));
}

void MonitorEditor::LoadLaunchCmd() {
    // The stored copy lets CheckLaunchCmd pass a command the user left untouched.
    storedLaunchCmd_ = Item(kCommand);
    txtLaunchCmd->setText(storedLaunchCmd_);
}

void MonitorEditor::LoadCommandItems() {
    txtRetrytime->setText(Item(kFailTimes));
    storedLaunchUpCmd_ = Item(kCommandSucc);
    txtLaunchUpCmd->setText(storedLaunchUpCmd_);
    txtLogFile->setText(Item(kLogFile));
}

// For interval "1", the box becomes "2". For interval "30" with time-out "45", the time-out
// becomes "29".
void MonitorEditor::CorrectTimings() {
    if (NumericValue(txtInterval->text()) < 2) {
        txtInterval->setText(QStringLiteral("2"));
    }
    const double interval = NumericValue(txtInterval->text());
    if (NumericValue(txtWaitTime->text()) > interval) {
        const double timeout = interval - 1;
        txtWaitTime->setText(timeout < 1 ? QStringLiteral("1") : NumberText(timeout));
    }
}

ItemText MonitorEditor::MonitorPointWrite(const QString& box) const {
    // The third value is the caption of the field the text came from.
    return {QStringLiteral("Monitor_Parameter"), txtMonitorPoint->text(), box};
}

ItemTexts MonitorEditor::TimingWrites() const {
    return {{kInterval, txtInterval->text(), QStringLiteral("Monitoring Interval")},
            {kTimeout, txtWaitTime->text(), QStringLiteral("Time Out")},
            {kMaxFailTimes, txtRetryTimes->text(), QStringLiteral("Execute this command no more than")}};
}

// The mode is written only when the user changed the notification choice; with notification by
// pager through the internet with no type chosen it is left as stored even then.
ItemTexts MonitorEditor::NotificationWrites() const {
    // Pager and message items are written whenever pager or e-mail is chosen; only the mode
    // depends on notificationChanged_.
    ItemTexts writes;
    const auto mode = [&](const QString& text, const char* box) {
        if (notificationChanged_) {
            writes.push_back({kNotifyMode, text, QString::fromLatin1(box)});
        }
    };
    if (chkByPager->isChecked()) {
        if (!chkInetCall->isChecked()) {
            mode(kTelephoneScheme, "By Pager&Phone");
        } else if (cmbPagerType->currentIndex() >= 0) {
            // With type index 2 this writes PagerGatewayUrl() followed by
            // "cmd=11&mode=2&msg=%s&num=%s", which LoadNotifyMode reads back as index 2 through
            // PagerTypeNumber.
            mode(PagerGatewayUrl() + QStringLiteral("cmd=11&mode=") +
                     QString::number(cmbPagerType->currentIndex()) + QStringLiteral("&msg=%s&num=%s"),
                 "Use internet call");
        }
        writes.push_back({kNotifyPager, txtPagerNumber->text(), QStringLiteral("Pager&Phone Number")});
        writes.push_back({kNotifyMsg, txtPagerMsg->text(), QStringLiteral("Short Message")});
    } else if (chkByEmail->isChecked()) {
        mode(kMailScheme + txtSmtpServer->text() + QLatin1Char(';') + NotifySenderAddress(), "Smtp Server");
        writes.push_back({kNotifyPager, txtEmailAddr->text(), QStringLiteral("Email Address")});
        writes.push_back({kNotifyMsg, txtSubject->text(), QStringLiteral("Subject")});
    } else {
        // When neither box is checked, only an empty mode is written, and the pager and message
        // items stay as stored.
        mode(QString(), "By Email");
    }
    return writes;
}

ItemText MonitorEditor::LaunchCmdWrite(const QString& command) const {
    return {kCommand, command, QStringLiteral("Command to execute when server fails")};
}

ItemTexts MonitorEditor::CommandItemWrites() const {
    return {{kFailTimes, txtRetrytime->text(), QStringLiteral("time(s) when the server keeps failure")},
            {kCommandSucc, txtLaunchUpCmd->text(), QStringLiteral("Command to execute when server restarts")},
            {kLogFile, txtLogFile->text(), QStringLiteral("Monitor logfile")}};
}

void MonitorEditor::SaveData() {
    // The correction runs first, so Writes() reads the corrected box texts. A failing Put does not
    // stop the loop.
    CorrectTimings();
    for (const ItemText& write : Writes()) {
        Put(write.item, write.text);
    }
}

}  // namespace watchmere

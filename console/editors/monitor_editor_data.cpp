// The shared steps of RefreshData and SaveData: between the current entry's items and the boxes.
#include <QCheckBox>
#include <QLineEdit>

#include "console/common/com_text.h"
#include "console/common/console_state.h"
#include "console/common/pager_type_list.h"
#include "console/editors/monitor_editor.h"
#include "console/common/numeric_text.h"

namespace watchmere {

namespace {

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
    return number >= 0 && number < count ? static_cast<int>(number) : -1;
}

}  // namespace

QString MonitorEditor::Item(const QString& name) {
    return InfoText(State().currentEntry.get(), name);
}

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
        txtEmailAddr->setText(Item(kNotifyPager));
        txtSubject->setText(Item(kNotifyMsg));
    } else if (mode.startsWith(kTelephoneScheme)) {
        chkInetCall->setChecked(false);
        chkByPager->setChecked(true);
    } else {
        chkByPager->setChecked(false);
        chkByEmail->setChecked(false);
    }
}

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
    storedLaunchCmd_ = Item(kCommand);
    txtLaunchCmd->setText(storedLaunchCmd_);
}

void MonitorEditor::LoadCommandItems() {
    txtRetrytime->setText(Item(kFailTimes));
    storedLaunchUpCmd_ = Item(kCommandSucc);
    txtLaunchUpCmd->setText(storedLaunchUpCmd_);
    txtLogFile->setText(Item(kLogFile));
}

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

void MonitorEditor::SaveMonitorPoint() {
    Put(QStringLiteral("Monitor_Parameter"), txtMonitorPoint->text());
}

void MonitorEditor::SaveTimings() {
    Put(kInterval, txtInterval->text());
    Put(kTimeout, txtWaitTime->text());
    Put(kMaxFailTimes, txtRetryTimes->text());
}

void MonitorEditor::SaveNotification() {
    if (chkByPager->isChecked()) {
        if (!chkInetCall->isChecked()) {
            Put(kNotifyMode, kTelephoneScheme);
        } else if (cmbPagerType->currentIndex() >= 0) {
            Put(kNotifyMode, PagerGatewayUrl() + QStringLiteral("cmd=11&mode=") +
                                 QString::number(cmbPagerType->currentIndex()) +
                                 QStringLiteral("&msg=%s&num=%s"));
        }
        Put(kNotifyPager, txtPagerNumber->text());
        Put(kNotifyMsg, txtPagerMsg->text());
    } else if (chkByEmail->isChecked()) {
        Put(kNotifyMode, kMailScheme + txtSmtpServer->text() + QLatin1Char(';') + NotifySenderAddress());
        Put(kNotifyPager, txtEmailAddr->text());
        Put(kNotifyMsg, txtSubject->text());
    } else {
        Put(kNotifyMode, QString());
    }
}

void MonitorEditor::SaveLaunchCmd(const QString& command) {
    Put(kCommand, command);
}

void MonitorEditor::SaveCommandItems() {
    Put(kFailTimes, txtRetrytime->text());
    Put(kCommandSucc, txtLaunchUpCmd->text());
    Put(kLogFile, txtLogFile->text());
}

}  // namespace watchmere

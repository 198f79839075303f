/*
 * The SMTP monitor's property editor, built on ServerEditor from a fixed text table that adds two
 * account boxes. RefreshData runs the shared loaders in a fixed order and disables Apply at the
 * end. Validate joins the checks with &&, so the first one that refuses stops the rest and leaves
 * one message. An event filter on the server box turns its focus loss into the receiver default.
 */
#include "console/editors/dovecourt_editor.h"

#include <QEvent>
#include <QLineEdit>

#include "console/common/numeric_text.h"

namespace watchmere {

namespace {

// The form's name, the server and timing labels, and the two extra boxes, each given as object
// name, stored item, label and hint; the constructor's ExtraBox(0) and ExtraBox(1) follow this
// order.
const ServerEditorText kText{
    "FrmDovecourt",
    "Smtp Server Address",
    "URL or IP address of the target srever to to monitored",
    {{{"txtSmtpFrom", "MonitorExt_From", "From Account", "(Any valid email account)"},
      {"txtSmtpTo", "MonitorExt_To", "To Account", "(full email account, must be served by the STMP)"}}},
    "Time interval between checks",
    "Elapsed time taken to check the smtp server before Vantor reports an error",
};

}  // namespace

DovecourtEditor::DovecourtEditor(QWidget* parent) : ServerEditor(kText, parent) {
    txtSmtpFrom = ExtraBox(0);
    txtSmtpTo = ExtraBox(1);
    // Only the server box is watched; eventFilter passes every event on to ServerEditor
    // afterwards.
    txtMonitorPoint->installEventFilter(this);
}

void DovecourtEditor::RefreshData() {
    LoadMonitorPoint();
    LoadExtraItems();
    LoadTimings();
    LoadNotifyMode();
    RunNotifyHandlers();
    LoadPagerItems();
    LoadLaunchCmd();
    LoadCommandItems();
    cmbPagerType_Change();
    // Last, because the loaders set box texts and each box change enables Apply.
    DisableApply();
}

bool DovecourtEditor::Validate() {
    return CheckServer(QStringLiteral("Invalid smtp server name")) && CheckAccounts() && CheckEmail() &&
           CheckInterval() && CheckWaitTime() && CheckRetryTimes() && CheckLogFile() && CheckPagerNumber() &&
           CheckLaunchCmd() && CheckLaunchUpCmd() && CheckRetrytime() && CheckTexts();
}

bool DovecourtEditor::CheckAccounts() {
    const QString from = txtSmtpFrom->text();
    // The sender is refused when it is blank after trimming or when Position finds "@" below 2.
    if (from.trimmed().isEmpty() || Position(from, QStringLiteral("@")) < 2) {
        return Refuse(QStringLiteral("Invalid smtp from account"));
    }
    const QString to = txtSmtpTo->text();
    if (to.trimmed().isEmpty()) {
        return Refuse(QStringLiteral("Invalid smtp To title"));
    }
    return Position(to, QStringLiteral("@")) >= 2 || Refuse(QStringLiteral("Invalid smtp TO account"));
}

void DovecourtEditor::txtMonitorPoint_LostFocus() {
    // Only an empty receiver gets the default; a typed one is kept.
    if (txtSmtpTo->text().isEmpty()) {
        txtSmtpTo->setText(QLatin1Char('@') + txtMonitorPoint->text());
    }
}

bool DovecourtEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtMonitorPoint && event->type() == QEvent::FocusOut) {
        txtMonitorPoint_LostFocus();
    }
    // The base filter still sees the focus-out, so the server box is not starved of it.
    return ServerEditor::eventFilter(watched, event);
}

}  // namespace watchmere

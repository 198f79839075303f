/*
 * Sets up the POP3 monitor's property form by handing ServerEditor a text table with the form
 * name, the server caption, the account and password entries and the timing hints, then keeping
 * the two extra boxes it builds. RefreshData loads each section into the controls and clears the
 * Apply state last. Validate runs the checks in turn and stops at the first that fails.
 */
#include "console/editors/inkhorn_editor.h"

#include <QLineEdit>

namespace watchmere {

namespace {

const ServerEditorText kText{
    "FrmInkhorn",
    "Pop3 Server Address",
    "URL or IP address of the target server to be monitored",
    {{{"txtPop3Account", "MonitorExt_PopAccount", "Pop3 Account",
       "(this account must have ONE email at least)"},
      {"txtPop3Password", "MonitorExt_PopPass", "Pop3 Password", nullptr}}},
    "The interval betwwen checks",
    "Elapse time taken to check the web page or file before Vantor reports an error",
};

}  // namespace

InkhornEditor::InkhornEditor(QWidget* parent) : ServerEditor(kText, parent) {
    txtPop3Account = ExtraBox(0);
    txtPop3Password = ExtraBox(1);
    txtPop3Password->setEchoMode(QLineEdit::Password);
    // Each character shows as "*" (the style's own mask character may differ).
    txtPop3Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    txtPop3Password->setToolTip(QStringLiteral("password of the test account"));
}

void InkhornEditor::RefreshData() {
    LoadMonitorPoint();
    LoadExtraItems();
    LoadTimings();
    LoadNotifyMode();
    LoadPagerItems();
    LoadLaunchCmd();
    LoadCommandItems();
    RunNotifyHandlers();
    cmbPagerType_Change();
    // This comes last on purpose: the loads and cmbPagerType_Change enable Apply and mark the
    // notification changed, and this call clears both.
    DisableApply();
}

bool InkhornEditor::Validate() {
    // An account that is blank or only spaces fails right after the server check, and the result
    // is then whatever Refuse returns.
    return CheckServer(QStringLiteral("Invalid monitor point")) &&
           (!txtPop3Account->text().trimmed().isEmpty() || Refuse(QStringLiteral("Invalid Pop3 Account"))) &&
           CheckInterval() && CheckWaitTime() && CheckEmail() && CheckRetryTimes() && CheckLogFile() &&
           CheckPagerNumber() && CheckLaunchCmd() && CheckLaunchUpCmd() && CheckRetrytime() && CheckTexts();
}

}  // namespace watchmere

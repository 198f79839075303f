// The validation rules that the editors share. Each form runs them in its own order; the first that
// fails shows its message and ends the validation. Positions are 1-based, an absent character has
// position 0.
#include <QCheckBox>
#include <QLineEdit>

#include "console/common/command_file.h"
#include "console/common/message_box.h"
#include "console/common/numeric_text.h"
#include "console/common/stored_text.h"
#include "console/editors/monitor_editor.h"

namespace watchmere {

bool MonitorEditor::Refuse(const QString& message) {
    (void)MsgBox(this, message, MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Error"));
    return false;
}

bool MonitorEditor::CheckInterval() {
    return IsNonNegativeNumber(txtInterval->text()) || Refuse(QStringLiteral("invalid monitor interval"));
}

bool MonitorEditor::CheckWaitTime() {
    return IsNonNegativeNumber(txtWaitTime->text()) || Refuse(QStringLiteral("invalid Respond waiting time"));
}

bool MonitorEditor::CheckRetryTimes() {
    return IsNonNegativeNumber(txtRetryTimes->text()) || Refuse(QStringLiteral("invalid retry times"));
}

bool MonitorEditor::CheckRetrytime() {
    return IsNonNegativeNumber(txtRetrytime->text()) ||
           Refuse(QStringLiteral("Invalid command launch retry time"));
}

// Refused only when both hold: the trimmed name is shorter than 3 characters and its second
// character is not ":".
bool MonitorEditor::CheckLogFile() {
    const QString name = txtLogFile->text();
    const bool tooShort = name.trimmed().size() < 3 && name.mid(1, 1) != QLatin1String(":");
    return !tooShort || Refuse(QStringLiteral("Invalid logfile name"));
}

// Only for notification by e-mail; the address box is trimmed on screen first.
bool MonitorEditor::CheckEmail() {
    if (!chkByEmail->isChecked()) {
        return true;
    }
    txtEmailAddr->setText(txtEmailAddr->text().trimmed());
    const QString address = txtEmailAddr->text();
    if (Position(address, QStringLiteral("@")) < 2 || Position(address, QStringLiteral(".")) < 4) {
        return Refuse(QStringLiteral("Inavalid email address"));
    }
    return !txtSmtpServer->text().trimmed().isEmpty() || Refuse(QStringLiteral("Invalid SMTP server name"));
}

// A number below 6 is refused whatever the notification choice. A text that is not one number (an
// empty box, the e-mail address list that RefreshData also shows here, a list of pager numbers) is
// compared only when notification by pager is chosen: then the number it starts with must be 6 or
// more, so a list or dial string of numbers passes and a text or an empty box is refused.
bool MonitorEditor::CheckPagerNumber() {
    const QString number = txtPagerNumber->text().trimmed();
    const bool refused =
        IsNumber(number) ? number.toDouble() < 6 : chkByPager->isChecked() && NumericValue(number) < 6;
    return !refused || Refuse(QStringLiteral("invalid pager number"));
}

// A command is checked as the command start reads it: the file it runs must be there, found in the
// program folder when it is named without a folder; its arguments are no part of that name. A box that
// still holds the stored command, untouched by the user, is not checked: what the service holds (a
// default, a script removed since) must not keep the user from applying other fields.
bool MonitorEditor::CheckCommand(const QLineEdit* box, const QString& stored, const QString& message) {
    const QString command = box->text();
    if (command.trimmed().isEmpty() || command == stored) {
        return true;
    }
    return CommandFileExists(command) || Refuse(message);
}

bool MonitorEditor::CheckLaunchCmd() {
    return CheckCommand(txtLaunchCmd, storedLaunchCmd_, QStringLiteral("invalid launch command file"));
}

bool MonitorEditor::CheckLaunchUpCmd() {
    return CheckCommand(txtLaunchUpCmd, storedLaunchUpCmd_,
                        QStringLiteral("invalid server up launch command file"));
}

// The texts are the ones SaveData would write now; the interval boxes' corrections give plain numbers,
// which an entry always keeps.
bool MonitorEditor::CheckTexts() {
    const std::optional<QString> refusal = FindUnstorableText(Writes());
    return !refusal || Refuse(*refusal);
}

}  // namespace watchmere

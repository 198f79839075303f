// The validation rules that the editors share. Each form runs them in its own order; the first that
// fails shows its message and ends the validation. Positions are 1-based, an absent character has
// position 0.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "console/common/console_state.h"
#include "console/common/message_box.h"
#include "console/editors/monitor_editor.h"
#include "console/editors/numeric_text.h"

namespace watchmere {

namespace {

// A command file is there when the path names a file (not a folder). A name ending in ".exe" also
// matches the same name without the extension: the programs of this build carry none, and the
// service's command start maps the ".exe" names alike (so the default "Hobnail.exe" is found).
bool CommandFileExists(const QString& path) {
    if (QFileInfo(path).isFile()) {
        return true;
    }
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) && QFileInfo(path.chopped(4)).isFile();
}

}  // namespace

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

// The failure command is looked up in the application folder when it names no folder (holds no "/"),
// else as typed.
bool MonitorEditor::CheckLaunchCmd() {
    const QString command = txtLaunchCmd->text();
    if (command.trimmed().isEmpty()) {
        return true;
    }
    const QString path = command.contains(QLatin1Char('/')) ? command : AppPath(command);
    return CommandFileExists(path) || Refuse(QStringLiteral("invalid launch command file"));
}

// The server-up command is looked up below the application folder unless it is an absolute path.
bool MonitorEditor::CheckLaunchUpCmd() {
    const QString command = txtLaunchUpCmd->text();
    if (command.trimmed().isEmpty()) {
        return true;
    }
    const QString path = QDir::isAbsolutePath(command) ? command : AppPath(command);
    return CommandFileExists(path) || Refuse(QStringLiteral("invalid server up launch command file"));
}

}  // namespace watchmere

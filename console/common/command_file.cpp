#include "console/common/command_file.h"

#include <QFile>
#include <QFileInfo>

#include "console/common/console_state.h"
#include "notify/command_line.h"

namespace watchmere {

bool CommandFileExists(const QString& command) {
    const std::vector<std::string> argv = kaldera::notify::CommandArgv(
        QFile::encodeName(command).toStdString(), QFile::encodeName(AppFolder()).toStdString());
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(kaldera::notify::CommandFile(argv))));
    // A script is read by the shell; a program must carry an execute bit, which is all the service's
    // account (root) needs to start it.
    constexpr QFile::Permissions kExecute = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return file.isFile() && (kaldera::notify::RunsScript(argv) || file.permissions().testAnyFlags(kExecute));
}

}  // namespace watchmere

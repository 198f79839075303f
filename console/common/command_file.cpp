#include "console/common/command_file.h"

#include <QFile>
#include <QFileInfo>

#include "console/common/console_state.h"
#include "notify/command_line.h"

namespace watchmere {

bool CommandFileExists(const QString& command) {
    const std::vector<std::string> argv = kaldera::notify::CommandArgv(
        QFile::encodeName(command).toStdString(), QFile::encodeName(AppFolder()).toStdString());
    const std::string& file = kaldera::notify::CommandFile(argv);
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(file))).isFile();
}

}  // namespace watchmere

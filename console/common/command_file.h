// Whether a recovery or success command of a monitor entry names a file that is there, read as the
// command start reads it: the program split from its arguments, a program named without a folder
// taken from the program folder. The console, the service's libraries and the restart utility are
// installed into one folder, so that is the console's application folder.
#pragma once

#include <QString>

namespace watchmere {

// True when the file that starting `command` runs (the script of a ".bat" or ".cmd" command, else
// the program) is a file, a program one with an execute bit. The arguments are no part of the file
// name: "fix.cmd now" needs fix.cmd.
bool CommandFileExists(const QString& command);

}  // namespace watchmere

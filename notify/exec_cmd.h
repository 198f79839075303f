// Command start: a recovery or success command of a monitor entry started as a separate process,
// without waiting for it.
//
// The command is read as command_line.h tells (program and arguments, relative program names from the
// folder of libCarrack.so); the caller's text is not changed. ".bat" and ".cmd" scripts run only when
// the script is a regular file this process can read: a missing, unreadable or differently cased one
// fails like a missing program (-1), not as a started shell. The child inherits no descriptor but 0-2
// and is reaped when it ends.
#pragma once

#include "notify/command_line.h"

namespace kaldera::notify {

// ExecCmd: the child's pid, or -1 for a null command, a program that could not be started or a
// script that cannot be read.
int ExecCmd(const char* commandLine);

}  // namespace kaldera::notify

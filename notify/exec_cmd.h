// Command start: a recovery or success command of a monitor entry started as a separate process,
// without waiting for it.
//
// The command text is "program arguments". The program ends after the first ".exe" in the text (else
// the first ".bat", ".com", ".cmd", in that order of preference; looked for without regard to case);
// with none of them the whole text is the program. The program and arguments are started as given (the
// caller's text is not changed). A program without '/', '\' or ':' is taken from the folder of
// libCarrack.so ('\' counts as '/'). "X.exe" starts "X" when only that exists; ".bat" and ".cmd" files
// run as "/bin/sh -- <script>", and only when the script is a regular file this process can read: a
// missing, unreadable or differently cased one fails like a missing program (-1), not as a started
// shell. The arguments become argv by the Windows command-line rules (blanks separate,
// double quotes group, backslashes escape only quotes); no shell ever sees them. The child inherits no
// descriptor but 0-2 and is reaped when it ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kaldera::notify {

struct CommandSplit {
    std::string program;
    std::string arguments;
};

// The split of a command text (program as written, leading and trailing blanks removed).
CommandSplit SplitCommand(std::string_view command);

// argv elements of an argument text, by the Windows C runtime's rules.
std::vector<std::string> SplitArguments(std::string_view arguments);

// The program and argument vector that ExecCmd starts for `command` (argv[0] included), with
// `libraryFolder` standing for the library's folder.
std::vector<std::string> CommandArgv(std::string_view command, const std::string& libraryFolder);

// ExecCmd: the child's pid, or -1 for a null command, a program that could not be started or a
// script that cannot be read.
int ExecCmd(const char* commandLine);

}  // namespace kaldera::notify

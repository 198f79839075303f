// How a recovery or success command of a monitor entry becomes a program and its arguments: the one
// reading that the command start (ExecCmd) and the console's check of a typed command share.
//
// The command text is "program arguments". The program ends after the first ".exe" in the text (else
// the first ".bat", ".com", ".cmd", in that order of preference; looked for without regard to case);
// with none of them the whole text is the program. A program without '/', '\' or ':' is taken from
// the given folder ('\' counts as '/'); one with them is used as written (relative to the current
// folder). "X.exe" names "X" when only that exists; ".bat" and ".cmd" files run as
// "/bin/sh -- <script>". The arguments become argv by the Windows command-line rules (blanks
// separate, double quotes group, backslashes escape only quotes); no shell ever sees them.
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

// The program and argument vector that starting `command` runs (argv[0] included), with `folder`
// standing for the folder that relative program names come from.
std::vector<std::string> CommandArgv(std::string_view command, const std::string& folder);

// True when `argv` (from CommandArgv) runs a ".bat" or ".cmd" script through the shell.
bool RunsScript(const std::vector<std::string>& argv);

// The file that must be there for `argv` (from CommandArgv) to start: the script that the shell
// reads, or the program itself.
const std::string& CommandFile(const std::vector<std::string>& argv);

}  // namespace kaldera::notify

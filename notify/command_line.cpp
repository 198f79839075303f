/*
 * Turns a Windows-style command line into an argv list for exec. SplitCommand cuts the text after
 * the program's extension, and CommandArgv places a bare program name in a folder, drops a ".exe"
 * that only the extensionless file lacks, and puts ".bat" and ".cmd" scripts behind the shell. The
 * arguments are then appended as split by SplitArguments' quote and backslash rules. RunsScript
 * and CommandFile read back from such an argv which file it runs.
 */
#include "notify/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace kaldera::notify {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The shell that runs ".bat" and ".cmd" files, and the end of its options: a script path that begins
// with "-" or "+" is then read as the file to run, never as an option.
constexpr const char* kShell = "/bin/sh";
constexpr const char* kEndOfOptions = "--";

}  // namespace

// The extensions are tried in list order over the whole text, so a ".exe" anywhere wins over an
// earlier ".bat"; the cut keeps the original case. Example: "Tool.EXE -a b" gives program
// "Tool.EXE" and arguments " -a b". Without any extension the whole text is the program, and the
// single-blank arguments split into nothing.
CommandSplit SplitCommand(std::string_view command) {
    const std::string lower = Lower(command);
    CommandSplit split;
    size_t at = std::string::npos;
    for (const char* extension : {".exe", ".bat", ".com", ".cmd"}) {
        at = lower.find(extension);
        if (at != std::string::npos) {
            break;
        }
    }
    if (at != std::string::npos) {
        const size_t end = at + 4;
        split.program.assign(command.data(), end);
        split.arguments.assign(command.data() + end, command.size() - end);
    } else {
        split.program = std::string(command);
        split.arguments = " ";
    }
    // When the program is all blanks, the first erase empties it and the second, at npos + 1 = 0,
    // removes nothing more.
    const size_t first = split.program.find_first_not_of(" \t");
    split.program.erase(0, first == std::string::npos ? split.program.size() : first);
    split.program.erase(split.program.find_last_not_of(" \t") + 1);
    return split;
}

// Outside quotes, blanks separate arguments; the quote characters themselves are dropped.
std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> argv;
    size_t i = 0;
    const size_t n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < n && blank(text[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(text[i]))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    // 2k backslashes before a quote give k and the quote delimits; 2k+1 give k and a quote.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are kept as they are.
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += text[i++];
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::vector<std::string> CommandArgv(std::string_view command, const std::string& folder) {
    CommandSplit split = SplitCommand(command);
    std::string program = split.program;
    std::replace(program.begin(), program.end(), '\\', '/');
    // Only a name with no '/' or ':' is placed in `folder`; paths are used as given.
    if (program.find_first_of("/:") == std::string::npos) {
        program = folder + "/" + program;
    }
    const std::string lower = Lower(program);
    // Example: "dir/tool.exe" becomes "dir/tool" only when "dir/tool.exe" is missing and
    // "dir/tool" exists.
    if (EndsWith(lower, ".exe") && !Exists(program) && Exists(program.substr(0, program.size() - 4))) {
        program.resize(program.size() - 4);
    }
    std::vector<std::string> argv;
    if (EndsWith(lower, ".bat") || EndsWith(lower, ".cmd")) {
        argv = {kShell, kEndOfOptions, program};
    } else {
        argv = {program};
    }
    for (std::string& arg : SplitArguments(split.arguments)) {
        argv.push_back(std::move(arg));
    }
    return argv;
}

// Recognises the layout CommandArgv builds for a script: the shell, "--", then the file.
bool RunsScript(const std::vector<std::string>& argv) {
    return argv.size() >= 3 && argv[0] == kShell && argv[1] == kEndOfOptions;
}

const std::string& CommandFile(const std::vector<std::string>& argv) {
    // Returns the script path for shell-run scripts and otherwise the program; argv must not be
    // empty.
    return RunsScript(argv) ? argv[2] : argv.front();
}

}  // namespace kaldera::notify

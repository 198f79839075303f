// The texts a monitor entry can hold. The data file keeps each entry name, item name and value on a
// line of its own, reads a line with at most kDataFileLineLength bytes of UTF-8, and takes the lines
// "____INFO_END____" and "____FILE_END____" as the ends of an entry and of the file. A text that breaks
// any of this would come back changed after a save and a load, or split the file: the service's
// setters, Login and the console's editors and wizards refuse it where it enters, with these reasons.
//
// The one text the file changes on purpose is "NULL": the file writes an empty text as "NULL", so a
// value "NULL" reads back as the empty text; and an entry named "" or "NULL" is skipped by a load, so
// no entry may take either name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tallowin {

inline constexpr std::size_t kDataFileLineLength = 1023;
inline constexpr std::string_view kInfoEndFlag = "____INFO_END____";
inline constexpr std::string_view kFileEndFlag = "____FILE_END____";
inline constexpr std::string_view kNullValue = "NULL";

enum class EntryTextFault {
    kLineBreak,   // holds a CR or an LF
    kEndLine,     // equal to "____INFO_END____" or "____FILE_END____"
    kTooLong,     // longer than kDataFileLineLength bytes of UTF-8
    kNotUnicode,  // holds an unpaired surrogate, which has no UTF-8 form
    kNoName,      // as an entry name: empty, or "NULL"
};

// Why `text` cannot be kept as an item name or value; nullopt when it can.
std::optional<EntryTextFault> FindEntryTextFault(std::u16string_view text);
// The same for an entry's name, which must also not be empty or "NULL".
std::optional<EntryTextFault> FindEntryNameFault(std::u16string_view name);

// The fault in words, for trace lines and message boxes: "holds a line break", ...
const char* DescribeEntryTextFault(EntryTextFault fault);
// Whether a text refused for `fault` may stand in a trace line as it is: one short line (an end line,
// an empty name, "NULL"), where a long text or a line break would not.
bool ShowsInALogLine(EntryTextFault fault);

}  // namespace tallowin

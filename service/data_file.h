// The data file: the monitor entries with all their items, as text, so they survive a restart.
//
//   line 1                the number of entries N, in decimal
//   N times:
//     the entry's name
//     per item, in index (name) order: the item's name, then its value: the text ("NULL" when it is
//     empty), an integer in decimal, "NULL" for any other type
//     "____INFO_END____"
//   "____FILE_END____"
//
// Every line ends with a single LF; the text is UTF-8. Nothing is escaped, so a name or value holding a
// line break cannot be stored as it is: the writer puts a blank in place of every CR and LF, which
// keeps the file in step (entries refuse such values when they are set, see tallowin_user.h).
//
// Reading is lenient, as files are edited by hand and cut short by full disks:
// - lines are read with at most 1023 characters; the rest of a longer line is dropped (it never
//   becomes a line of its own), and a CR before the LF is dropped;
// - the count is the decimal number at the start of line 1 (anything else there is ignored; no number
//   or a negative one reads no entries); lines after the N-th entry are ignored, "____FILE_END____"
//   is not checked;
// - an entry whose name line is empty or "NULL" is skipped up to and including its "____INFO_END____";
// - an entry takes at most 100 item pairs: a name line equal to "____INFO_END____", or a value line
//   equal to it (the name then has no value), ends the entry; after 100 pairs the end line may still
//   follow (an entry of exactly 100 items), else the entry is incomplete and that line is the next
//   entry's name line; at the end of the file the entry is incomplete;
// - the value "NULL" reads as the empty text.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"

namespace tallowin {

inline constexpr std::size_t kDataFileLineLength = 1023;
inline constexpr int kDataFileMaxPairs = 100;
inline constexpr std::string_view kInfoEndFlag = "____INFO_END____";
inline constexpr std::string_view kFileEndFlag = "____FILE_END____";
inline constexpr std::string_view kNullValue = "NULL";

struct DataFileItem {
    std::string name;
    std::string value;  // "" for "NULL"
};

struct DataFileEntry {
    std::string name;
    std::vector<DataFileItem> items;
    bool complete = false;  // false: no end line within 100 pairs or before the end of the file
};

// Reads one line of at most kDataFileLineLength characters (see above) into `line`; false at the end
// of the file when nothing was read.
bool ReadDataFileLine(std::FILE* file, std::string& line);

// Reads a whole data file, calling `onEntry` for every entry that is not skipped, in file order.
// Returns the count stated in line 1.
long ReadDataFile(std::FILE* file, const std::function<void(DataFileEntry&)>& onEntry);

// The value line of an item: text as is ("NULL" when empty), VT_I4 in decimal, else "NULL".
std::string DataFileValue(const VARIANT& value);

// Writes `text` and an LF, with a blank in place of every CR and LF in `text`. False on a write error.
bool WriteDataFileLine(std::FILE* file, std::string_view text);

}  // namespace tallowin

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
// Reading is lenient where a hand edit or a full disk leaves a file short, strict where a file could
// be taken for an empty one:
// - line 1 is the count: a decimal number of digits only, after a UTF-8 byte order mark when there is
//   one; anything else there (no line 1, an empty one, a sign, blanks, letters, binary bytes) makes the
//   file unreadable (Status::BadCount): read as "no entries", it would drop every entry held;
// - lines are read with at most 1023 bytes; the rest of a longer line is dropped (it never becomes a
//   line of its own) and the kept part ends at a UTF-8 character boundary (a character that the cut
//   would split is dropped whole); a CR before the LF is dropped;
// - lines after the N-th entry are not read as entries (NextUncounted names them for the log), and the
//   end of the file or a "____FILE_END____" where a name is due ends the entries early (a count larger
//   than the entries);
// - an entry whose name line is empty or "NULL" is skipped up to and including its "____INFO_END____";
//   a name line that is itself "____INFO_END____" (a stray end line) is skipped as an entry of its own;
// - an entry takes at most 100 item pairs: a name line equal to "____INFO_END____", or a value line
//   equal to it (the name then has no value), ends the entry; after 100 pairs the end line may still
//   follow (an entry of exactly 100 items), else the entry is incomplete and that line is the next
//   entry's name line; at the end of the file the entry is incomplete;
// - the value "NULL" reads as the empty text.
// What reading drops or cuts is reported with the entries (cut lines, skipped entries, an entry that
// ran into the next one), and every entry and item carries the number of its line, so that the loader
// can log it.
//
// Reading is bounded: a line longer than kDataFileLineBound bytes (a device or a file that never ends
// its line, or no data file at all) and a read error make the whole file unreadable, so a caller that
// reads first and replaces afterwards keeps what it had. Entries are read one at a time: a reader
// holds one entry's lines, whatever the size of the file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/entry_text.h"
#include "platform/com/variant.h"

namespace tallowin {

// The longest line (LF not counted) that a readable data file may hold. Values the console writes are
// short; a line this long is no entry's, and the bound keeps a read of any file finite.
inline constexpr std::size_t kDataFileLineBound = 64 * 1024;
inline constexpr int kDataFileMaxPairs = 100;
// The first item of every saved entry: a value line equal to it means that the entry's end line is
// missing and the next entry's lines are being read as items.
inline constexpr std::string_view kUserNameItem = "#UserName";

// The lines of a data file, read one at a time (rules above), with one line of look-ahead that can be
// given back.
class DataFileLines {
public:
    enum class Status { Ok, BadCount, LineTooLong, ReadError };

    // `file` is read by this object alone, in blocks of its own.
    explicit DataFileLines(std::FILE* file, std::size_t bound = kDataFileLineBound)
        : file_(file), bound_(bound), buffer_(kBlock) {}

    // The next line; false at the end of the file and, for good, on a line over the bound or a read
    // error (see status()).
    bool Next(std::string& line);
    void GiveBack(std::string line);

    // Whether the line last returned was cut at kDataFileLineLength bytes.
    bool cut() const { return current_.cut; }
    // The number of the line last returned (from 1), or of the line that failed.
    long number() const { return current_.number; }
    Status status() const { return status_; }
    int error() const { return error_; }  // errno of a read error

private:
    struct Line {
        std::string text;
        bool cut = false;
        long number = 0;
    };

    static constexpr std::size_t kBlock = 64 * 1024;

    bool ReadLine(Line& line);
    // Reads the next block; false at the end of the file or on a read error (status_ then tells).
    bool Fill();

    std::FILE* file_;
    std::size_t bound_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;   // the next byte of buffer_ to read
    std::size_t end_ = 0;  // the end of the bytes read into buffer_
    Status status_ = Status::Ok;
    int error_ = 0;
    long read_ = 0;
    Line current_;
    std::optional<Line> pending_;
};

struct DataFileItem {
    std::string name;
    std::string value;  // "" for "NULL"
    long line = 0;      // the number of its name line (the value is on the next one)
    bool cut = false;   // the name or the value line was cut
};

struct DataFileEntry {
    long line = 0;         // the number of its name line
    bool skipped = false;  // an empty or "NULL" name: its lines were skipped
    std::string name;
    bool nameCut = false;
    std::vector<DataFileItem> items;
    bool complete = false;  // false: no end line within 100 pairs or before the end of the file
    // The name of a following entry whose lines were read as items of this one because this one's end
    // line is missing (seen by its "#UserName" item), or "".
    std::string runsInto;
};

// Reads a data file's count, then its entries one at a time, in file order (skipped ones included).
class DataFileReader {
public:
    explicit DataFileReader(std::FILE* file, std::size_t bound = kDataFileLineBound) : lines_(file, bound) {}

    // Reads line 1; false when the file cannot be read (status(): BadCount, LineTooLong, ReadError).
    bool ReadCount();
    // The count that line 1 states (saturated at LONG_MAX).
    long count() const { return count_; }
    // The next entry (the previous content of `entry` is replaced); false after the count's last
    // entry, at the end of the file or a "____FILE_END____" where a name is due, and when the file
    // cannot be read (status() tells these apart).
    bool Next(DataFileEntry& entry);
    // Entries given so far.
    long found() const { return found_; }
    // Once the count's entries are read: the name line of the next entry in the file, which the count
    // leaves unread (the entry's lines, up to its end line, are passed over); false at the end of the
    // file or its "____FILE_END____". A read error or an over-long line ends it as well, without making
    // the file unreadable: what the count holds is read already.
    bool NextUncounted(std::string& name, long& line);

    DataFileLines::Status status() const { return status_ != Status::Ok ? status_ : lines_.status(); }
    // The line that made the file unreadable.
    long line() const { return lines_.number(); }
    int error() const { return lines_.error(); }  // errno of a read error

private:
    using Status = DataFileLines::Status;

    DataFileLines lines_;
    Status status_ = Status::Ok;
    long count_ = 0;
    long found_ = 0;
};

// The text of a line as an entry holds it: bytes that are not UTF-8 read as U+FFFD. That character
// takes three bytes where an invalid byte took one, so the text is cut again, before a character, to
// kDataFileLineLength bytes of UTF-8 (an entry takes no longer text); `cut` is set when it is.
std::u16string DataFileText(std::string_view line, bool& cut);

// The value line of an item: text as is ("NULL" when empty), VT_I4 in decimal, else "NULL".
std::string DataFileValue(const VARIANT& value);

// Writes `text` and an LF, with a blank in place of every CR and LF in `text`. False on a write error.
bool WriteDataFileLine(std::FILE* file, std::string_view text);

}  // namespace tallowin

// The data-file reader on any bytes: it must never read out of bounds, never loop without end (a
// count of two billion over a short file ends with the file), keep every line within 1023 bytes, cut
// at a character boundary, and 100 pairs, refuse a file only for a line over the line bound (read
// twice: with the real bound and with a bound just past the kept length, which short inputs reach) or
// for a line 1 that is not digits alone (after a byte order mark), pass over the entries after the
// count line by line, and what it reads must survive writing and reading again (lines stay in step).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "service/data_file.h"

namespace {

using tallowin::DataFileEntry;
using tallowin::DataFileLines;

struct Reading {
    DataFileLines::Status status = DataFileLines::Status::Ok;
    long count = 0;
    std::vector<DataFileEntry> entries;  // in file order, skipped ones included
};

Reading Read(const std::string& bytes, std::size_t bound) {
    Reading reading;
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (!file) {
        std::abort();
    }
    tallowin::DataFileReader reader(file, bound);
    if (reader.ReadCount()) {
        reading.count = reader.count();
        DataFileEntry entry;
        while (reader.Next(entry)) {
            reading.entries.push_back(entry);
        }
        reading.status = reader.status();  // what follows the count never makes the file unreadable
        // The entries after the count are named for the log; passing over them ends with the file.
        std::string name;
        long line = 0;
        long previous = 0;
        while (reader.NextUncounted(name, line)) {
            if (line <= previous) {
                std::abort();
            }
            previous = line;
        }
    } else {
        reading.status = reader.status();
    }
    std::fclose(file);
    if (reading.status == DataFileLines::Status::ReadError) {
        std::abort();  // a memory file has no read errors
    }
    return reading;
}

// The longest run of bytes without an LF.
std::size_t LongestLine(const std::string& bytes) {
    std::size_t longest = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', start);
        const std::size_t length = (end == std::string::npos ? bytes.size() : end) - start;
        longest = length > longest ? length : longest;
        if (end == std::string::npos) {
            return longest;
        }
        start = end + 1;
    }
}

// Whether `text` is UTF-8 that survives the trip through UTF-16 that every name and value makes.
bool Utf8Kept(const std::string& text) {
    return kaldera::com::Utf16ToUtf8(kaldera::com::Utf8ToUtf16(text)) == text;
}

bool SameEntries(const Reading& a, const Reading& b) {
    if (a.count != b.count || a.entries.size() != b.entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const DataFileEntry& x = a.entries[i];
        const DataFileEntry& y = b.entries[i];
        if (x.name != y.name || x.skipped != y.skipped || x.complete != y.complete ||
            x.items.size() != y.items.size() || x.runsInto != y.runsInto) {
            return false;
        }
        for (std::size_t j = 0; j < x.items.size(); ++j) {
            if (x.items[j].name != y.items[j].name || x.items[j].value != y.items[j].value) {
                return false;
            }
        }
    }
    return true;
}

// What the writer makes of a read text: CR (the only line break a read line can still hold) becomes a
// blank; the empty value is written as "NULL" and reads back as "".
std::string Written(std::string text) {
    for (char& c : text) {
        if (c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.empty()) {
        return 0;  // fmemopen refuses an empty buffer
    }
    const std::size_t longest = LongestLine(bytes);
    const Reading reading = Read(bytes, tallowin::kDataFileLineBound);
    if (reading.status == DataFileLines::Status::LineTooLong && longest <= tallowin::kDataFileLineBound) {
        std::abort();
    }
    const Reading tight = Read(bytes, tallowin::kDataFileLineLength + 1);
    if (tight.status == DataFileLines::Status::LineTooLong) {
        if (longest <= tallowin::kDataFileLineLength + 1) {
            std::abort();
        }
    } else if (reading.status != tight.status || !SameEntries(tight, reading)) {
        std::abort();  // a tighter bound that every line read keeps changes nothing
    }
    if (reading.status == DataFileLines::Status::Ok || reading.status == DataFileLines::Status::BadCount) {
        // Line 1 is a count only as digits alone (after a byte order mark, before the line end).
        std::string first = bytes.substr(0, bytes.find('\n'));
        if (!first.empty() && first.back() == '\r') {
            first.pop_back();
        }
        const bool kept = first.size() <= tallowin::kDataFileLineLength;
        if (first.starts_with("\xEF\xBB\xBF")) {
            first.erase(0, 3);
        }
        const bool digits =
            kept && !first.empty() && first.find_first_not_of("0123456789") == std::string::npos;
        if (digits != (reading.status == DataFileLines::Status::Ok)) {
            std::abort();
        }
    }
    if (reading.status != DataFileLines::Status::Ok) {
        return 0;
    }
    std::vector<DataFileEntry> entries;
    const bool utf8 = Utf8Kept(bytes);
    for (const DataFileEntry& entry : reading.entries) {
        if (entry.skipped) {
            continue;
        }
        // A cut never splits a character: text that was whole UTF-8 stays whole.
        bool kept = !utf8 || Utf8Kept(entry.name);
        for (const tallowin::DataFileItem& item : entry.items) {
            kept = kept && (!utf8 || (Utf8Kept(item.name) && Utf8Kept(item.value)));
        }
        if (!kept) {
            std::abort();
        }
        entries.push_back(entry);
    }

    std::string rewritten;
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (!out) {
        return 0;
    }
    bool ok = tallowin::WriteDataFileLine(out, std::to_string(entries.size()));
    for (const DataFileEntry& entry : entries) {
        if (entry.name.size() > tallowin::kDataFileLineLength ||
            entry.items.size() > static_cast<std::size_t>(tallowin::kDataFileMaxPairs)) {
            std::abort();
        }
        ok = ok && tallowin::WriteDataFileLine(out, entry.name);
        for (const tallowin::DataFileItem& item : entry.items) {
            if (item.name.size() > tallowin::kDataFileLineLength ||
                item.value.size() > tallowin::kDataFileLineLength) {
                std::abort();
            }
            ok = ok && tallowin::WriteDataFileLine(out, item.name) &&
                 tallowin::WriteDataFileLine(
                     out, item.value.empty() ? std::string(tallowin::kNullValue) : item.value);
        }
        ok = ok && tallowin::WriteDataFileLine(out, tallowin::kInfoEndFlag);
    }
    ok = ok && tallowin::WriteDataFileLine(out, tallowin::kFileEndFlag);
    std::fclose(out);
    rewritten.assign(buffer, length);
    std::free(buffer);
    if (!ok) {
        std::abort();
    }

    const Reading reread = Read(rewritten, tallowin::kDataFileLineBound);
    std::vector<DataFileEntry> again;
    for (const DataFileEntry& entry : reread.entries) {
        if (!entry.skipped) {
            again.push_back(entry);
        }
    }
    // An entry read back can lose nothing but an item named like the end line (which ends it early)
    // or a name that reads as "NULL" once its CR became a blank: such inputs are not compared.
    if (again.size() != entries.size()) {
        for (const DataFileEntry& entry : entries) {
            if (Written(entry.name) == "NULL" || Written(entry.name).empty()) {
                return 0;
            }
        }
        std::abort();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (again[i].name != Written(entries[i].name) || !again[i].complete) {
            std::abort();
        }
        if (again[i].items.size() != entries[i].items.size()) {
            bool endLike = false;
            for (const tallowin::DataFileItem& item : entries[i].items) {
                endLike = endLike || Written(item.name) == tallowin::kInfoEndFlag ||
                          Written(item.value) == tallowin::kInfoEndFlag;
            }
            if (!endLike) {
                std::abort();
            }
            continue;
        }
        for (std::size_t j = 0; j < entries[i].items.size(); ++j) {
            const std::string value = Written(entries[i].items[j].value);
            if (again[i].items[j].name != Written(entries[i].items[j].name) ||
                again[i].items[j].value != (value == "NULL" ? "" : value)) {
                std::abort();
            }
        }
    }
    return 0;
}

// The data-file reader on any bytes: it must never read out of bounds, never loop without end (a
// count of two billion over a short file ends with the file), keep every line within 1023 characters
// and 100 pairs, and what it reads must survive writing and reading again (lines stay in step).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/data_file.h"

namespace {

using tallowin::DataFileEntry;

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::vector<DataFileEntry> Read(const std::string& bytes) {
    std::vector<DataFileEntry> entries;
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    if (!file) {
        return entries;
    }
    (void)tallowin::ReadDataFile(file, [&](DataFileEntry& entry) { entries.push_back(entry); });
    std::fclose(file);
    return entries;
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
    const std::vector<DataFileEntry> entries = Read(bytes);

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

    const std::vector<DataFileEntry> again = Read(rewritten);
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

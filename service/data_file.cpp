#include "service/data_file.h"

#include <cerrno>
#include <cstdlib>

#include "platform/com/bstr.h"

namespace tallowin {

namespace {

// Drops the character at the end of `text` whose last bytes a cut took away: a UTF-8 lead byte
// followed by fewer continuation bytes than it announces. Other bytes are left as they are.
void DropCutCharacter(std::string& text) {
    std::size_t continuation = 0;
    std::size_t end = text.size();
    while (end > 0 && continuation < 3 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) {
        --end;
        ++continuation;
    }
    if (end == 0) {
        return;
    }
    const auto lead = static_cast<unsigned char>(text[end - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && continuation + 1 < length) {
        text.resize(end - 1);
    }
}

// Reads an entry's item pairs (rules in the header).
void ReadItems(DataFileLines& lines, DataFileEntry& entry) {
    bool hasUserName = false;
    for (int pairs = 0; pairs < kDataFileMaxPairs; ++pairs) {
        DataFileItem item;
        if (!lines.Next(item.name)) {
            return;
        }
        if (item.name == kInfoEndFlag) {
            entry.complete = true;
            return;
        }
        item.cut = lines.cut();
        if (!lines.Next(item.value)) {
            return;
        }
        if (item.value == kInfoEndFlag) {
            entry.complete = true;
            return;
        }
        item.cut = item.cut || lines.cut();
        // Every saved entry begins with its "#UserName" item: met again (in either line of a pair, as the
        // pairs may be out of step), it is the next entry's.
        if (entry.runsInto.empty()) {
            if (item.value == kUserNameItem) {
                entry.runsInto = item.name;
            } else if (item.name == kUserNameItem && hasUserName) {
                entry.runsInto = item.value;
            }
        }
        hasUserName = hasUserName || item.name == kUserNameItem;
        if (item.value == kNullValue) {
            item.value.clear();
        }
        entry.items.push_back(std::move(item));
    }
    // An entry of exactly 100 items still ends with its end line.
    std::string line;
    if (lines.Next(line)) {
        if (line == kInfoEndFlag) {
            entry.complete = true;
        } else {
            lines.GiveBack(std::move(line));
        }
    }
}

}  // namespace

bool DataFileLines::ReadLine(Line& line) {
    line.text.clear();
    line.cut = false;
    line.number = read_ + 1;
    int c = std::getc(file_);
    std::size_t length = 0;
    int beyond = 0;  // the first byte past the kept ones (a CR there may be the one before the LF)
    for (; c != EOF && c != '\n'; c = std::getc(file_)) {
        if (++length > bound_) {
            status_ = Status::LineTooLong;
            return false;
        }
        if (line.text.size() < kDataFileLineLength) {
            line.text.push_back(static_cast<char>(c));
        } else if (length == kDataFileLineLength + 1) {
            beyond = c;
        }
    }
    if (c == EOF && std::ferror(file_)) {
        status_ = Status::ReadError;
        error_ = errno;
        return false;
    }
    if (c == EOF && length == 0) {
        return false;
    }
    read_ = line.number;
    line.cut = length > kDataFileLineLength + 1 || (length == kDataFileLineLength + 1 && beyond != '\r');
    if (line.cut) {
        DropCutCharacter(line.text);
    }
    if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
    }
    return true;
}

bool DataFileLines::Next(std::string& line) {
    if (pending_) {
        current_ = std::move(*pending_);
        pending_.reset();
    } else if (status_ != Status::Ok || !ReadLine(current_)) {
        return false;
    }
    line = current_.text;
    return true;
}

void DataFileLines::GiveBack(std::string line) {
    current_.text = std::move(line);
    pending_ = std::move(current_);
}

DataFileRead ReadDataFile(std::FILE* file, DataFileContent& content, std::size_t bound) {
    content = {};
    DataFileLines lines(file, bound);
    std::string line;
    if (lines.Next(line)) {
        content.count = std::strtol(line.c_str(), nullptr, 10);
    }
    for (long i = 0; i < content.count; ++i) {
        DataFileEntry entry;
        if (!lines.Next(entry.name) || entry.name == kFileEndFlag) {
            break;  // the remaining entries read as empty and are skipped
        }
        entry.line = lines.number();
        entry.nameCut = lines.cut();
        if (entry.name.empty() || entry.name == kNullValue) {
            entry.skipped = true;
            while (lines.Next(line) && line != kInfoEndFlag) {
            }
        } else {
            ReadItems(lines, entry);
        }
        content.entries.push_back(std::move(entry));
    }
    return {lines.status(), lines.number(), lines.error()};
}

std::string DataFileValue(const VARIANT& value) {
    if (value.vt == VT_BSTR) {
        std::string text = kaldera::com::BstrToUtf8(value.bstrVal);
        return text.empty() ? std::string(kNullValue) : text;
    }
    if (value.vt == VT_I4) {
        return std::to_string(value.lVal);
    }
    return std::string(kNullValue);
}

bool WriteDataFileLine(std::FILE* file, std::string_view text) {
    for (char c : text) {
        if (std::putc(c == '\n' || c == '\r' ? ' ' : c, file) == EOF) {
            return false;
        }
    }
    return std::putc('\n', file) != EOF;
}

}  // namespace tallowin

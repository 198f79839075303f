#include "service/data_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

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
        item.line = lines.number();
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
        // pairs may be out of step), it is the next entry's. Read one line off step, the next entry's
        // name, "#UserName" and its name again make a pair whose value is "#UserName" followed by a name
        // line equal to the pair's name; an item whose value is the text "#UserName" is no such pair.
        if (entry.runsInto.empty()) {
            if (item.value == kUserNameItem) {
                std::string next;
                if (lines.Next(next)) {
                    if (next == item.name) {
                        entry.runsInto = item.name;
                    }
                    lines.GiveBack(std::move(next));
                }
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

// The count of line 1: digits only, after a byte order mark; saturated at LONG_MAX.
std::optional<long> ParseCount(std::string_view line) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    if (line.empty()) {
        return std::nullopt;
    }
    long count = 0;
    for (const char c : line) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        count = count > (LONG_MAX - digit) / 10 ? LONG_MAX : count * 10 + digit;
    }
    return count;
}

}  // namespace

bool DataFileLines::Fill() {
    at_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (end_ == 0 && std::ferror(file_)) {
        status_ = Status::ReadError;
        error_ = errno;
    }
    return end_ > 0;
}

bool DataFileLines::ReadLine(Line& line) {
    line.text.clear();
    line.cut = false;
    line.number = read_ + 1;
    std::size_t length = 0;  // of the line, its LF not counted
    int beyond = 0;          // the first byte past the kept ones (a CR there may be the one before the LF)
    bool ended = false;      // by its LF
    while (!ended && (at_ < end_ || Fill())) {
        const char* start = buffer_.data() + at_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
        const std::size_t chunk = lf ? static_cast<std::size_t>(lf - start) : end_ - at_;
        if (length + chunk > bound_) {
            status_ = Status::LineTooLong;
            return false;
        }
        if (line.text.size() < kDataFileLineLength) {
            line.text.append(start, std::min(chunk, kDataFileLineLength - line.text.size()));
        }
        if (length <= kDataFileLineLength && kDataFileLineLength < length + chunk) {
            beyond = static_cast<unsigned char>(start[kDataFileLineLength - length]);
        }
        length += chunk;
        at_ += chunk + (lf ? 1 : 0);
        ended = lf != nullptr;
    }
    if (status_ != Status::Ok || (!ended && length == 0)) {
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

bool DataFileReader::ReadCount() {
    std::string line;
    if (!lines_.Next(line)) {
        if (lines_.status() == Status::Ok) {
            status_ = Status::BadCount;  // an empty file
        }
        return false;
    }
    // A cut line holds more digits than any count: it is no count either.
    const std::optional<long> count = lines_.cut() ? std::nullopt : ParseCount(line);
    if (!count) {
        status_ = Status::BadCount;
        return false;
    }
    count_ = *count;
    return true;
}

bool DataFileReader::Next(DataFileEntry& entry) {
    if (status() != Status::Ok || found_ >= count_) {
        return false;
    }
    entry.line = 0;
    entry.skipped = false;
    entry.nameCut = false;
    entry.items.clear();
    entry.complete = false;
    entry.runsInto.clear();
    if (!lines_.Next(entry.name) || entry.name == kFileEndFlag) {
        return false;  // the remaining entries read as empty and are skipped
    }
    entry.line = lines_.number();
    entry.nameCut = lines_.cut();
    if (entry.name == kInfoEndFlag) {
        entry.skipped = true;  // a stray end line: an entry of no name and no items, that line alone
    } else if (entry.name.empty() || entry.name == kNullValue) {
        entry.skipped = true;
        std::string line;
        while (lines_.Next(line) && line != kInfoEndFlag) {
        }
    } else {
        ReadItems(lines_, entry);
    }
    if (lines_.status() != Status::Ok) {
        return false;
    }
    ++found_;
    return true;
}

bool DataFileReader::NextUncounted(std::string& name, long& line) {
    if (status() != Status::Ok || found_ < count_) {
        return false;
    }
    if (!lines_.Next(name) || name == kFileEndFlag) {
        return false;
    }
    line = lines_.number();
    std::string skipped;
    while (name != kInfoEndFlag && lines_.Next(skipped) && skipped != kInfoEndFlag) {
        if (skipped == kFileEndFlag) {
            lines_.GiveBack(std::move(skipped));
            break;
        }
    }
    return true;
}

std::u16string DataFileText(std::string_view line, bool& cut) {
    std::u16string text = kaldera::com::Utf8ToUtf16(line);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size();  // well formed: converted
        const std::size_t size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > kDataFileLineLength) {
            text.resize(i);
            cut = true;
            break;
        }
        bytes += size;
        i += pair ? 1 : 0;
    }
    return text;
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

#include "service/data_file.h"

#include <cstdlib>
#include <optional>

#include "platform/com/bstr.h"

namespace tallowin {

bool ReadDataFileLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF) {
        return false;
    }
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (line.size() < kDataFileLineLength) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

namespace {

// The lines of a data file, with one line of look-ahead that can be given back.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    bool Next(std::string& line) {
        if (pending_) {
            line = std::move(*pending_);
            pending_.reset();
            return true;
        }
        return ReadDataFileLine(file_, line);
    }
    void GiveBack(std::string line) { pending_ = std::move(line); }

private:
    std::FILE* file_;
    std::optional<std::string> pending_;
};

}  // namespace

long ReadDataFile(std::FILE* file, const std::function<void(DataFileEntry&)>& onEntry) {
    LineReader lines(file);
    std::string line;
    if (!lines.Next(line)) {
        return 0;
    }
    const long count = std::strtol(line.c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        DataFileEntry entry;
        if (!lines.Next(entry.name)) {
            break;  // the remaining entries read as empty and are skipped
        }
        if (entry.name.empty() || entry.name == kNullValue) {
            while (lines.Next(line) && line != kInfoEndFlag) {
            }
            continue;
        }
        int pairs = 0;
        while (!entry.complete && pairs < kDataFileMaxPairs) {
            DataFileItem item;
            if (!lines.Next(item.name)) {
                break;
            }
            if (item.name == kInfoEndFlag) {
                entry.complete = true;
                break;
            }
            ++pairs;
            if (!lines.Next(item.value)) {
                break;
            }
            if (item.value == kInfoEndFlag) {
                entry.complete = true;
                break;
            }
            if (item.value == kNullValue) {
                item.value.clear();
            }
            entry.items.push_back(std::move(item));
        }
        // An entry of exactly 100 items still ends with its end line.
        if (!entry.complete && pairs == kDataFileMaxPairs && lines.Next(line)) {
            if (line == kInfoEndFlag) {
                entry.complete = true;
            } else {
                lines.GiveBack(std::move(line));
            }
        }
        onEntry(entry);
    }
    return count;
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

/*
 * Implements CString as operations on its single std::string member text_. Null C-string arguments
 * pass through Safe, which substitutes an empty string. Int positions and counts are checked or
 * clamped against GetLength before they reach std::string, so out-of-range values shorten or skip
 * an operation rather than throwing. Mid underlies Left and Right, the one-character and
 * no-argument Trim overloads forward to the set versions, and Format forwards to FormatV.
 */
#include "platform/mfc/cstring.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* Safe(const char* text) {
    return text ? text : "";
}

constexpr const char* kWhiteSpace = " \t\r\n\v\f";

// Only bytes in a to z (or A to Z below) change, so UTF-8 multi-byte sequences pass through
// intact.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CString::CString(const char* text, int length) {
    // A null text or non-positive length leaves the string empty; otherwise exactly length bytes
    // are copied, embedded NULs included.
    if (text != nullptr && length > 0) {
        text_.assign(text, static_cast<size_t>(length));
    }
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) {
        text_.assign(static_cast<size_t>(repeat), ch);
    }
}

char CString::GetAt(int index) const {
    return (index >= 0 && index < GetLength()) ? text_[static_cast<size_t>(index)] : '\0';
}

void CString::SetAt(int index, char ch) {
    if (index >= 0 && index < GetLength()) {
        text_[static_cast<size_t>(index)] = ch;
    }
}

CString& CString::operator=(const char* text) {
    text_ = Safe(text);
    return *this;
}

CString& CString::operator=(char ch) {
    text_.assign(1, ch);
    return *this;
}

CString& CString::operator+=(const CString& text) {
    text_ += text.text_;
    return *this;
}

CString& CString::operator+=(const char* text) {
    text_ += Safe(text);
    return *this;
}

CString& CString::operator+=(char ch) {
    text_ += ch;
    return *this;
}

int CString::Compare(const char* text) const {
    return std::strcmp(text_.c_str(), Safe(text));
}

int CString::CompareNoCase(const char* text) const {
    return ::strcasecmp(text_.c_str(), Safe(text));
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    // The start is clamped first, then the count to what remains. On "hello", Mid(3, 10) becomes
    // count 2 and gives "lo", and Mid(-2, 3) starts at 0 and gives "hel".
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(text_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    // Right(3) on "hello" is Mid(2, 3), which gives "llo"; a count above the length gives the
    // whole string.
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(const char* set) const {
    // When every character is in the set, npos makes substr take the whole string.
    size_t end = text_.find_first_not_of(Safe(set));
    return CString(text_.substr(0, end));
}

CString CString::SpanExcluding(const char* set) const {
    size_t end = text_.find_first_of(Safe(set));
    return CString(text_.substr(0, end));
}

int CString::Find(char ch, int start) const {
    // A start equal to the length is accepted: a character search then gives -1, and an empty sub
    // gives the length.
    if (start < 0 || start > GetLength()) {
        return -1;
    }
    size_t pos = text_.find(ch, static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* sub, int start) const {
    if (start < 0 || start > GetLength()) {
        return -1;
    }
    size_t pos = text_.find(Safe(sub), static_cast<size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const {
    size_t pos = text_.rfind(ch);
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const char* set) const {
    size_t pos = text_.find_first_of(Safe(set));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::MakeUpper() {
    std::transform(text_.begin(), text_.end(), text_.begin(), AsciiUpper);
    return *this;
}

CString& CString::MakeLower() {
    std::transform(text_.begin(), text_.end(), text_.begin(), AsciiLower);
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(text_.begin(), text_.end());
    return *this;
}

CString& CString::TrimLeft() {
    return TrimLeft(kWhiteSpace);
}

CString& CString::TrimLeft(char ch) {
    const char set[2] = {ch, '\0'};
    return TrimLeft(set);
}

CString& CString::TrimLeft(const char* set) {
    // If every character is in the set, npos is capped to the size, so everything is erased.
    text_.erase(0, std::min(text_.find_first_not_of(Safe(set)), text_.size()));
    return *this;
}

CString& CString::TrimRight() {
    return TrimRight(kWhiteSpace);
}

CString& CString::TrimRight(char ch) {
    const char set[2] = {ch, '\0'};
    return TrimRight(set);
}

CString& CString::TrimRight(const char* set) {
    size_t last = text_.find_last_not_of(Safe(set));
    // Erases from just past the last character outside the set; when there is none, from 0, which
    // empties the string.
    text_.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

int CString::Replace(char from, char to) {
    int count = 0;
    for (char& c : text_) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const char* from, const char* to) {
    std::string_view needle = Safe(from);
    std::string_view replacement = Safe(to);
    // An empty needle would match at every position without advancing, so nothing is replaced.
    if (needle.empty()) {
        return 0;
    }
    int count = 0;
    std::string result;
    size_t pos = 0;
    // Scanning resumes after each match, so inserted text is not searched again: replacing "a"
    // with "aa" in "aa" gives "aaaa" and returns 2.
    for (size_t hit; (hit = text_.find(needle, pos)) != std::string::npos; pos = hit + needle.size()) {
        result.append(text_, pos, hit - pos);
        result += replacement;
        ++count;
    }
    result.append(text_, pos, std::string::npos);
    text_ = std::move(result);
    return count;
}

int CString::Remove(char ch) {
    size_t before = text_.size();
    text_.erase(std::remove(text_.begin(), text_.end(), ch), text_.end());
    return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, char ch) {
    // A negative index inserts at the front, and one past the length appends.
    text_.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), 1, ch);
    return GetLength();
}

int CString::Insert(int index, const char* text) {
    text_.insert(static_cast<size_t>(std::clamp(index, 0, GetLength())), Safe(text));
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index >= 0 && index < GetLength() && count > 0) {
        // std::string::erase caps the count at the end, so Delete(3, 100) on "hello" leaves "hel".
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    }
    return GetLength();
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass works on a copy of the argument list and only measures, since the second pass
    // consumes args itself.
    int needed = std::vsnprintf(nullptr, 0, Safe(format), copy);
    va_end(copy);
    if (needed < 0) {
        text_.clear();
        return;
    }
    // The extra byte holds the NUL that vsnprintf writes; the resize below removes it.
    std::string result(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), Safe(format), args);
    result.resize(static_cast<size_t>(needed));
    text_ = std::move(result);
}

char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        // Growing pads with NULs, and a smaller minLength never shrinks the string.
        text_.resize(static_cast<size_t>(minLength), '\0');
    }
    return text_.data();
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(std::max(length, 0)), '\0');
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // With -1, the length becomes the position of the first NUL: a 10-byte buffer holding
        // "abc" followed by NULs becomes "abc".
        text_.resize(std::strlen(text_.c_str()));
    } else if (static_cast<size_t>(newLength) < text_.size()) {
        text_.resize(static_cast<size_t>(newLength));
    }
}

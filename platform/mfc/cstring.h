// CString: the counted 8-bit (UTF-8) string of the application framework, as the library's classes use
// it. A thin value class over std::string. Every member that takes a C string accepts nullptr and
// treats it as "". Positions and lengths are byte counts; out-of-range arguments are clamped, never UB.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/mfc/mfc_export.h"

using LPCTSTR = const char*;
using LPTSTR = char*;
using LPCSTR = const char*;
using LPSTR = char*;
using TCHAR = char;

class KALDERA_MFC_API CString {
public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit, as in the framework
    CString(const char* text, int length);
    CString(char ch, int repeat = 1);
    CString(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit
    explicit CString(std::string_view text) : text_(text) {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    // Character at `index`; '\0' when out of range.
    char GetAt(int index) const;
    // Replaces the character at `index`; ignored when out of range.
    void SetAt(int index, char ch);
    char operator[](int index) const { return GetAt(index); }

    operator LPCTSTR() const { return text_.c_str(); }  // NOLINT: implicit, as in the framework
    const char* GetString() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    std::string_view view() const { return text_; }

    CString& operator=(const char* text);
    CString& operator=(char ch);
    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);

    // strcmp / strcasecmp (ASCII) ordering: <0, 0, >0.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    // Leading run of characters that are (not) in `set`.
    CString SpanIncluding(const char* set) const;
    CString SpanExcluding(const char* set) const;

    // Index of the first match at or after `start`, or -1.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(const char* set) const;

    // ASCII case mapping: UTF-8 sequences pass through unchanged.
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();

    // Without an argument: white space (blank, tab, CR, LF, VT, FF).
    CString& TrimLeft();
    CString& TrimLeft(char ch);
    CString& TrimLeft(const char* set);
    CString& TrimRight();
    CString& TrimRight(char ch);
    CString& TrimRight(const char* set);
    CString& Trim() { return TrimRight().TrimLeft(); }

    // Number of replacements / removals made.
    int Replace(char from, char to);
    int Replace(const char* from, const char* to);
    int Remove(char ch);
    // New length. `index` is clamped to 0..GetLength().
    int Insert(int index, char ch);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);

    // printf-style formatting into this string (any length).
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // A writable buffer of at least `minLength` characters plus a NUL, valid until the next change.
    // ReleaseBuffer(-1) takes the length up to the first NUL; ReleaseBuffer(n) keeps n characters.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
    friend CString operator+(const CString& a, const char* b) { return a + CString(b); }
    friend CString operator+(const char* a, const CString& b) { return CString(a) + b; }
    friend CString operator+(const CString& a, char b) { return CString(a.text_ + b); }
    friend CString operator+(char a, const CString& b) { return CString(a + b.text_); }

    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
    friend auto operator<=>(const CString& a, const CString& b) { return a.text_ <=> b.text_; }
    friend auto operator<=>(const CString& a, const char* b) { return a.Compare(b) <=> 0; }

private:
    std::string text_;
};

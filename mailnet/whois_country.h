// CCountryInfo: the table of country abbreviations and names that the location lookup uses to turn the
// codes of whois answers and top-level domains into names and back. Read once, at construction, from
// the text file "countrycodes.txt" beside the library file: one "abbreviation:name" per line, split at
// the first ':' (the name keeps further colons and its blanks); lines without a ':' after their first
// character are skipped; a later line replaces an earlier one with the same abbreviation or name. A CR
// before the line feed is dropped; a line over 255 characters is cut there and reading goes on with the
// next line.
//
// Look-ups compare byte by byte: abbreviations as written in the file, names in lower case. Fallbacks:
// "usa" for a code that cannot be found, "us" for a name.
#pragma once

#include <map>
#include <string>

#include "mailnet/quillet_export.h"

class QUILLET_API CCountryInfo {
public:
    static constexpr int kMaxLine = 255;

    // Reads "countrycodes.txt" from the library's folder.
    CCountryInfo();
    // Reads the table from the file `path`.
    explicit CCountryInfo(const char* path);
    virtual ~CCountryInfo();
    CCountryInfo(const CCountryInfo&) = default;
    CCountryInfo& operator=(const CCountryInfo&) = default;

    bool GetFullCountry(const char* abbr, std::string* name);
    bool GetAbrCountry(const char* name, std::string* abbr);

private:
    void Load(const std::string& path);

    std::map<std::string, std::string> byCode;
    std::map<std::string, std::string> byName;
};

namespace quillet {

// The process-wide table the location lookup uses; built on first use and only read afterwards (tests
// may replace it while no lookup runs).
CCountryInfo& ProcessCountryTable();

}  // namespace quillet

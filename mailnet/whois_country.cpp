/*
 * Builds two maps from a colon-separated text file and answers look-ups in both directions. Load
 * runs once from either constructor: byCode maps each abbreviation to its name, and byName maps
 * the lower-cased name back to its abbreviation. Both look-ups consult both maps, so either form
 * of input is accepted. A table whose file could not be opened stays empty, and every look-up then
 * returns its fallback. ProcessCountryTable hands out one shared instance.
 */
#include "mailnet/whois_country.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "platform/mfc/cstring.h"

CCountryInfo::CCountryInfo() {
    Load(quillet::LibraryDataPath("countrycodes.txt"));
}

CCountryInfo::CCountryInfo(const char* path) {
    // A null path becomes the empty string, whose open fails, leaving an empty table.
    Load(path != nullptr ? path : "");
}

CCountryInfo::~CCountryInfo() {
    byCode.clear();
    byName.clear();
}

void CCountryInfo::Load(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file) {
        WriteLibraryLog("Open countrycodes.txt fail");
        return;
    }
    std::string line;
    bool atEnd = false;
    while (!atEnd) {
        line.clear();
        int c;
        // Characters past kMaxLine are still consumed up to the line feed but are dropped, so a
        // 400-character line keeps only its first 255.
        while ((c = std::fgetc(file.get())) != EOF && c != '\n') {
            if (line.size() < static_cast<size_t>(kMaxLine)) {
                line += static_cast<char>(c);
            }
        }
        // A last line without a line feed is still parsed before the loop ends.
        atEnd = c == EOF;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            continue;
        }
        std::string abbr = line.substr(0, colon);
        std::string name = line.substr(colon + 1);
        byCode[abbr] = name;
        // A later name for the same code replaces the byCode entry but leaves the old name's
        // byName entry pointing at the code.
        byName[CString(std::string_view(name)).MakeLower().str()] = abbr;
    }
}

bool CCountryInfo::GetFullCountry(const char* abbr, std::string* name) {
    try {
        if (name == nullptr) {
            return false;
        }
        std::string key = abbr != nullptr ? abbr : "";
        if (auto found = byCode.find(key); found != byCode.end()) {
            *name = found->second;
            return true;
        }
        // An input that is already a lower-case name is returned unchanged.
        if (byName.count(key) != 0) {
            *name = key;
            return true;
        }
        *name = "usa";
        WriteLibraryLog("Can't find Country:%s", key.c_str());
        return false;
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

bool CCountryInfo::GetAbrCountry(const char* name, std::string* abbr) {
    try {
        if (abbr == nullptr) {
            return false;
        }
        std::string key = name != nullptr ? name : "";
        if (byCode.count(key) != 0) {
            *abbr = key;
            return true;
        }
        if (auto found = byName.find(key); found != byName.end()) {
            *abbr = found->second;
            return true;
        }
        *abbr = "us";
        WriteLibraryLog("Can't find Country:%s", key.c_str());
        return false;
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

namespace quillet {

CCountryInfo& ProcessCountryTable() {
    // Built on the first call; the language guarantees a single initialisation even when callers
    // race.
    static CCountryInfo table;
    return table;
}

}  // namespace quillet

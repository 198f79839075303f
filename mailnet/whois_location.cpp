/*
 * Finds the country of an address or domain, and for an address its network name and range, by
 * asking whois servers and scanning their CR LF text answers for fixed key words. A domain is
 * first reduced to its zone or an address through CMxChecker. One query then goes to the ARIN
 * server, and its answer decides whether the APNIC or RIPE server is asked again or a listed block
 * handle is queried. Country codes are turned into names, and names back into abbreviations,
 * through the process-wide country table. No state is kept between calls, and server names are
 * read from the configuration file on each use.
 */
#include "mailnet/whois_location.h"

#include <arpa/inet.h>

#include <string_view>

#include "mailnet/client_ws.h"
#include "mailnet/dns_mx_checker.h"
#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "mailnet/whois_client.h"
#include "mailnet/whois_country.h"
#include "platform/mfc/profile.h"

namespace {

// Read from the library data folder; GetLocation and GetIpbyDomain pass the same file name to the
// MX checker.
constexpr const char* kConfigFile = "mxlookup.dat";
constexpr const char* kWhoisSection = "WHOIS SERVER";
// Longest server name read from the profile.
constexpr size_t kMaxServerText = 255;

// The order must match kKeys in WhoisServer, which is indexed by the enumerator's value.
enum class Registry { kArin, kApnic, kRipe, kRegistrar };

// Looks the registry's server up in the profile on every call, so a changed file is seen by the
// next query; the built-in host is passed as the fallback for an absent key.
std::string WhoisServer(Registry registry) {
    struct Key {
        const char* key;
        const char* fallback;
    };
    static constexpr Key kKeys[] = {
        {"ArinServer", "whois.arin.net"},
        {"ApnicServer", "whois.apnic.net"},
        {"RipeServer", "whois.ripe.net"},
        {"RegistrarServer", "whois.networksolutions.com"},
    };
    const Key& key = kKeys[static_cast<int>(registry)];
    return kaldera::mfc::GetProfileString(quillet::LibraryDataPath(kConfigFile), kWhoisSection, key.key,
                                          key.fallback, kMaxServerText);
}

std::string Lower(std::string_view text) {
    return CString(text).MakeLower().str();
}

// Strips the C whitespace set from both ends; an empty or all-blank text gives an empty string.
std::string Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(kBlank);
    return std::string(text.substr(first, last - first + 1));
}

// The line above the line holding the first `key`, lower-cased and trimmed (answers end every line
// in CR LF): the country code of the registration's address block.
std::string LineAbove(std::string_view text, std::string_view key) {
    // Callers check first that `key` occurs; if it were missing, find would give npos and the
    // whole text would be scanned.
    std::string_view before = text.substr(0, text.find(key));
    size_t lastCr = before.rfind('\r');
    if (lastCr == std::string_view::npos) {
        return {};  // the key stands on the first line
    }
    // Example: for "Org\r\n   ZZ\r\n   Netname: X", `before` is "Org\r\n   ZZ\r\n   "; cutting at
    // its last CR leaves "Org\r\n   ZZ", the text after the last CR LF is "   ZZ", and the result
    // is "zz".
    before = before.substr(0, lastCr);
    size_t lineStart = before.rfind("\r\n");
    // With no CR LF before it, the line above is the first line of the answer and is taken whole.
    if (lineStart != std::string_view::npos) {
        before = before.substr(lineStart + 2);
    }
    return Lower(Trim(before));
}

// The text between the first '(' of `text` and the next ')'.
bool Parenthesised(std::string_view text, std::string* inside) {
    size_t open = text.find('(');
    if (open == std::string_view::npos) {
        return false;
    }
    // The ')' is searched only after the '(', so an earlier ')' is ignored; a '(' without a later
    // ')' fails and leaves `inside` as it was.
    size_t close = text.find(')', open + 1);
    if (close == std::string_view::npos) {
        return false;
    }
    *inside = std::string(text.substr(open + 1, close - open - 1));
    return true;
}

bool Contains(std::string_view text, std::string_view part) {
    // An empty part matches nothing, so an empty configured server name never selects a registry.
    return !part.empty() && text.find(part) != std::string_view::npos;
}

bool ParseAddress(const std::string& text, unsigned int* value) {
    in_addr address{};
    // inet_aton returns 0 for a text it cannot read; the value is converted to host byte order so
    // the ends of a range compare as numbers.
    if (text.empty() || ::inet_aton(text.c_str(), &address) == 0) {
        return false;
    }
    *value = ntohl(address.s_addr);
    return true;
}

// `network` with each part after the first that is all zeros, counted from the end until the first
// other part, written as "255".
std::string LastOfNetwork(const std::string& network) {
    std::string last = network;
    for (size_t end = last.size(); end > 0;) {
        const size_t dot = last.rfind('.', end - 1);
        if (dot == std::string::npos) {
            break;
        }
        const std::string_view part = std::string_view(last).substr(dot + 1, end - dot - 1);
        if (part.empty() || part.find_first_not_of('0') != std::string_view::npos) {
            break;
        }
        // Only text at or after `dot` changes, and `end` then moves to the dot, so the offsets of
        // the parts still to be examined stay valid.
        last.replace(dot + 1, part.size(), "255");
        end = dot;
    }
    return last;
}

}  // namespace

CGlobalLocation::CGlobalLocation() = default;
CGlobalLocation::~CGlobalLocation() = default;

int CGlobalLocation::IsIPAddress(const char* text) {
    CClientWS parser;
    return parser.IsAddressIP(text);
}

bool CGlobalLocation::GetWhoisString(const char* query, std::string* answer, const char* server) {
    try {
        // A null server means the ARIN server from the profile.
        std::string host = server != nullptr ? server : WhoisServer(Registry::kArin);
        CClientWHOIS client;
        // Only a failed connection makes this false; the query's own result is ignored, and
        // whatever text it collected, possibly empty, is returned.
        if (client.ConnectWHOIS(host.c_str()) != 0) {
            return false;
        }
        CString text;
        (void)client.QueryWHOIS(query, &text);
        client.CloseWHOIS();
        if (answer != nullptr) {
            *answer = text.str();
        }
        return true;
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

// Reads the rest of the line after the first occurrence of `key`, up to the next CR or the end,
// trimmed and lower-cased: "netname:  EXAMPLE-NET \r\n" gives "example-net". Fails for an empty
// key, a key not found or a null `value`; the key itself is matched case-sensitively.
bool CGlobalLocation::GetKeyString(const char* text, CString key, CString* value) {
    std::string_view body = text != nullptr ? text : "";
    size_t at = body.find(key.view());
    if (key.IsEmpty() || at == std::string_view::npos || value == nullptr) {
        return false;
    }
    std::string_view rest = body.substr(at + key.view().size());
    rest = rest.substr(0, rest.find('\r'));
    *value = CString(Lower(Trim(rest)));
    return true;
}

// An answer without "Netname:" is not read as a single-block ARIN record. Otherwise the line above
// it holds the country code, and the table lookup's result is ignored, so this returns true even
// for an unknown code.
bool CGlobalLocation::DecodeCountryFromArin(const char* answer, std::string* country) {
    std::string_view text = answer != nullptr ? answer : "";
    if (text.find("Netname:") == std::string_view::npos) {
        return false;
    }
    (void)quillet::ProcessCountryTable().GetFullCountry(LineAbove(text, "Netname:").c_str(), country);
    return true;
}

// Reads the "country:" value, already lower-cased by GetKeyString, and returns whether the table
// knew the code.
bool CGlobalLocation::DecodeCountryFromApnic(const char* answer, std::string* country) {
    CString code;
    if (!GetKeyString(answer, "country:", &code)) {
        return false;
    }
    return quillet::ProcessCountryTable().GetFullCountry(code, country);
}

bool CGlobalLocation::GetCountryFromApnic(const char* ip, std::string* country) {
    std::string answer;
    (void)GetWhoisString(ip, &answer, WhoisServer(Registry::kApnic).c_str());
    return DecodeCountryFromApnic(answer.c_str(), country);
}

bool CGlobalLocation::GetCountryFromRipe(const char* ip, std::string* country) {
    std::string answer;
    (void)GetWhoisString(ip, &answer, WhoisServer(Registry::kRipe).c_str());
    // The RIPE answer is read with the same decoder, so only its "country:" key is used.
    return DecodeCountryFromApnic(answer.c_str(), country);
}

// Skips the first line, so parentheses in a header are ignored, and takes the first parenthesised
// handle after it; an answer without any CR fails.
bool CGlobalLocation::GetNetBlk(const char* answer, std::string* handle) {
    std::string_view text = answer != nullptr ? answer : "";
    size_t firstCr = text.find('\r');
    if (firstCr == std::string_view::npos || handle == nullptr) {
        return false;
    }
    return Parenthesised(text.substr(firstCr), handle);
}

bool CGlobalLocation::GetDomainBlk(const char* answer, std::string* handle) {
    std::string_view text = answer != nullptr ? answer : "";
    // When the phrase is present, the search starts there, so parentheses before it are skipped;
    // otherwise the first parenthesised text of the whole answer is the handle.
    size_t policy = text.find("by this policy");
    if (policy != std::string_view::npos) {
        text = text.substr(policy);
    }
    return handle != nullptr && Parenthesised(text, handle);
}

// Accepts "first - last" or a single network number; the outputs are written only when both ends
// parse, so on failure they keep their previous values.
bool CGlobalLocation::DecodeNetid(const char* range, unsigned int* first, unsigned int* last) {
    if (range == nullptr || first == nullptr || last == nullptr) {
        return false;
    }
    std::string_view text = range;
    std::string from;
    std::string to;
    size_t dash = text.find('-');
    if (dash != std::string_view::npos && dash > 0) {
        from = Trim(text.substr(0, dash));
        to = Trim(text.substr(dash + 1));
    } else {
        // A network number: its block runs to the address with its trailing zero parts made 255
        // ("10.0.0.0" to "10.255.255.255", "203.0.113.0" to "203.0.113.255"); the first part stays.
        from = Trim(text);
        to = LastOfNetwork(from);
    }
    unsigned int firstValue = 0;
    unsigned int lastValue = 0;
    if (!ParseAddress(from, &firstValue) || !ParseAddress(to, &lastValue)) {
        return false;
    }
    *first = firstValue;
    *last = lastValue;
    return true;
}

// Expects an empty `country` on entry, which GetLocation ensures, because success is judged by
// whether it is still empty at the end. A name is resolved to an address and ARIN is asked; APNIC
// takes over when its server name appears in the answer, RIPE when "RIPE" does; otherwise the ARIN
// record is decoded, or for a list of blocks the first block's record.
bool CGlobalLocation::QueryWhoisByIp(const char* target, std::string* country) {
    std::string ip = target != nullptr ? target : "";
    if (!IsIPAddress(ip.c_str()) && GetIpbyDomain(ip.c_str(), &ip) != 0) {
        return false;
    }
    std::string answer;
    (void)GetWhoisString(ip.c_str(), &answer, nullptr);
    if (Contains(answer, WhoisServer(Registry::kApnic))) {
        return GetCountryFromApnic(ip.c_str(), country);
    }
    if (Contains(answer, "RIPE")) {
        return GetCountryFromRipe(ip.c_str(), country);
    }
    if (!DecodeCountryFromArin(answer.c_str(), country)) {
        std::string handle;
        if (GetNetBlk(answer.c_str(), &handle)) {  // a list of blocks: ask for the first one
            std::string block;
            (void)GetWhoisString(handle.c_str(), &block, nullptr);
            (void)DecodeCountryFromArin(block.c_str(), country);
        }
    }
    if (!country->empty()) {
        return true;
    }
    *country = "nofind";
    return false;
}

// Asks the registrar with the lower-cased domain. An answer containing "!xxx" is a list, so the
// handle after "by this policy" is queried instead. Text before "Registrant:" is dropped, so the
// search for "Domain Name:" and the line above it starts at the registrant section.
bool CGlobalLocation::QueryWhoisByName(const char* domain, std::string* country) {
    const std::string registrar = WhoisServer(Registry::kRegistrar);
    std::string answer;
    (void)GetWhoisString(Lower(domain != nullptr ? domain : "").c_str(), &answer, registrar.c_str());
    if (answer.find("!xxx") != std::string::npos) {  // several records: ask for the first one
        std::string handle;
        if (!GetDomainBlk(answer.c_str(), &handle)) {
            // A list without a handle gives false without touching `country`.
            return false;
        }
        answer.clear();
        (void)GetWhoisString(handle.c_str(), &answer, registrar.c_str());
    }
    size_t registrant = answer.find("Registrant:");
    if (registrant != std::string::npos) {
        answer.erase(0, registrant);
    }
    if (answer.find("Domain Name:") != std::string::npos) {
        (void)quillet::ProcessCountryTable().GetFullCountry(LineAbove(answer, "Domain Name:").c_str(),
                                                            country);
    }
    if (!country->empty()) {
        return true;
    }
    *country = "nofind";
    return false;
}

// Lower-cases the target, rejects one without a dot, and reduces a domain to its real zone name
// before the top-level domain is tried, so a domain whose zone cannot be found fails even when it
// ends in a country code. `byIp` selects the address path or the registrar path.
bool CGlobalLocation::GetLocation(const char* target, std::string* country, bool byIp) {
    try {
        if (target == nullptr || country == nullptr) {
            return false;
        }
        const std::string lowered = Lower(target);
        // Checked before any look-up: a text without a dot is no address and no domain.
        size_t lastDot = lowered.rfind('.');
        if (lastDot == std::string::npos) {
            *country = "Error";
            return false;
        }
        std::string query;
        if (IsIPAddress(lowered.c_str())) {
            query = lowered;
        } else {
            CMxChecker checker;
            char config[] = "mxlookup.dat";
            (void)checker.CheckMailServer(lowered.c_str(), config);
            CString zone;
            if (!checker.GetRealDomainName(&zone)) {
                return false;
            }
            query = zone.str();
        }
        // A country-code top-level domain names the country without any whois query.
        if (quillet::ProcessCountryTable().GetFullCountry(lowered.substr(lastDot + 1).c_str(), country)) {
            return true;
        }
        // A failed lookup can leave the table's fallback name in `country`, and the whois paths
        // judge success by emptiness, so the value is cleared first.
        country->clear();
        return byIp ? QueryWhoisByIp(query.c_str(), country) : QueryWhoisByName(query.c_str(), country);
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

// Writes the country name into `code`, then looks up its abbreviation in the same string; that
// lookup's result is ignored, so true only says that a name was found.
bool CGlobalLocation::GetCountryCode(const char* target, std::string* code, bool byIp) {
    try {
        if (!GetLocation(target, code, byIp)) {
            return false;
        }
        // The table's names are keyed in lower case; the name found is as the file writes it.
        (void)quillet::ProcessCountryTable().GetAbrCountry(Lower(*code).c_str(), code);
        return true;
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

// Returns 0 with an address, kNoZone when neither the domain nor its real zone is known, and
// kNoAddress when the zone was found but had no address. A dotted address is returned as it is.
// Otherwise it tries the domain's own address, then the zone name, then the zone's address through
// a second checker.
int CGlobalLocation::GetIpbyDomain(const char* domain, std::string* ip) {
    try {
        if (domain == nullptr || ip == nullptr) {
            return kNoZone;
        }
        if (IsIPAddress(domain)) {
            *ip = domain;
            return 0;
        }
        char config[] = "mxlookup.dat";
        CMxChecker checker;
        (void)checker.CheckMailServer(domain, config);
        CString address;
        if (checker.GetRealDomainIp(&address)) {
            *ip = address.str();
            return 0;
        }
        CString zone;
        if (!checker.GetRealDomainName(&zone)) {
            (void)checker.CheckMailServer(domain, config);
            if (!checker.GetRealDomainName(&zone)) {
                WriteLibraryLog("%s is Bad Domain\n", domain);
                return kNoZone;
            }
        }
        CMxChecker second;
        (void)second.CheckMailServer(zone, config);
        if (second.GetRealDomainIp(&address)) {
            *ip = address.str();
            return 0;
        }
        return kNoAddress;
    } catch (...) {
        return kNoZone;  // out of memory: nothing leaves the exported class as an exception
    }
}

// Only dotted addresses are accepted. As in QueryWhoisByIp, one ARIN answer picks APNIC or RIPE,
// and then country, "netname:" and "inetnum:" come from the regional answer. Otherwise they come
// from the ARIN record ("Netname:", then "Netnumber:" or "Netblock:"), after a block handle is
// followed when needed. The country ends as an abbreviation, and the return value says whether the
// range decoded.
bool CGlobalLocation::GetNetworkInfo(const char* ip, std::string* netname, std::string* country,
                                     unsigned int* first, unsigned int* last) {
    try {
        if (ip == nullptr || netname == nullptr || country == nullptr || !IsIPAddress(ip)) {
            return false;
        }
        country->clear();
        std::string answer;
        (void)GetWhoisString(ip, &answer, nullptr);
        std::string regional;
        if (Contains(answer, WhoisServer(Registry::kApnic))) {
            regional = WhoisServer(Registry::kApnic);
        } else if (Contains(answer, "RIPE")) {
            regional = WhoisServer(Registry::kRipe);
        }
        CString value;
        CString range;
        if (!regional.empty()) {
            std::string second;
            (void)GetWhoisString(ip, &second, regional.c_str());
            // A regional answer without a known country code fails before the network name or
            // range is read.
            if (!DecodeCountryFromApnic(second.c_str(), country)) {
                return false;
            }
            *netname = GetKeyString(second.c_str(), "netname:", &value) ? value.str() : std::string();
            (void)GetKeyString(second.c_str(), "inetnum:", &range);
        } else {
            if (!DecodeCountryFromArin(answer.c_str(), country)) {
                std::string handle;
                if (GetNetBlk(answer.c_str(), &handle)) {
                    std::string block;
                    (void)GetWhoisString(handle.c_str(), &block, nullptr);
                    // The block's record replaces the list, so the Netname and range keys below
                    // are read from it.
                    answer = block;
                    (void)DecodeCountryFromArin(answer.c_str(), country);
                }
            }
            if (country->empty()) {
                *country = "nofind";
                return false;
            }
            *netname = GetKeyString(answer.c_str(), "Netname:", &value) ? value.str() : std::string();
            if (!GetKeyString(answer.c_str(), "Netnumber:", &range)) {
                (void)GetKeyString(answer.c_str(), "Netblock:", &range);
            }
        }
        bool decoded = DecodeNetid(range, first, last);
        // The table's names are keyed in lower case; the name found is as the file writes it.
        (void)quillet::ProcessCountryTable().GetAbrCountry(Lower(*country).c_str(), country);
        return decoded;
    } catch (...) {
        return false;  // out of memory: nothing leaves the exported class as an exception
    }
}

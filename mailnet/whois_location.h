// CGlobalLocation: in which country an Internet address or a domain is registered, and what network an
// address belongs to. No state: every call asks the registries' whois servers afresh (CClientWHOIS),
// finds the country line in their answers by fixed key words, and turns the code found into a name or
// back through the process-wide country table. Domains are first turned into their DNS zone or an
// address with the MX checker ("mxlookup.dat").
//
// The four whois servers are configured in "mxlookup.dat" beside the library, section "WHOIS SERVER":
// "ArinServer" (first server for every address, default whois.arin.net), "ApnicServer" (asked when the
// first answer names it, default whois.apnic.net), "RipeServer" (asked when the first answer mentions
// "RIPE", default whois.ripe.net) and "RegistrarServer" (domain names, default
// whois.networksolutions.com).
//
// Results: true/false (int where said); texts are country names, abbreviations, "nofind" (an answer was
// read but held no country) or "Error" (a target without a dot).
#pragma once

#include <string>

#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CGlobalLocation {
public:
    static constexpr int kNoZone = 10;
    static constexpr int kNoAddress = 11;

    CGlobalLocation();
    virtual ~CGlobalLocation();
    CGlobalLocation(const CGlobalLocation&) = default;
    CGlobalLocation& operator=(const CGlobalLocation&) = default;

    // Country name of an address or domain.
    bool GetLocation(const char* target, std::string* country, bool byIp);
    // The same as an abbreviation.
    bool GetCountryCode(const char* target, std::string* code, bool byIp);
    // Network name, country abbreviation and address range (host byte order) of a dotted address.
    bool GetNetworkInfo(const char* ip, std::string* netname, std::string* country, unsigned int* first,
                        unsigned int* last);
    // One whois exchange; `server` null: the North American registry. False when no connection.
    bool GetWhoisString(const char* query, std::string* answer, const char* server);
    // An address for a domain: 0, kNoZone or kNoAddress.
    int GetIpbyDomain(const char* domain, std::string* ip);
    // 1 for a dotted IPv4 address (CClientWS::IsAddressIP).
    int IsIPAddress(const char* text);

protected:
    bool QueryWhoisByIp(const char* target, std::string* country);
    bool QueryWhoisByName(const char* domain, std::string* country);
    bool DecodeCountryFromArin(const char* answer, std::string* country);
    bool DecodeCountryFromApnic(const char* answer, std::string* country);
    bool GetCountryFromApnic(const char* ip, std::string* country);
    bool GetCountryFromRipe(const char* ip, std::string* country);
    bool GetNetBlk(const char* answer, std::string* handle);
    bool GetDomainBlk(const char* answer, std::string* handle);
    bool GetKeyString(const char* text, CString key, CString* value);
    // False for a null or unparsable range.
    bool DecodeNetid(const char* range, unsigned int* first, unsigned int* last);
};

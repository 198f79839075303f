// The WHOIS and FINGER clients and the location lookup against real peers: in.fingerd behind socat,
// gwhois behind socat (forwarding to a canned registry), and canned answers of the regional registries
// and a registrar on four loopback addresses, covering every referral branch. Domains are turned into
// zones and addresses by the MX checker against nsd.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "mailnet/whois_client.h"
#include "mailnet/whois_country.h"
#include "mailnet/whois_location.h"
#include "platform/base/locations.h"
#include "tests/dns/canned_whois.h"
#include "tests/dns/zones.h"
#include "tests/support/peers/nsd.h"
#include "tests/support/test_support.h"

namespace kaldera::test {
namespace {

// These four addresses match the [WHOIS SERVER] entries written in SetUp; kGwhois is used only by
// ThroughGwhois.
constexpr const char* kArin = "127.0.0.1";
constexpr const char* kApnic = "127.0.0.2";
constexpr const char* kRipe = "127.0.0.3";
constexpr const char* kRegistrar = "127.0.0.4";
constexpr const char* kGwhois = "127.0.0.5";

// The North American registry: a block of its own, a list of blocks, a referral to the Asia-Pacific
// registry (naming its configured server) and a mention of the European one.
std::map<std::string, std::string> ArinAnswers() {
    const std::string single =
        "Example Networks (NET-192-0-2-0-1)\n   1 Main Street\n   Springfield, IL 62701\n   US\n\n"
        "   Netname: EXAMPLE-NET\n   Netblock: 192.0.2.0 - 192.0.2.255\n\n   Coordinator:\n      Doe, Jane\n";
    return {
        {"192.0.2.1", single},
        {"192.0.2.10", single},
        {"198.51.100.7",
         "Big Provider (NET-198-51-0-0-1) 198.51.0.0 - 198.51.255.255\n"
         "Customer One (NET-198-51-100-0-1) 198.51.100.0 - 198.51.100.255\n"
         "Customer Two (NET-198-51-100-128-1) 198.51.100.128 - 198.51.100.255\n\n"
         "To single out one record, look it up with \"!xxx\", where xxx is the handle.\n"},
        {"NET-198-51-100-0-1",
         "Customer One (NET-198-51-100-0-1)\n   2 Harbour Road\n   Toronto, ON\n   CA\n\n"
         "   Netname: CUSTOMER-ONE\n   Netnumber: 198.51.100.0\n"},
        {"203.0.113.5",
         "Asia Pacific Network Information Center (NETBLK-APNIC-CIDR-BLK)\n"
         "   Level 1, 33 Park Road\n   AU\n\n   Netname: APNIC-CIDR-BLK\n   Netblock: 203.0.0.0 - "
         "203.255.255.255\n"
         "ReferralServer: whois://127.0.0.2\n"},
        {"100.64.0.9",
         "European Regional Internet Registry/RIPE NCC (NETBLK-RIPE-C3)\n   Amsterdam\n   NL\n\n"
         "   Netname: RIPE-CBLK3\n"},
    };
}

std::map<std::string, std::string> ApnicAnswers() {
    return {{"203.0.113.5",
             "% [whois.apnic.net node-1]\n\ninetnum:      203.0.113.0 - 203.0.113.255\n"
             "netname:      EXAMPLE-AP\ndescr:        Example Pacific\ncountry:      JP\n"}};
}

std::map<std::string, std::string> RipeAnswers() {
    return {{"100.64.0.9",
             "% This is the RIPE Database query service.\n\ninetnum:        100.64.0.0 - 100.64.255.255\n"
             "netname:        EXAMPLE-EU\ncountry:        NL\nsource:         RIPE\n"}};
}

// example.test puts the country on the line above "Domain Name:"; multi.test lists two handles,
// and only MULTI-DOM has a record of its own.
std::map<std::string, std::string> RegistrarAnswers() {
    return {
        {"example.test",
         "The Data in the registrar's database is provided for information only.\n\n"
         "Registrant:\nExample Inc (EXAMPLE-DOM)\n   1 Elbchaussee\n   Hamburg\n   DE\n\n"
         "   Domain Name: EXAMPLE.TEST\n\n   Administrative Contact:\n      Doe, John\n"},
        {"multi.test",
         "By submitting a query you agree to abide by this policy.\n\n"
         "Multi One (MULTI-DOM)                         MULTI.TEST\n"
         "Multi Two (MULTI2-DOM)                        MULTI.TEST.EXTRA\n\n"
         "To single out one record, look it up with \"!xxx\", where xxx is the handle.\n"},
        {"MULTI-DOM",
         "Registrant:\nMulti One Ltd (MULTI-DOM)\n   Chiyoda\n   Tokyo\n   JP\n\n   Domain Name: "
         "MULTI.TEST\n"},
    };
}

// Each test has nsd for the MX checks, a country table, an mxlookup.dat naming the canned servers,
// and four canned servers on port 43.
class WhoisPeers : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nsd");
        MakeDirectories(TraceLogDirectory());
        // The country file maps lower-case codes to names; it is written before the table is
        // loaded from it.
        WriteFile(root_.Path("countrycodes.txt"),
                  "us:United States\nca:Canada\nde:Germany\njp:Japan\nnl:Netherlands\nau:Australia\n");
        // The process-wide table is replaced here; TearDown replaces it with one built from a path
        // that was never written.
        quillet::ProcessCountryTable() = CCountryInfo(root_.Path("countrycodes.txt").c_str());
        WriteFile(root_.Path("mxlookup.dat"),
                  "[NAME SERVER]\nDotAddr=127.0.0.1\nBackupDotAddr=127.0.0.9\nTimeout=10000\n"
                  "[WHOIS SERVER]\nArinServer=127.0.0.1\nApnicServer=127.0.0.2\nRipeServer=127.0.0.3\n"
                  "RegistrarServer=127.0.0.4\n");
        quillet::SetLibraryFolderForTesting(root_.path());
        nsd_ = std::make_unique<NsdPeer>(root_.Path("nsd"), TestZones());
        ASSERT_TRUE(nsd_->Start()) << nsd_->Log();
        // The canned servers are fixture members built before SetUp runs, so their listening state
        // can only be checked here.
        for (CannedWhois* server : {&arin_, &apnic_, &ripe_, &registrar_}) {
            ASSERT_TRUE(server->listening());
        }
    }
    void TearDown() override {
        WaitForWorkers();
        quillet::SetLibraryFolderForTesting("");
        quillet::ProcessCountryTable() = CCountryInfo(root_.Path("none").c_str());
    }

    TempRoot root_;
    std::unique_ptr<NsdPeer> nsd_;
    // Each canned server binds port 43 on its own loopback address, so the four can run side by
    // side.
    CannedWhois arin_{kArin, ArinAnswers()};
    CannedWhois apnic_{kApnic, ApnicAnswers()};
    CannedWhois ripe_{kRipe, RipeAnswers()};
    CannedWhois registrar_{kRegistrar, RegistrarAnswers()};
};

using Queries = std::vector<std::string>;

TEST_F(WhoisPeers, AddressesThroughEachReferralBranch) {
    CGlobalLocation location;
    const struct {
        const char* target;
        const char* country;
        const char* code;
        Queries arin;
        Queries apnic;
        Queries ripe;
    } cases[] = {
        {"192.0.2.1", "United States", "us", {"192.0.2.1"}, {}, {}},
        {"198.51.100.7", "Canada", "ca", {"198.51.100.7", "NET-198-51-100-0-1"}, {}, {}},
        {"203.0.113.5", "Japan", "jp", {"203.0.113.5"}, {"203.0.113.5"}, {}},
        {"100.64.0.9", "Netherlands", "nl", {"100.64.0.9"}, {}, {"100.64.0.9"}},
    };
    for (const auto& c : cases) {
        std::string country;
        for (CannedWhois* server : {&arin_, &apnic_, &ripe_}) {
            // Queries are cleared before each case, so each expected list holds only that case's
            // queries.
            server->ClearQueries();
        }
        EXPECT_TRUE(location.GetLocation(c.target, &country, true)) << c.target;
        EXPECT_EQ(country, c.country) << c.target;
        EXPECT_EQ(arin_.Queries(), c.arin) << c.target;
        EXPECT_EQ(apnic_.Queries(), c.apnic) << c.target;
        EXPECT_EQ(ripe_.Queries(), c.ripe) << c.target;
        std::string code;
        // The code is the lower-case key of the country table for the same target.
        EXPECT_TRUE(location.GetCountryCode(c.target, &code, true)) << c.target;
        EXPECT_EQ(code, c.code) << c.target;
    }
}
TEST_F(WhoisPeers, DomainsThroughTheRegistrarOrTheirCountryCode) {
    CGlobalLocation location;
    std::string country;
    // The registrar's record of the zone: the line above "Domain Name:" is the country.
    EXPECT_TRUE(location.GetLocation("Mail1.Example.TEST", &country, false));
    EXPECT_EQ(country, "Germany");
    EXPECT_EQ(registrar_.Queries(), Queries{"example.test"});
    // Several records: the first handle after "by this policy" is asked for.
    registrar_.ClearQueries();
    EXPECT_TRUE(location.GetLocation("multi.test", &country, false));
    EXPECT_EQ(country, "Japan");
    // The registrar is asked for multi.test and then for the first handle, MULTI-DOM, whose record
    // gives JP.
    EXPECT_EQ(registrar_.Queries(), (Queries{"multi.test", "MULTI-DOM"}));
    // By address: the domain's first additional address, then the North American registry.
    arin_.ClearQueries();
    EXPECT_TRUE(location.GetLocation("example.test", &country, true));
    EXPECT_EQ(country, "United States");
    EXPECT_EQ(arin_.Queries(), Queries{"192.0.2.10"});
    // A country-code top-level domain whose zone the MX check finds: no whois query at all.
    arin_.ClearQueries();
    registrar_.ClearQueries();
    // example.de is a zone in nsd, and its top-level code de maps straight to Germany in the
    // country table.
    EXPECT_TRUE(location.GetLocation("mail.example.de", &country, false));
    EXPECT_EQ(country, "Germany");
    std::string code;
    EXPECT_TRUE(location.GetCountryCode("mail.example.de", &code, true));
    EXPECT_EQ(code, "de");
    EXPECT_TRUE(arin_.Queries().empty());
    EXPECT_TRUE(registrar_.Queries().empty());
    // No zone: false, the country untouched.
    country = "untouched";
    // missing.nowhere has no zone in nsd, so the call fails without writing the output.
    EXPECT_FALSE(location.GetLocation("missing.nowhere", &country, true));
    EXPECT_EQ(country, "untouched");
    // A registrar that knows nothing of the domain.
    EXPECT_FALSE(location.GetLocation("2.0.192.in-addr.arpa", &country, false));
    EXPECT_EQ(country, "nofind");
}

TEST_F(WhoisPeers, AddressesOfDomains) {
    CGlobalLocation location;
    std::string ip;
    // A dotted address comes back unchanged as its own address.
    EXPECT_EQ(location.GetIpbyDomain("10.1.2.3", &ip), 0);
    EXPECT_EQ(ip, "10.1.2.3");
    EXPECT_EQ(location.GetIpbyDomain("example.test", &ip), 0);
    EXPECT_EQ(ip, "192.0.2.10");
    // No MX answer with an address, but a zone: the zone's own check gives the address.
    EXPECT_EQ(location.GetIpbyDomain("nomx.example.test", &ip), 0);
    EXPECT_EQ(ip, "192.0.2.10");
    // A name with no zone gives kNoZone and logs it as a bad domain.
    EXPECT_EQ(location.GetIpbyDomain("missing.nowhere", &ip), CGlobalLocation::kNoZone);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::string log = ReadFile(quillet::LibraryLogFileName(quillet::LibraryLogPrefix(), local));
    EXPECT_NE(log.find("missing.nowhere is Bad Domain"), std::string::npos) << log;
}

TEST_F(WhoisPeers, NetworkInfoOfEachRegistry) {
    CGlobalLocation location;
    const struct {
        const char* ip;
        bool ok;
        const char* netname;
        const char* country;
        unsigned first;
        unsigned last;
    } cases[] = {
        {"192.0.2.1", true, "example-net", "us", 0xC0000200u, 0xC00002FFu},
        {"198.51.100.7", true, "customer-one", "ca", 0xC6336400u, 0xC63364FFu},
        {"203.0.113.5", true, "example-ap", "jp", 0xCB007100u, 0xCB0071FFu},
        {"100.64.0.9", true, "example-eu", "nl", 0x64400000u, 0x6440FFFFu},
    };
    for (const auto& c : cases) {
        std::string netname;
        std::string country;
        unsigned first = 0;
        unsigned last = 0;
        EXPECT_EQ(location.GetNetworkInfo(c.ip, &netname, &country, &first, &last), c.ok) << c.ip;
        EXPECT_EQ(netname, c.netname) << c.ip;
        EXPECT_EQ(country, c.country) << c.ip;
        EXPECT_EQ(first, c.first) << c.ip;
        EXPECT_EQ(last, c.last) << c.ip;
    }
    std::string netname;
    std::string country;
    unsigned first = 0;
    unsigned last = 0;
    // A domain name in place of an address returns false.
    EXPECT_FALSE(location.GetNetworkInfo("example.test", &netname, &country, &first, &last));
    EXPECT_FALSE(location.GetNetworkInfo("192.0.2.99", &netname, &country, &first, &last));  // "No match"
    EXPECT_EQ(country, "nofind");
}

// gwhois, Debian's whois proxy, run as a server behind socat and forwarding to the canned registry.
TEST_F(WhoisPeers, ThroughGwhois) {
    KALDERA_REQUIRE_PROGRAM("gwhois");
    KALDERA_REQUIRE_PROGRAM("socat");
    WriteFile(root_.Path("gwhois/pattern"), ":whois|127.0.0.1|port=43|\n=0/1\n=128/1\n.\n");
    // socat forks one gwhois per connection, with the connection as its input and output.
    Peer gwhois({"socat", std::string("TCP-LISTEN:43,bind=") + kGwhois + ",reuseaddr,fork",
                 "EXEC:gwhois -C " + root_.Path("gwhois")});
    // Waits up to 20 s for port 43 on kGwhois before querying.
    ASSERT_TRUE(gwhois.WaitForTcpPort(43, std::chrono::seconds(20), kGwhois));
    arin_.ClearQueries();
    CClientWHOIS client;
    ASSERT_EQ(client.ConnectWHOIS(kGwhois), 0);
    CString answer;
    ASSERT_EQ(client.QueryWHOIS("192.0.2.1", &answer), 0);
    // The canned server sends LF line ends, but the client's answer must have CRLF ends and no
    // blank lines at all.
    EXPECT_NE(answer.Find("Querying 127.0.0.1:43 with whois.\r\n"), -1) << answer.GetString();
    EXPECT_NE(answer.Find("   US\r\n   Netname: EXAMPLE-NET\r\n"), -1) << answer.GetString();
    EXPECT_EQ(answer.Find("\r\n\r\n"), -1);
    EXPECT_EQ(answer.Find("\n\n"), -1);
    // Only the one address reaches the canned server through gwhois.
    EXPECT_EQ(arin_.Queries(), Queries{"192.0.2.1"});

    std::string text;
    CGlobalLocation location;
    ASSERT_TRUE(location.GetWhoisString("198.51.100.7", &text, kGwhois));
    EXPECT_NE(text.find("Customer One (NET-198-51-100-0-1)"), std::string::npos) << text;
    EXPECT_FALSE(location.GetWhoisString("x", &text, "127.0.0.9"));  // no connection: false
}

// Debian's in.fingerd behind socat, asked for the super-user.
TEST_F(WhoisPeers, FingerThroughInFingerd) {
    KALDERA_REQUIRE_PROGRAM("in.fingerd");
    KALDERA_REQUIRE_PROGRAM("finger");
    KALDERA_REQUIRE_PROGRAM("socat");
    Peer fingerd({"socat", "TCP-LISTEN:79,bind=127.0.0.1,reuseaddr,fork", "EXEC:/usr/sbin/in.fingerd"});
    ASSERT_TRUE(fingerd.WaitForTcpPort(79));
    CClientFINGER client;
    ASSERT_EQ(client.ConnectFINGER("127.0.0.1"), 0);
    CString answer;
    ASSERT_EQ(client.QueryFINGER("root", &answer), 0);
    EXPECT_NE(answer.Find("Login: root"), -1) << answer.GetString();
    EXPECT_NE(answer.Find("Directory: /root"), -1) << answer.GetString();
    // The answer must end in CRLF and contain no blank line.
    EXPECT_EQ(answer.Right(2), "\r\n");
    EXPECT_EQ(answer.Find("\r\n\r\n"), -1);
    // The same text as the finger program prints locally, line for line (blank lines dropped).
    std::string local = CommandOutput("finger -l root 2>/dev/null");
    std::string expected;
    size_t start = 0;
    while (start < local.size()) {
        size_t end = local.find('\n', start);
        std::string line = local.substr(start, end - start);
        // Empty lines are skipped, and so are lines containing "dle" or "On since"; every other
        // line printed locally must appear in the answer.
        if (!line.empty() && line.find("dle") == std::string::npos &&
            line.find("On since") == std::string::npos) {
            EXPECT_NE(answer.Find(line.c_str()), -1) << line;
        }
        // The last line may lack a newline; then end is npos and the loop stops.
        start = end == std::string::npos ? local.size() : end + 1;
    }
}

}  // namespace
}  // namespace kaldera::test

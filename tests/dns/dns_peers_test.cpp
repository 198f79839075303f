// The DNS client and the MX checker against real name servers: nsd (authoritative) and unbound (a
// resolver reaching nsd through a stub zone), compared record by record with dig over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mailnet/dns_client.h"
#include "mailnet/dns_mx_checker.h"
#include "mailnet/dns_query_thread.h"
#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "mailnet/testing/scripted_peer.h"
#include "platform/base/locations.h"
#include "tests/dns/zones.h"
#include "tests/support/peers/nsd.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;

namespace kaldera::test {
namespace {

const char* TypeName(int type) {
    switch (type) {
        case 1:
            return "A";
        case 2:
            return "NS";
        case 5:
            return "CNAME";
        case 6:
            return "SOA";
        case 12:
            return "PTR";
        case 13:
            return "HINFO";
        case 14:
            return "MINFO";
        case 15:
            return "MX";
        case 16:
            return "TXT";
        case 28:
            return "AAAA";
        default:
            return "OTHER";
    }
}

// Drops one final dot from a name dig prints, so "mail1.example.test." becomes
// "mail1.example.test"; a lone "." (the root) is kept, because the size must exceed 1.
std::string StripDot(std::string name) {
    if (name.size() > 1 && name.back() == '.') {
        name.pop_back();
    }
    return name;
}

// "section owner TYPE data" of one of our records; data written as dig writes it, less quotes and
// final dots.
std::string OurLine(const char* section, const CRecordDNS& r) {
    std::ostringstream line;
    line << section << " " << r.name << " " << TypeName(r.type) << " ";
    // Each case puts the fields in dig's order; for MX the preference comes before the exchange,
    // e.g. "ANSWER example.test MX 10 mail1.example.test".
    switch (r.type) {
        case 15:
            line << r.preference << " " << r.data;
            break;
        case 6:
            // The SOA fields follow dig's order: primary server, mailbox, serial, refresh, retry,
            // expire, minimum. The serial is printed as an unsigned decimal, as dig prints it.
            line << r.data << " " << r.data2 << " " << static_cast<unsigned>(r.serial) << " " << r.refresh
                 << " " << r.retry << " " << r.expire << " " << r.minimum;
            break;
        // HINFO and MINFO carry two fields, joined with one space as dig's words are after
        // DigRecords splits them.
        case 13:
        case 14:
            line << r.data << " " << r.data2;
            break;
        default:
            line << r.data;
            break;
    }
    return line.str();
}

// Collects every record of the client's last response as one OurLine per record and sorts them.
// The order of records within a response then cannot affect the comparison with dig.
std::vector<std::string> OurRecords(CClientDNS& client) {
    std::vector<std::string> lines;
    // A table of member-function pointers lets one loop walk the answer, authority and additional
    // sections alike.
    const struct {
        const char* name;
        int (CClientDNS::*count)(int*);
        int (CClientDNS::*get)(int, CRecordDNS*);
    } sections[] = {{"ANSWER", &CClientDNS::GetAnswerRecordNumber, &CClientDNS::GetAnswerRecord},
                    {"AUTHORITY", &CClientDNS::GetAuthorityRecordNumber, &CClientDNS::GetAuthorityRecord},
                    {"ADDITIONAL", &CClientDNS::GetAdditionalRecordNumber, &CClientDNS::GetAdditionalRecord}};
    for (const auto& section : sections) {
        // The count call's return code is ignored; if it writes nothing, n stays 0 and the section
        // adds no lines.
        int n = 0;
        (void)(client.*section.count)(&n);
        for (int i = 0; i < n; ++i) {
            CRecordDNS record;
            // Each fetch must return 0. If one fails, the line is still built from whatever the
            // record holds, so the failure also shows up in the comparison.
            EXPECT_EQ((client.*section.get)(i, &record), 0);
            lines.push_back(OurLine(section.name, record));
        }
    }
    // Sorted the same way as DigRecords' lines, so the two vectors compare by content alone.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// dig's view of the same question, over TCP, without EDNS (as our client asks).
std::vector<std::string> DigRecords(const std::string& server, const std::string& name, const char* type) {
    // +noall, then +comments, keeps the ";; ANSWER SECTION:"-style headers that tell which section
    // each record line belongs to; the three section flags keep the records themselves.
    std::string output = CommandOutput("dig +tcp +noedns +noall +comments +answer +authority +additional @" +
                                       server + " " + name + " " + type);
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // A header such as ";; AUTHORITY SECTION:" sets section to the word after ";; ", here
        // "AUTHORITY"; that header line itself adds no record.
        if (line.rfind(";; ", 0) == 0 && line.find(" SECTION:") != std::string::npos) {
            section = line.substr(3, line.find(' ', 3) - 3);
            continue;
        }
        // Blank lines and other comment lines are skipped, as is any record line seen before the
        // first section header.
        if (line.empty() || line[0] == ';' || section.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string owner, ttl, cls, rtype;
        // dig's first four columns are owner, TTL, class and type. TTL and class are read only to
        // be dropped, since OurLine prints neither.
        fields >> owner >> ttl >> cls >> rtype;
        std::string rest;
        // rest keeps the remaining data, still with its leading whitespace.
        std::getline(fields, rest);
        std::vector<std::string> words;
        if (rtype == "TXT" || rtype == "HINFO") {
            // Quoted character-strings: TXT runs them together, HINFO keeps them apart.
            std::string joined;
            // Takes the text between each pair of quotes as one word. After a string, at jumps to
            // its closing quote, so the next find starts past it. "\"v=spf1 -all\" \"second
            // string\"" gives the words "v=spf1 -all" and "second string".
            for (size_t at = rest.find('"'); at != std::string::npos; at = rest.find('"', at + 1)) {
                size_t end = rest.find('"', at + 1);
                words.push_back(rest.substr(at + 1, end - at - 1));
                at = end;
            }
        } else {
            // Unquoted data is split on whitespace and loses final dots, so "10
            // mail1.example.test." gives "10" and "mail1.example.test".
            std::istringstream parts(rest);
            std::string word;
            while (parts >> word) {
                words.push_back(StripDot(word));
            }
        }
        std::string data;
        for (size_t i = 0; i < words.size(); ++i) {
            // TXT words are joined with nothing between them and all others with one space, so the
            // txt record's data becomes "v=spf1 -allsecond string".
            data += (i == 0 || rtype == "TXT") ? words[i] : " " + words[i];
        }
        // Builds the same "section owner TYPE data" shape that OurLine builds, so equal records
        // give equal strings.
        lines.push_back(section + " " + StripDot(owner) + " " + rtype + " " + data);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// type is the word handed to dig and code is the number handed to QueryDNS; the two must name the
// same record type.
struct Question {
    const char* name;
    const char* type;
    int code;
};

// Covers every type TypeName knows, the 150-string TXT answer under big, and nomx, a name that has
// an address but no MX record.
const Question kQuestions[] = {
    {"example.test", "MX", 15},         {"example.test", "SOA", 6},
    {"example.test", "NS", 2},          {"www.example.test", "CNAME", 5},
    {"host.example.test", "HINFO", 13}, {"box.example.test", "MINFO", 14},
    {"txt.example.test", "TXT", 16},    {"10.2.0.192.in-addr.arpa", "PTR", 12},
    {"mail1.example.test", "A", 1},     {"mail1.example.test", "AAAA", 28},
    {"big.example.test", "TXT", 16},    {"nomx.example.test", "MX", 15},
};

class DnsPeers : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nsd");
        MakeDirectories(TraceLogDirectory());
        nsd_ = std::make_unique<NsdPeer>(root_.Path("nsd"), TestZones());
        ASSERT_TRUE(nsd_->Start()) << nsd_->Log();
        quillet::SetLibraryFolderForTesting(root_.path());
    }
    void TearDown() override {
        // Workers abandoned by a time-out are waited for before the library folder is reset, so
        // none still uses it afterwards.
        WaitForWorkers();
        quillet::SetLibraryFolderForTesting("");
    }

    void Configure(const std::string& primary, const std::string& backup, int timeoutMs) {
        // Writes the [NAME SERVER] section that CMxChecker reads: primary address, backup address
        // and time-out in milliseconds.
        WriteFile(root_.Path("mxlookup.dat"), "[NAME SERVER]\nDotAddr=" + primary + "\nBackupDotAddr=" +
                                                  backup + "\nTimeout=" + std::to_string(timeoutMs) + "\n");
    }
    std::string DiagnosticLog() const {
        // The log file's name comes from today's local date, so this reads the file being written
        // during the test.
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return ReadFile(quillet::LibraryLogFileName(quillet::LibraryLogPrefix(), local));
    }

    TempRoot root_;
    std::unique_ptr<NsdPeer> nsd_;
};

// For each question, the answer CClientDNS gets must equal dig's lines for the same server, name
// and type.
void CompareWithDig(const std::string& server, bool warmFirst) {
    KALDERA_REQUIRE_PROGRAM("dig");
    for (const Question& q : kQuestions) {
        if (warmFirst) {
            (void)DigRecords(server, q.name, q.type);  // a resolver answers the same from its cache
        }
        CClientDNS client;
        ASSERT_EQ(client.ConnectDNS(server.c_str()), 0) << server;
        // The last argument is 1 here; UnboundAnswersAsDigSeesThem shows that 0 makes a resolver
        // refuse the query.
        ASSERT_EQ(client.QueryDNS(q.name, q.code, 1, 1), 0) << q.name << " " << q.type;
        std::vector<std::string> ours = OurRecords(client);
        std::vector<std::string> dig = DigRecords(server, q.name, q.type);
        // Without this check, an empty dig result would let an empty client result pass as equal.
        EXPECT_FALSE(dig.empty()) << q.name << " " << q.type;
        EXPECT_EQ(ours, dig) << server << ": " << q.name << " " << q.type;
    }
}

TEST_F(DnsPeers, NsdAnswersAsDigSeesThem) {
    // After the dig comparison, checks what that comparison drops: the TTL, and the AAAA record
    // carried as additional data.
    CompareWithDig("127.0.0.1", false);

    CClientDNS client;
    ASSERT_EQ(client.ConnectDNS("127.0.0.1"), 0);
    ASSERT_EQ(client.QueryDNS("example.test", 15, 1, 0), 0);
    EXPECT_EQ(client.IsAuthoritativeLookup(), 0);
    CRecordDNS record;
    ASSERT_EQ(client.GetAnswerRecord(0, &record), 0);
    // 3600 is the $TTL of the example.test zone.
    EXPECT_EQ(record.ttl, 3600);
    bool sawAaaa = false;
    int additional = 0;
    ASSERT_EQ(client.GetAdditionalRecordNumber(&additional), 0);
    for (int i = 0; i < additional; ++i) {
        ASSERT_EQ(client.GetAdditionalRecord(i, &record), 0);
        // mail1's AAAA record is expected among the additional records of the MX answer.
        sawAaaa |= record.type == 28 && std::string(record.data) == "2001:db8::10";
    }
    EXPECT_TRUE(sawAaaa) << "an AAAA in the additional section";
    // One connection serves several questions; the records accumulate.
    ASSERT_EQ(client.QueryDNS("big.example.test", 16, 1, 0), 0);
    int answers = 0;
    ASSERT_EQ(client.GetAnswerRecordNumber(&answers), 0);
    // 2 is the earlier MX answer (mail1 and mail2) and 150 is big's TXT strings, since answers
    // accumulate on one client.
    EXPECT_EQ(answers, 2 + 150);
    // The name error adds no answers, so the count stays at 152.
    EXPECT_EQ(client.QueryDNS("missing.example.test", 1, 1, 0), CClientDNS::kNameError);
    ASSERT_EQ(client.GetAnswerRecordNumber(&answers), 0);
    EXPECT_EQ(answers, 152);
}

TEST_F(DnsPeers, UnboundAnswersAsDigSeesThem) {
    KALDERA_REQUIRE_PROGRAM("unbound");
    UnboundPeer unbound(root_.Path("unbound"),
                        {{"example.test", "127.0.0.1@53"}, {"2.0.192.in-addr.arpa", "127.0.0.1@53"}});
    ASSERT_TRUE(unbound.Start()) << unbound.Log();
    CompareWithDig("127.0.0.2", true);

    // A resolver refuses a question without recursion from a client it does not serve that way.
    CClientDNS client;
    ASSERT_EQ(client.ConnectDNS("127.0.0.2"), 0);
    // The same MX query that nsd answered with 0 in the last argument comes back as kRefused from
    // the resolver.
    EXPECT_EQ(client.QueryDNS("example.test", 15, 1, 0), CClientDNS::kRefused);
}

TEST_F(DnsPeers, MxCheckerFallsBackFromARefusedPrimary) {
    // The primary fails to connect, so the answer can only have come from nsd as the backup.
    Configure("127.0.0.3", "127.0.0.1", 10000);  // nothing listens on 127.0.0.3
    CMxChecker checker;
    char config[] = "mxlookup.dat";
    // 2 matches the two MX records of example.test.
    ASSERT_EQ(checker.CheckMailServer("example.test", config), 2);
    CString name;
    CString host;
    int preference = 0;
    // Index 0 gives the queried name, the exchange host and its preference; index 2 is past the
    // last entry and returns 0.
    ASSERT_EQ(checker.GetServerNameAddr(0, &name, &host, &preference), 1);
    EXPECT_EQ(name, "example.test");
    EXPECT_EQ(host, "mail1.example.test");
    EXPECT_EQ(preference, 10);
    ASSERT_EQ(checker.GetServerNameAddr(1, &name, &host, &preference), 1);
    EXPECT_EQ(host, "mail2.example.test");
    EXPECT_EQ(preference, 20);
    EXPECT_EQ(checker.GetServerNameAddr(2, &name, &host, &preference), 0);
    CString zone;
    ASSERT_EQ(checker.GetRealDomainName(&zone), 1);
    EXPECT_EQ(zone, "example.test");
    CString ip;
    ASSERT_EQ(checker.GetRealDomainIp(&ip), 1);
    EXPECT_EQ(ip, "192.0.2.10");
    EXPECT_NE(DiagnosticLog().find("Connection DNS [127.0.0.3] Fail !"), std::string::npos)
        << DiagnosticLog();

    // A domain that exists without mail exchangers: 0, but the result is held.
    ASSERT_EQ(checker.CheckMailServer("nomx.example.test", config), 0);
    // nomx.example.test returns 0, yet the checker still reports the enclosing zone example.test.
    ASSERT_EQ(checker.GetRealDomainName(&zone), 1);
    EXPECT_EQ(zone, "example.test");

    // A copy takes no result; a move takes it.
    CMxChecker copy(checker);
    // A copy-constructed checker reports no zone, while a moved-to one keeps the result.
    EXPECT_EQ(copy.GetRealDomainName(&zone), 0);
    CMxChecker moved(std::move(checker));
    EXPECT_EQ(moved.GetRealDomainName(&zone), 1);

    // StopCurrentLookup returns 1 and afterwards every getter returns 0: no server entry, zone or
    // address is left.
    EXPECT_EQ(moved.StopCurrentLookup(), 1);
    EXPECT_EQ(moved.GetServerNameAddr(0, &name, &host, &preference), 0);
    EXPECT_EQ(moved.GetRealDomainName(&zone), 0);
    EXPECT_EQ(moved.GetRealDomainIp(&ip), 0);
}

// A "Timeout" that is not digits alone would read as the number it starts with, or 0, and fail every
// look-up at once: it is logged and the default of 5000 ms used, so the check answers.
TEST_F(DnsPeers, MxCheckerTimeoutThatIsNoNumberIsLoggedAndTheDefaultUsed) {
    // Each case gives the Timeout text and whether the warning line must appear; " 5000 " and an
    // empty value pass without one, and so do plain digits.
    const struct {
        const char* text;
        bool logged;
    } cases[] = {
        {"5000", false},
        {" 5000 ", false},
        {"", false},
        {"abc", true},
        {"5s", true},
        {"-1", true},
        {"+5000", true},
        {"1e4", true},
        {"0x1388", true},
        {"5000 ms", true},
        {"5.5", true},
        {"\xEF\xBB\xBF"
         "5000",
         true},
        {"99999999999", true},
        {"99999999999999999999", true},
    };
    char config[] = "mxlookup.dat";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        WriteFile(root_.Path("mxlookup.dat"),
                  std::string("[NAME SERVER]\nDotAddr=127.0.0.1\nBackupDotAddr=127.0.0.1\nTimeout=") +
                      c.text + "\n");
        // Only log text written after this point is searched, so a line from an earlier case
        // cannot satisfy a later one.
        const std::size_t before = DiagnosticLog().size();
        CMxChecker checker;
        // Whatever the Timeout text, the check must still find both MX records.
        EXPECT_EQ(checker.CheckMailServer("example.test", config), 2);
        const std::string written = DiagnosticLog().substr(before);
        // The expected warning quotes the raw text and the full path of mxlookup.dat.
        const std::string line = std::string("MX Checker: Timeout [") + c.text + "] in " +
                                 root_.Path("mxlookup.dat") + " is no number of milliseconds: 5000 used";
        // The line must be present exactly when the case says it is logged.
        EXPECT_EQ(written.find(line) != std::string::npos, c.logged) << written;
    }
}

TEST_F(DnsPeers, MxCheckerThroughAResolverAndWithBothServersDown) {
    KALDERA_REQUIRE_PROGRAM("unbound");
    // This resolver gets a stub only for example.test.
    UnboundPeer unbound(root_.Path("unbound"), {{"example.test", "127.0.0.1@53"}});
    ASSERT_TRUE(unbound.Start()) << unbound.Log();
    Configure("127.0.0.2", "127.0.0.3", 10000);
    CMxChecker checker;
    char config[] = "mxlookup.dat";
    EXPECT_EQ(checker.CheckMailServer("example.test", config), 2);  // refused without, answered with RD

    // Neither address has a server, so the check returns 0 and no zone is reported.
    Configure("127.0.0.3", "127.0.0.4", 10000);
    EXPECT_EQ(checker.CheckMailServer("example.test", config), 0);
    CString zone;
    EXPECT_EQ(checker.GetRealDomainName(&zone), 0);
    // A name the server does not know: no records at all, so both attempts fail.
    Configure("127.0.0.1", "127.0.0.1", 10000);
    EXPECT_EQ(checker.CheckMailServer("missing.example.test", config), 0);
    EXPECT_EQ(checker.GetRealDomainName(&zone), 0);
}

TEST_F(DnsPeers, SilentServerIsAbandonedTwiceAndItsWorkersCleanUp) {
    nsd_.reset();  // the silent server takes 127.0.0.1:53
    quillet::testing::ScriptedPeer silent(53, {quillet::testing::Silence()});
    ASSERT_TRUE(silent.listening());
    // With 1500 ms per attempt, the two attempts must together take at least 2 × 1500 − 200 = 2800
    // ms.
    const int timeoutMs = 1500;
    Configure("127.0.0.1", "127.0.0.1", timeoutMs);
    CMxChecker checker;
    char config[] = "mxlookup.dat";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checker.CheckMailServer("example.test", config), 0);
    // Both attempts waited their whole time-out (a generous margin for clock rounding, no upper bound).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * timeoutMs - 200));
    CString zone;
    EXPECT_EQ(checker.GetRealDomainName(&zone), 0);
    // The abandoned workers end on their own (bounded by the same time-out) and free their clients.
    for (int i = 0; i < 600 && CQueryDNSTrd::LiveWorkers() > 0; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(CQueryDNSTrd::LiveWorkers(), 0);
    // One connection per attempt, since primary and backup are both 127.0.0.1.
    EXPECT_EQ(silent.Connections(), 2);
}

}  // namespace
}  // namespace kaldera::test

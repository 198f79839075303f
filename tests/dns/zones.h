// The zones the end-to-end tests serve with nsd, and a helper that runs a program and gives its output.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mailnet/dns_query_thread.h"

#include "tests/support/peers/nsd.h"

namespace kaldera::test {

inline std::string ExampleTestZone() {
    std::string zone =
        "$ORIGIN example.test.\n$TTL 3600\n"
        "@ IN SOA ns1.example.test. hostmaster.example.test. 2024010101 7200 900 1209600 300\n"
        "@ IN NS ns1\n"
        "@ IN MX 10 mail1\n"
        "@ IN MX 20 mail2\n"
        "ns1 IN A 127.0.0.1\n"
        "mail1 IN A 192.0.2.10\n"
        "mail1 IN AAAA 2001:db8::10\n"
        "mail2 IN A 192.0.2.20\n"
        "www IN CNAME mail1\n"
        "host IN HINFO \"x86-64\" \"Linux\"\n"
        "box IN MINFO admin.example.test. errors.example.test.\n"
        "txt IN TXT \"v=spf1 -all\" \"second string\"\n"
        "nomx IN A 192.0.2.30\n";
    // Over 32 KiB of TXT data under one name: the TCP length prefix's high byte is above 127.
    for (int i = 0; i < 150; ++i) {
        char line[300];
        std::snprintf(line, sizeof line, "big IN TXT \"%03d%s\"\n", i, std::string(240, 'x').c_str());
        zone += line;
    }
    return zone;
}

inline std::vector<DnsZone> TestZones() {
    return {
        {"example.test", ExampleTestZone()},
        {"2.0.192.in-addr.arpa",
         "$ORIGIN 2.0.192.in-addr.arpa.\n$TTL 3600\n"
         "@ IN SOA ns1.example.test. hostmaster.example.test. 1 7200 900 1209600 300\n"
         "@ IN NS ns1.example.test.\n"
         "10 IN PTR mail1.example.test.\n"},
        {"example.de",
         "$ORIGIN example.de.\n$TTL 3600\n"
         "@ IN SOA ns1.example.de. hostmaster.example.de. 1 7200 900 1209600 300\n"
         "@ IN NS ns1\n@ IN MX 5 mail\nns1 IN A 127.0.0.1\nmail IN A 198.51.100.50\n"},
        {"multi.test",
         "$ORIGIN multi.test.\n$TTL 3600\n"
         "@ IN SOA ns1.multi.test. hostmaster.multi.test. 1 7200 900 1209600 300\n"
         "@ IN NS ns1\n@ IN MX 5 mail\nns1 IN A 127.0.0.1\nmail IN A 203.0.113.5\n"},
    };
}

// Standard output of a shell command.
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// Waits until every MX worker thread has ended (an abandoned one ends within its check's time-out), so
// none outlives the test that started it.
inline void WaitForWorkers() {
    for (int i = 0; i < 600 && CQueryDNSTrd::LiveWorkers() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kaldera::test

// Test and fuzz access to CClientDNS's private steps: build a question, and parse response bytes as if
// they had arrived for a question of a given length. Not part of the library.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "mailnet/dns_client.h"

struct CClientDNSTestAccess {
    // The whole TCP message (prefix included) in `packet`; its length without the prefix, or -407.
    static int Build(CClientDNS& client, unsigned char* packet, int capacity, const char* name, int type,
                     int cls, int recursive) {
        return client.BuildQuery(packet, capacity, name, type, cls, recursive);
    }

    static void SetResponse(CClientDNS& client, std::string_view bytes, int questionLength) {
        client.response.reset(new unsigned char[bytes.size() + 1]);
        std::memcpy(client.response.get(), bytes.data(), bytes.size());
        client.responseSize = static_cast<int>(bytes.size());
        client.questionLength = questionLength;
    }

    // The wait of a query, in seconds (60 in the library), shortened for tests of slow servers.
    static void SetTimeOut(CClientDNS& client, int seconds) { client.timeOut = seconds; }

    // QueryDNS's steps after the receive.
    static int Parse(CClientDNS& client, std::string_view bytes, int questionLength) {
        SetResponse(client, bytes, questionLength);
        return client.ParseResponse();
    }

    static int Expand(CClientDNS& client, int offset, int* next, char* out, int size) {
        return client.ExpandName(offset, next, out, size);
    }

    static int Authoritative(const CClientDNS& client) { return client.authoritative; }
    static int Counts(const CClientDNS& client, int section) {
        return section == 101   ? client.answerCount
               : section == 102 ? client.authorityCount
                                : client.additionalCount;
    }
};

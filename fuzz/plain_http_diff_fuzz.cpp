// The lean HTTP client against libcurl: a loopback peer serves each input as the answer to a GET,
// once to the lean client and once to libcurl (both through inet::Session, as the system fetches),
// and the two must agree on success and, when both succeed, on status and body. The few answers on
// which they differ on purpose are listed in Deliberate() below.
//
// Input: the answer's bytes, sent at once, then the peer ends its side of the stream. Optional
// directives before them, each starting with 0xFF:
//   0xFF 'm' N      keep at most N body bytes (max_bytes, 1..255)
//   0xFF 'r' H L    the bytes up to the next 0xFF 0xFF (or the end) are sent H*256+L times (up to
//                   1 MB in all), then the rest: long runs of heads from a short input
//   0xFF 'f' N      follow up to N % 4 + 1 redirects (as the web check does), and the bytes up to
//                   the next 0xFF 0xFF are the answer to every request of a fetch after its first:
//                   a redirect's own body and what it leads to
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/inet/inet.h"
#include "platform/inet/plain_http.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::inet::FetchResult;

constexpr std::size_t kMaxAnswer = 1 << 20;

struct Input {
    std::string answer;
    // The answer to the later requests of a fetch that follows redirects.
    std::string next;
    std::size_t max_bytes = 0;
    long max_redirects = 0;
};

Input Parse(std::string_view data) {
    Input input;
    while (data.size() >= 3 && data[0] == '\xff') {
        if (data[1] == 'm') {
            input.max_bytes = static_cast<unsigned char>(data[2]);
            data.remove_prefix(3);
        } else if (data[1] == 'r' && data.size() >= 4) {
            const std::size_t times =
                static_cast<unsigned char>(data[2]) * 256u + static_cast<unsigned char>(data[3]);
            data.remove_prefix(4);
            const std::size_t end = data.find("\xff\xff");
            const std::string_view part = data.substr(0, end);
            for (std::size_t i = 0; i < times && input.answer.size() + part.size() <= kMaxAnswer; ++i) {
                input.answer.append(part);
            }
            data = end == std::string_view::npos ? std::string_view() : data.substr(end + 2);
        } else if (data[1] == 'f') {
            input.max_redirects = static_cast<unsigned char>(data[2]) % 4 + 1;
            data.remove_prefix(3);
            const std::size_t end = data.find("\xff\xff");
            input.next = data.substr(0, end);
            data = end == std::string_view::npos ? std::string_view() : data.substr(end + 2);
        } else {
            break;
        }
    }
    input.answer.append(data);
    return input;
}

bool Readable(int fd, int ms) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
}

// What the peer answers, and how many requests it has answered.
struct Script {
    const Input& input;
    // Set while the next request is a fetch's first (the other answer goes to its redirects).
    std::atomic<bool> first{true};
    std::atomic<int> served{0};
    std::atomic<bool> stop{false};
};

// Answers connections in turn until told to stop (see Stop): reads the request head, sends the
// answer, ends its side and takes whatever else comes until the client closes.
void Serve(const kaldera::test::LoopbackListener& listener, Script& script) {
    for (;;) {
        const int fd = listener.Accept(5000);
        if (fd < 0) {
            continue;
        }
        // The connection that wakes it to stop is the last it accepts: none is left for the next input.
        if (script.stop) {
            close(fd);
            return;
        }
        const std::string& answer = script.first.exchange(false) ? script.input.answer : script.input.next;
        std::string head;
        char block[4096];
        while (head.find("\r\n\r\n") == std::string::npos && Readable(fd, 5000)) {
            const ssize_t got = recv(fd, block, sizeof block, 0);
            if (got <= 0) {
                break;
            }
            head.append(block, static_cast<std::size_t>(got));
        }
        if (head.find("\r\n\r\n") == std::string::npos) {
            close(fd);
            continue;
        }
        ++script.served;
        for (std::size_t sent = 0; sent < answer.size();) {
            const ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        while (Readable(fd, 5000) && recv(fd, block, sizeof block, 0) > 0) {
        }
        close(fd);
    }
}

// Tells the peer to stop, and wakes it from its wait for the next connection with one of this side's
// own, closed at once (it brings no request).
void Stop(const kaldera::test::LoopbackListener& listener, Script& script) {
    script.stop = true;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    std::string lower(text);
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return Contains(lower, part);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether some line of the answer starts "HTTP/" in any case without being a status line of the
// form this client takes: "HTTP/1." DIGIT SP 3DIGIT (at least 100), no fourth digit.
bool HasLenientStatusLine(std::string_view answer) {
    for (std::size_t start = 0; start < answer.size();) {
        const std::size_t end = std::min(answer.find('\n', start), answer.size());
        const std::string_view line = answer.substr(start, end - start + 1);
        if (ContainsNoCase(line.substr(0, 5), "http/")) {
            const bool strict = line.size() >= 13 && StartsWith(line, "HTTP/1.") && Digit(line[7]) &&
                                line[8] == ' ' && Digit(line[9]) && Digit(line[10]) && Digit(line[11]) &&
                                !Digit(line[12]) && line.substr(9, 3) >= "100";
            if (!strict) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// The answers on which the two clients differ on purpose: where libcurl takes what RFC 9112 or
// RFC 9110 call broken, the lean client keeps the RFC's answer, and it decodes no transfer coding but
// chunked (each rule says so beside it in platform/inet/http_answer.cpp).
bool Deliberate(const std::string& answer, const FetchResult& lean, const FetchResult& curl) {
    if (!lean.ok && curl.ok) {
        const std::string& why = lean.error;
        return
            // Status lines libcurl reads leniently: versions other than 1.x, blanks or signs in the
            // numbers, any line starting "HTTP/" it cannot read taken as 200.
            ((why == "Unsupported HTTP version in response" ||
              why == "Unsupported response code in HTTP response") &&
             HasLenientStatusLine(answer)) ||
            // A Content-Length with a sign, text after the digits, an overflow, or two different
            // lengths: libcurl takes the digits of the last one, or reads to the end on overflow.
            (why == "Invalid Content-Length: value" && ContainsNoCase(answer, "content-length:")) ||
            // A transfer coding other than chunked: libcurl decodes gzip, deflate, br and zstd, and
            // de-chunks where chunked is not the last coding; the lean client decodes none.
            (StartsWith(why, "Unsupported transfer coding: ") &&
             ContainsNoCase(answer, "transfer-encoding:")) ||
            // A head cut short after its status line: libcurl takes the answer as ended.
            why == "Connection closed before the end of the headers" ||
            // A head line that starts with a NUL byte: libcurl stops reading the head there and drops
            // the rest of what it has read, so that line and what follows it count towards no limit of
            // its; the lean client refuses the answer, for the NUL or for the heads' size with them.
            ((why == "Nul byte in header" || why == "Received HTTP/0.9 when not allowed" ||
              StartsWith(why, "Too large response headers: ")) &&
             Contains(answer, std::string_view("\n\0", 2)));
    }
    if (lean.ok && !curl.ok) {
        // HTTP/1.2 and later minors, which RFC 9112 reads as HTTP/1.1 and libcurl refuses.
        return StartsWith(curl.error, "Unsupported HTTP version (1.");
    }
    return false;
}

void Report(const char* what, const std::string& answer, const FetchResult& lean, const FetchResult& curl) {
    std::fprintf(stderr, "%s on an answer of %zu bytes:\n", what, answer.size());
    for (std::size_t i = 0; i < answer.size() && i < 400; ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", c);
        }
    }
    for (const auto* result : {&lean, &curl}) {
        std::fprintf(stderr, "\n%s: ok=%d status=%ld body=%zu bytes error=%s",
                     result == &lean ? "lean" : "libcurl", result->ok, result->http_status,
                     result->body.size(), result->error.c_str());
    }
    std::fputc('\n', stderr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A proxy named in the environment would take both requests to libcurl.
    static const bool direct = [] {
        for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        return true;
    }();
    (void)direct;
    static const kaldera::test::LoopbackListener listener;
    static const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    // Without a listener, or with a URL the lean client leaves to libcurl, both fetches would take
    // the same path or fail alike, and every input would pass.
    static const bool lean_path = listener.listening() && kaldera::inet::ParsePlainUrl(url).has_value();
    if (!lean_path) {
        std::fprintf(stderr, "no loopback listener, or %s is not fetched by the lean client\n", url.c_str());
        std::abort();
    }
    static kaldera::inet::Session lean_session;
    static kaldera::inet::Session curl_session;
    static const std::atomic<bool> never{false};
    const Input input = Parse(std::string_view(reinterpret_cast<const char*>(data), size));

    Script script{input};
    std::thread peer([&] { Serve(listener, script); });
    kaldera::inet::RequestOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(5);
    options.max_bytes = input.max_bytes;
    options.max_redirects = input.max_redirects;
    const FetchResult lean = lean_session.Get(url, options);
    const int lean_served = script.served;
    script.first = true;
    options.cancel = &never;  // a cancellable request is libcurl's
    const FetchResult curl = curl_session.Get(url, options);
    Stop(listener, script);
    peer.join();
    const std::string answers = input.answer + input.next;

    // Each client must have sent its request and been given the answer: two fetches that fail
    // because the answer never reached them agree without comparing anything.
    if (lean_served == 0 || script.served == lean_served) {
        Report(lean_served == 0 ? "the lean client's request did not reach the peer"
                                : "libcurl's request did not reach the peer",
               answers, lean, curl);
        std::abort();
    }
    const bool same =
        lean.ok == curl.ok && (!lean.ok || (lean.http_status == curl.http_status && lean.body == curl.body));
    // A difference is deliberate when it is so on either answer of the fetch (joined, the first
    // answer's last line would run into the next's first).
    if (!same && !Deliberate(input.answer, lean, curl) && !Deliberate(input.next, lean, curl)) {
        Report("lean and libcurl differ", answers, lean, curl);
        std::abort();
    }
    // KALDERA_FUZZ_VERBOSE=1 shows both results of every input.
    static const bool verbose = std::getenv("KALDERA_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        Report(same ? "same" : "deliberately different", answers, lean, curl);
    }
    return 0;
}

// The web plug-in's check, apart from the COM object: fetch a URL within a deadline, and judge the
// page by a success flag ("size:N", "str:TEXT", "sum:N", prefixes in any case).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/inet/inet.h"

namespace kaldera::plugins::web {

// The largest page a check reads; the rest of a longer page is not fetched (the judgement sees this
// much), so a huge page cannot exhaust the service's memory.
inline constexpr std::size_t kMaxPageBytes = inet::kMaxPageBytes;
// Redirects followed to reach the page.
inline constexpr long kMaxRedirects = 10;

// GETs `url` into `page` with the agent name "Web", following redirects, ending by `deadline`, on a
// session kept for the calling thread (inet::Session: each fetch its own connection). A
// transport failure (a bad URL, a refused or silent server, the deadline) logs its text and an HTTP
// error status (400 and above) logs the status; both still count as fetched, with an empty page. False (after
// "Monitor Web Exception") only when the fetch could not run at all.
bool FetchPage(const std::string& url, std::chrono::steady_clock::time_point deadline,
               std::string& page) noexcept;

// Whether `page` passes `flag`. Both are taken up to their first NUL. An empty page, a flag shorter
// than 4 characters or of an unknown form fails; a failing "sum:" logs "Check sum error:Sum = <sum>".
bool JudgePage(std::string_view page, std::string_view flag) noexcept;

// The C runtime's atoi, saturated at the int range instead of overflowing.
int LeadingInt(std::string_view text) noexcept;

}  // namespace kaldera::plugins::web

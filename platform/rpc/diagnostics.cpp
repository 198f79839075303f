#include "platform/rpc/diagnostics.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/rpc/unix_socket.h"

namespace kaldera::rpc {

namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

// The lines of one kind of event let through in the current window, and those held back since the
// last line that went out.
struct Budget {
    std::chrono::steady_clock::time_point window_start{};
    int sent = 0;
    unsigned held_back = 0;
};
std::mutex g_budgets_mutex;
std::array<Budget, 4> g_budgets;

// Takes one line from the budget of `event`: false when it is spent for this window. *held_back gets
// the number of events held back before this one.
bool TakeLine(PeerEvent event, unsigned* held_back) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_budgets_mutex);
    Budget& budget = g_budgets[static_cast<std::size_t>(event)];
    if (budget.sent == 0 || now - budget.window_start >= kReportWindow) {
        budget.window_start = now;
        budget.sent = 0;
    }
    if (budget.sent >= kReportBurst) {
        ++budget.held_back;
        return false;
    }
    ++budget.sent;
    *held_back = budget.held_back;
    budget.held_back = 0;
    return true;
}

std::string PeerName(int fd) {
    const std::optional<ucred> cred = PeerCredentials(fd);
    if (!cred) {
        return "[unknown]";
    }
    char name[96];
    std::snprintf(name, sizeof name, "[pid %d uid %u gid %u]", static_cast<int>(cred->pid),
                  static_cast<unsigned>(cred->uid), static_cast<unsigned>(cred->gid));
    return name;
}

}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
    g_sink.store(sink);
}

void ReportPeerEvent(PeerEvent event, int fd, std::string_view detail) {
    const DiagnosticSink sink = g_sink.load();
    unsigned held_back = 0;
    if (!sink || !TakeLine(event, &held_back)) {
        return;
    }
    std::string line = event == PeerEvent::kRefused ? "Refused RPC peer " + PeerName(fd)
                                                    : "Closed RPC connection of peer " + PeerName(fd);
    if (event == PeerEvent::kNoThread) {
        line += ": no thread could be started to serve it";
    }
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    if (held_back > 0) {
        line += " (" + std::to_string(held_back) + " more like it not logged)";
    }
    line += "\n";
    sink(line.c_str());
}

}  // namespace kaldera::rpc

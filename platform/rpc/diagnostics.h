// What the transport has to say about its peers: a refused peer, a connection closed because its peer
// broke the protocol (a malformed, oversized or unknown frame), because its peer stopped reading or
// left a call unanswered, or because this process could start no thread to serve it.
//
// The transport keeps no log of its own: a program that keeps one installs a sink (the service hands
// the lines to its trace log); without a sink the reports are dropped. Each line names the peer by its
// socket credentials ("[pid 1234 uid 1000 gid 1000]") and ends in "\n".
//
// A peer may provoke reports at will (connect a thousand times, send garbage), so they are rate
// limited for each kind of event: at most kReportBurst lines per kReportWindow; the events held back
// are counted, and the next line that goes out says how many there were.
#pragma once

#include <chrono>
#include <string_view>

namespace kaldera::rpc {

// Receives one finished line. Called on the transport's threads, never under its locks; it must not
// call back into the transport.
using DiagnosticSink = void (*)(const char* line);

// Installs the process's sink (null: drop every report). Meant to be called once at start-up.
void SetDiagnosticSink(DiagnosticSink sink);

enum class PeerEvent {
    kRefused,        // its credentials were refused
    kProtocolError,  // it sent something that is not the protocol; its connection was closed
    kStalled,        // it stopped reading what is sent to it, or left a call unanswered; its connection
                     // was closed
    kNoThread,       // no thread could be started to serve it (the process or the machine is out of
                     // threads); its connection was closed. `detail` is the reason
};

inline constexpr int kReportBurst = 10;
inline constexpr auto kReportWindow = std::chrono::minutes(1);

// Reports an event about the peer of socket `fd`; `detail` says what happened (for a refusal it may
// be empty).
void ReportPeerEvent(PeerEvent event, int fd, std::string_view detail);

}  // namespace kaldera::rpc

/*
 * Sends each message as one datagram to the local syslog socket. The priority, timestamp, tag and
 * process id are built by hand rather than through syslog(3), so the socket path can follow the
 * installation root. Any failure, an exception included, gives false.
 */
#include "platform/svc/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/base/locations.h"
#include "platform/process/unique_fd.h"

namespace kaldera::svc {

std::string SyslogSocketPath() {
    return RootedPath("/dev/log");
}

bool ReportEvent(std::string_view source, std::string_view message, EventLevel level) {
    try {
        const std::string path = SyslogSocketPath();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The bound leaves room for the terminating NUL, which the zeroed address already holds.
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.data(), path.size());
        // The local syslog protocol: "<priority>Mmm dd hh:mm:ss tag[pid]: message".
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char stamp[32];
        const std::size_t stamp_length = std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
        // Priority is facility ORed with severity; with the syslog.h values, daemon (24) and info
        // (6) give 30, sent as "<30>".
        const int priority = LOG_DAEMON | (level == EventLevel::kDebug     ? LOG_DEBUG
                                           : level == EventLevel::kWarning ? LOG_WARNING
                                                                           : LOG_INFO);
        std::string datagram = "<" + std::to_string(priority) + ">";
        datagram.append(stamp, stamp_length);
        datagram += " ";
        datagram += source;
        datagram += "[" + std::to_string(::getpid()) + "]: ";
        datagram += message;
        // Each message uses a fresh unconnected socket, which UniqueFd closes on every return.
        process::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket) {
            return false;
        }
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a short or failed send counts as
        // not delivered.
        return ::sendto(socket.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(datagram.size());
    } catch (...) {
        return false;
    }
}

}  // namespace kaldera::svc

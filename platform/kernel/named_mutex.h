// Named mutexes shared by every process of the system, e.g. "LogFileMetux", which orders the trace-log
// writers of the service, its plug-ins and the restart utility.
//
// The mutex is a robust, process-shared, re-entrant pthread mutex in a small shared-memory file under
// /dev/shm. The file name derives from the mutex name and from $KALDERA_ROOT, so a test or demo with a
// root of its own never meets the machine's objects. Like a Windows named mutex:
//  - it is owned by one thread; the owner may take it again (one Release per successful Wait);
//  - when the owning thread or process ends while holding it, the next waiter gets WAIT_ABANDONED and
//    owns it (the data it guards may be half-written);
//  - it exists while any handle is open: closing the last handle removes it, so Open then fails again.
//    (A process killed holding the last handle leaves the file behind; the next opener finds the
//    mutex abandoned.)
// The handles of one process to one name share one open file and mapping, so opening a name the
// process already has open costs no system call.
// Handles are close-on-exec; a forked child must open its own handle rather than use an inherited one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/kernel/wait.h"

namespace kaldera::kernel {

namespace detail {
struct NamedMutexObject;
}

class NamedMutex {
public:
    // Opens the existing mutex `name`. nullopt when nobody created it (*error = ENOENT), when the name is
    // empty (EINVAL), or on any other failure (its errno).
    [[nodiscard]] static std::optional<NamedMutex> Open(std::string_view name,
                                                        std::error_code* error = nullptr);
    // Opens `name`, creating it (not owned) when it does not exist. *created tells which happened.
    [[nodiscard]] static std::optional<NamedMutex> OpenOrCreate(std::string_view name,
                                                                std::error_code* error = nullptr,
                                                                bool* created = nullptr);

    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // Closes the handle. It does not release a mutex the thread holds (as on Windows): that stays owned
    // until released through another handle or until the thread ends (then abandoned); the handle's
    // small mapping is then kept for the life of the process.
    ~NamedMutex();

    // WAIT_OBJECT_0, WAIT_ABANDONED (now owned), WAIT_TIMEOUT, or WAIT_FAILED.
    [[nodiscard]] DWORD Wait(DWORD timeout_ms);
    // False when the calling thread does not own it.
    [[nodiscard]] bool Release();

    [[nodiscard]] const std::string& name() const { return name_; }

    // The shared-memory file that holds `name` under the current $KALDERA_ROOT.
    [[nodiscard]] static std::string ObjectPath(std::string_view name);

private:
    NamedMutex(std::string name, detail::NamedMutexObject* object);
    void Close();

    std::string name_;
    detail::NamedMutexObject* object_ = nullptr;  // shared by every handle of this process to the name
};

}  // namespace kaldera::kernel

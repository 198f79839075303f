#include "mailnet/testing/wait_counter.h"

#include <poll.h>

namespace {

thread_local int timedOutWaits = 0;

}  // namespace

extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeoutMs);

// Every poll of the objects linked into the test program (-Wl,--wrap=poll).
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeoutMs) {
    const int ready = __real_poll(fds, count, timeoutMs);
    if (ready == 0 && timeoutMs != 0) {
        ++timedOutWaits;
    }
    return ready;
}

namespace quillet::testing {

int TimedOutWaits() {
    return timedOutWaits;
}

}  // namespace quillet::testing

// Counts the socket waits that ran out, per thread, so a test can tell how many times a silent peer
// held a call without timing it. The test program is linked with -Wl,--wrap=poll: every poll of the
// library's objects passes through the counter.
#pragma once

namespace quillet::testing {

// Waits with a time-out that ended without anything ready, on the calling thread, so far.
int TimedOutWaits();

}  // namespace quillet::testing

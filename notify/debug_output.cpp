/*
 * Sends each debugger text to the event log at debug level, ignoring delivery failure.
 */
#include "notify/debug_output.h"

#include "platform/svc/event_log.h"

namespace kaldera::notify {

void OutputDebugText(std::string_view text) {
    (void)svc::ReportEvent("Carrack", text, svc::EventLevel::kDebug);
}

}  // namespace kaldera::notify

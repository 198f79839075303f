#include "notify/failure_record.h"

#include "platform/svc/event_log.h"
#include "tracelog/secret_mask.h"

namespace kaldera::notify {

void RecordFailedNotification(std::string_view text) {
    // A record that cannot be delivered (no syslog daemon) is lost, as every event-log line is.
    (void)svc::ReportEvent("Carrack", tracelog::MaskSecrets(text), svc::EventLevel::kWarning);
}

}  // namespace kaldera::notify

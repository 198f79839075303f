// Dovecourt: the SMTP monitor plug-in. Its check holds a dry-run dialogue (greeting, HELO, MAIL FROM,
// RCPT TO, QUIT) on port 25 and never sends DATA; everything else is the common plug-in base. Each
// check has its own client.
#include "interfaces/plugins.h"
#include "mailnet/client_smtp.h"
#include "plugins/common/plugin_base.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog.h"

namespace {

using namespace kaldera::plugins;

constexpr const char* kDefaultFrom = "monitor@localhost";
constexpr const char* kDefaultTo = "postmaster@localhost";
constexpr unsigned kSmtpPort = 25;

constexpr OwnParameter kOwnParameters[] = {
    {"MonitorExt_From", kDefaultFrom},
    {"MonitorExt_To", kDefaultTo},
};

class DovecourtMonitor final : public MonitorPluginBase<DovecourtMonitor> {
public:
    static const PluginTraits& Traits() {
        static const PluginTraits traits{kDovecourtIdentity, "c:\\smtp.log", "Smtp", kOwnParameters, false};
        return traits;
    }

    HRESULT Monitor(IUser* pUser) override {
        try {
            const std::string server = ReadParameter(pUser, "Monitor_Parameter", "LocalHost");
            CString from(ReadParameter(pUser, "MonitorExt_From", kDefaultFrom).c_str());
            CString to(ReadParameter(pUser, "MonitorExt_To", kDefaultTo).c_str());
            CClientSMTP client;
            client.SetDeadline(ProbeDeadline(pUser));
            if (client.LogonSERVER(CString(server.c_str()), kSmtpPort) != 0) {
                // The server as typed may be a URL with a password in it.
                WriteTraceLog("Connect SMTP[%s] Fail", kaldera::tracelog::MaskSecrets(server).c_str());
                return E_FAIL;
            }
            if (const int r = client.SendMailUserFROM(from); r != 0) {
                WriteTraceLog("Error Send From[%s][%d]\n", from.GetString(), r);
                (void)client.LogoffSERVER();
                return E_FAIL;
            }
            if (const int r = client.SendMailUserTO(to); r != 0) {
                WriteTraceLog("Error Send To[%s][%d]\n", to.GetString(), r);
                (void)client.LogoffSERVER();
                return E_FAIL;
            }
            (void)client.LogoffSERVER();
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }
};

}  // namespace

KALDERA_MONITOR_PLUGIN_MODULE(DovecourtMonitor)

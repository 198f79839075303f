// Inkhorn: the POP3 monitor plug-in. Its check logs on to a test mailbox and passes when the mailbox
// holds at least one message; everything else is the common plug-in base. Each check has its own
// client, so overlapping checks of one entry (an abandoned one and the next) never share a socket.
#include "interfaces/plugins.h"
#include "mailnet/client_pop3.h"
#include "plugins/common/plugin_base.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog.h"

namespace {

using namespace kaldera::plugins;

constexpr OwnParameter kOwnParameters[] = {
    {"MonitorExt_PopAccount", "PopAccount"},
    {"MonitorExt_PopPass", "FennelQuill"},
};

class InkhornMonitor final : public MonitorPluginBase<InkhornMonitor> {
public:
    static const PluginTraits& Traits() {
        static const PluginTraits traits{kInkhornIdentity, "c:\\pop3.log", "Pop3", kOwnParameters, true};
        return traits;
    }

    HRESULT Monitor(IUser* pUser) override {
        try {
            const std::string server = ReadParameter(pUser, "Monitor_Parameter", "LocalHost");
            const std::string account = ReadParameter(pUser, "MonitorExt_PopAccount", "test");
            const std::string password = ReadParameter(pUser, "MonitorExt_PopPass", "5820");
            CClientPOP3 client;
            client.SetDeadline(ProbeDeadline(pUser));
            if (client.ConnectPOP3(server.c_str(), account.c_str(), password.c_str()) != 0) {
                // The server as typed may be a URL with a password in it.
                WriteTraceLog("Connect Pop3[%s],User[%s],Pass[%s]Fail\n",
                              kaldera::tracelog::MaskSecrets(server).c_str(), account.c_str(),
                              kaldera::tracelog::MaskPassword(password).c_str());
                return E_FAIL;
            }
            int count = 0;
            if (client.GetMessageNumber(&count) == 0 && count > 0) {
                (void)client.ClosePOP3();
                return S_OK;
            }
            // The client's destructor ends the session with QUIT.
            WriteTraceLog("Mail number [%d]\n", count);
            return E_FAIL;
        } catch (...) {
            return E_FAIL;
        }
    }
};

}  // namespace

KALDERA_MONITOR_PLUGIN_MODULE(InkhornMonitor)

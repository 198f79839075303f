// Gablet: the web monitor plug-in. Its check fetches the entry's URL and judges the page by the
// entry's success flag (web_check.h); everything else is the common plug-in base.
#include "interfaces/plugins.h"
#include "plugins/common/plugin_base.h"
#include "plugins/web/web_check.h"
#include "tracelog/tracelog.h"

namespace {

using namespace kaldera::plugins;

constexpr OwnParameter kOwnParameters[] = {
    {"MonitorExt_SuccessFlag", "Server Work OK !"},
    {"Monitor_Parameter", "http://localhost/index.html"},
    // The restart utility, started from the notification library's folder.
    {"Monitor_Command", "Hobnail.exe"},
};

class GabletMonitor final : public MonitorPluginBase<GabletMonitor> {
public:
    static const PluginTraits& Traits() {
        static const PluginTraits traits{kGabletIdentity, "c:\\gablet.log", "Web", kOwnParameters, false};
        return traits;
    }

    HRESULT Monitor(IUser* pUser) override {
        if (pUser == nullptr) {
            return E_POINTER;
        }
        try {
            static const kaldera::com::Bstr& urlItem = ItemName("Monitor_Parameter");
            static const kaldera::com::Bstr& flagItem = ItemName("MonitorExt_SuccessFlag");
            const std::string url = ReadParameter(pUser, urlItem, "Def");
            const std::string flag = ReadParameter(pUser, flagItem, "Default Flag");
            std::string page;
            if (!web::FetchPage(url, ProbeDeadline(pUser), page)) {
                WriteTraceLog("Web Stauts is Exception\n");
                return E_FAIL;
            }
            if (!web::JudgePage(page, flag)) {
                WriteTraceLog("[%s]Web Succ Flag is Wrong and Ret Size = [%d]\n", UserName().c_str(),
                              static_cast<int>(page.size()));
                return E_FAIL;
            }
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }
};

}  // namespace

KALDERA_MONITOR_PLUGIN_MODULE(GabletMonitor)

// Tallowin: the monitor service. See service/service_module.h for the command line.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/locations.h"
#include "platform/rpc/diagnostics.h"
#include "platform/svc/service_host.h"
#include "service/com_classes.h"
#include "service/plugin_mgr.h"
#include "service/service_data.h"
#include "service/service_module.h"
#include "service/service_params.h"
#include "tracelog/tracelog.h"

namespace {

tallowin::ServiceModuleOptions TallowinOptions() {
    using namespace tallowin;
    ServiceModuleOptions options;
    options.classes = {
        {CLSID_TallowinService, &CreateTallowinService}, {CLSID_TallowinUserMgr, &CreateTallowinUserMgr},
        {CLSID_TallowinData, &CreateTallowinData},       {CLSID_TallowinUser, &CreateTallowinUser},
        {CLSID_TallowinControl, &CreateTallowinControl}, {CLSID_TallowinPluginMgr, &CreateTallowinPluginMgr},
        {CLSID_MonitorPlugin, &CreateMonitorPlugin},     {CLSID_Watchmere, &CreateTallowinWatchmere},
    };
    options.install_data_manager = &SetServiceDataManager;
    options.install_data_object = &SetServiceDataObject;
    options.load_backup_file = [](IServiceData* data) { static_cast<CServiceData*>(data)->LoadBackupFile(); };
    options.refresh_plugins = [](IServicePluginMgr* manager) {
        static_cast<CServicePluginMgr*>(manager)->RefreshPlugins();
    };
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: SIGTERM is the service's stop control, never a sudden end.
    kaldera::svc::BlockControlSignals();
    // Each running check holds its connection and each probe thread's web handle two descriptors of
    // its own, so a thousand entries outgrow the soft limit of 1024 that a service starts with.
    // Nothing here uses select(), so the soft limit may go up to the hard one.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Until the configuration names the trace log, start-up lines go to the default pattern.
    (void)kaldera::MakeDirectories(kaldera::TraceLogDirectory());
    (void)SetTraceLogFileName(tallowin::ServiceParameterDefault("LogFile").ToUtf8().value_or("").c_str());
    // Refused callers and callers that break the protocol or stop reading leave a line here.
    kaldera::rpc::SetDiagnosticSink([](const char* line) { WriteTraceLog("%s", line); });

    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        command_line += (i > 1 ? " " : "");
        command_line += argv[i];
    }
    int code;
    {
        tallowin::ServiceModule module(TallowinOptions());
        code = module.Main(command_line);
    }
    // Monitor threads are not waited for: the process ends here, without running static
    // destructors under threads that may still be finishing a check.
    std::fflush(nullptr);
    std::_Exit(code);
}

// The in-process server of the two outside classes, ServiceUser and ServiceParameterStore
// (libKalderaOutside.so). Register it with: kaldera-regsvr libKalderaOutside.so
#include "interfaces/tallowin.h"
#include "platform/com/module.h"
#include "platform/com/outside/parameter_store.h"
#include "platform/com/outside/service_user.h"

namespace {

// The registration script for ServiceUser, describing it as an in-process class with its CLSID, a
// display name and the ProgID "Kaldera.ServiceUser".
kaldera::com::RegScript ServiceUserScript() {
    return kaldera::com::InprocClassScript({CLSID_ServiceUser, "ServiceUser Class", "Kaldera.ServiceUser"});
}

// The same kind of in-process registration script for ServiceParameterStore, under the ProgID
// "Kaldera.ServiceParameterStore".
kaldera::com::RegScript ParameterStoreScript() {
    return kaldera::com::InprocClassScript(
        {CLSID_ServiceParameterStore, "ServiceParameterStore Class", "Kaldera.ServiceParameterStore"});
}

// Each row pairs a CLSID with the class object that creates instances of that class and with the
// script that registers it; KALDERA_COM_SERVER is given this table for both classes.
const kaldera::com::ClassEntry kClasses[] = {
    {&CLSID_ServiceUser, &kaldera::com::ClassObjectOf<kaldera::outside::ServiceUser>, &ServiceUserScript},
    {&CLSID_ServiceParameterStore, &kaldera::com::ClassObjectOf<kaldera::outside::ServiceParameterStore>,
     &ParameterStoreScript},
};

}  // namespace

KALDERA_COM_SERVER(kClasses)

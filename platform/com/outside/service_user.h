// ServiceUser: the caller object (IServiceUser) that the service and the console create by CLSID.
// It holds what its callers put (UserName, UserPass, AuthID, Location, UserParam, ServiceID) and
// gives it back unchanged; get ServiceServer creates the class named by ServiceID (a CLSID in braces,
// or a ProgID) on the machine named by Location with class context 0x17 and returns its IService.
// Thread-safe.
#pragma once

#include <mutex>

#include "interfaces/tallowin.h"
#include "platform/com/object.h"

namespace kaldera::outside {

class ServiceUser final : public com::Object<ServiceUser, IServiceUser> {
public:
    HRESULT get_UserName(BSTR* pVal) override;
    HRESULT put_UserName(BSTR newVal) override;
    HRESULT get_UserPass(BSTR* pVal) override;
    HRESULT put_UserPass(BSTR newVal) override;
    HRESULT get_AuthID(LONG* pVal) override;
    HRESULT put_AuthID(LONG newVal) override;
    HRESULT get_ServiceServer(IService** pVal) override;
    HRESULT get_Location(BSTR* pVal) override;
    HRESULT put_Location(BSTR newVal) override;
    HRESULT get_UserParam(VARIANT* pVal) override;
    HRESULT put_UserParam(VARIANT newVal) override;
    HRESULT get_ServiceID(BSTR* pVal) override;
    HRESULT put_ServiceID(BSTR newVal) override;

private:
    HRESULT Get(const com::Bstr& field, BSTR* out);
    HRESULT Put(com::Bstr& field, BSTR value);

    std::mutex mutex_;
    com::Bstr user_name_;
    com::Bstr user_pass_;
    LONG auth_id_ = 0;
    com::Bstr location_;
    com::Variant user_param_;
    com::Bstr service_id_;
};

}  // namespace kaldera::outside

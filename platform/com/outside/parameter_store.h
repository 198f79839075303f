// ServiceParameterStore: the named settings of one service, kept as the values of
// HKLM\SOFTWARE\Brenholt\KALDERA\Services\<service>\Parameters.
//
// Open reads every value into the store; GetValue and SetValue work on the store; Save writes the
// values changed or deleted since (only those, so concurrent writers of other names are not undone);
// Reload reads the key again, dropping unsaved changes. Text values are REG_SZ (VT_BSTR), integers
// REG_DWORD (VT_I4; VT_BOOL stores 1 or 0) or REG_QWORD (VT_I8); other VARIANTs that convert to text are
// stored as text. Names are compared without regard to ASCII case, like the registry's.
// GetValue of a missing name gives 0x80070002 with the VARIANT left empty. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "interfaces/registration.h"
#include "interfaces/tallowin.h"
#include "platform/com/object.h"
#include "platform/registry/registry.h"

namespace kaldera::outside {

// "SOFTWARE\Brenholt\KALDERA\Services\<service>" below HKEY_LOCAL_MACHINE.
inline std::string ServiceKeyPath(std::string_view service) {
    return std::string(kServicesKeyPath) + "\\" + std::string(service);
}

class ServiceParameterStore final : public com::Object<ServiceParameterStore, IServiceParameterStore> {
public:
    HRESULT get_ServiceName(BSTR* pVal) override;
    HRESULT Open(BSTR serviceName) override;
    HRESULT Close() override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get_ValueName(LONG index, BSTR* pVal) override;
    HRESULT DeleteValue(BSTR name) override;
    HRESULT Create(BSTR serviceName) override;
    HRESULT get_Modified(LONG* pVal) override;
    HRESULT Save() override;
    HRESULT GetValue(BSTR name, VARIANT* value) override;
    HRESULT SetValue(BSTR name, VARIANT value) override;
    HRESULT Reload() override;

private:
    struct LessIgnoreCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct Entry {
        std::string name;  // as stored
        reg::Value value;
        bool changed = false;
        bool deleted = false;
    };
    using Map = std::map<std::string, Entry, LessIgnoreCase>;

    HRESULT OpenService(BSTR serviceName, bool create);
    // Reads the Parameters key of `service` into `out` (empty when the key is missing).
    static HRESULT ReadValues(const std::string& service, Map& out);

    std::mutex mutex_;
    std::string service_;  // "" while not open
    Map values_;
};

}  // namespace kaldera::outside

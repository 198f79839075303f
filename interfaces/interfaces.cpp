/*
 * Collects the dispatch tables of twelve interfaces in one constant array. AllInterfaceTables
 * exposes the whole array, and FindInterfaceTable scans it by IID, returning the first match or
 * nullptr.
 */
#include <array>

#include "interfaces/tallowin.h"

namespace kaldera::interfaces {

namespace {
using com::kDispTable;
// The count in the type must equal the number of entries. A shorter list would leave null pointers
// for FindInterfaceTable to dereference.
constexpr std::array<const com::DispInterface*, 12> kAll{
    &kDispTable<IService>,
    &kDispTable<IServiceUser>,
    &kDispTable<IServiceUserMgr>,
    &kDispTable<IServiceData>,
    &kDispTable<IUser>,
    &kDispTable<IServiceControl>,
    &kDispTable<IServicePluginMgr>,
    &kDispTable<IServicePlugin>,
    &kDispTable<IPlugin>,
    &kDispTable<IWatchmere>,
    &kDispTable<IServiceDataNotify>,
    &kDispTable<IServiceParameterStore>,
};
}  // namespace

std::span<const com::DispInterface* const> AllInterfaceTables() {
    return kAll;
}

const com::DispInterface* FindInterfaceTable(REFIID iid) {
    for (const com::DispInterface* table : kAll) {
        if (*table->iid == iid) {
            return table;
        }
    }
    return nullptr;
}

}  // namespace kaldera::interfaces

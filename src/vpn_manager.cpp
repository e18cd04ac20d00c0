#include "vpn_manager.h"

namespace vpn {

VpnManager::VpnManager(IServerApi& api) : api_(&api) {}

IServerApi& VpnManager::getAPIService() { return *api_; }

}  // namespace vpn

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ServiceCommunication {

// One network adapter as the client reports it; nested in other records.
struct AdapterGatewayInfo {
    std::string adapterName;
    std::string adapterIp;
    std::string gatewayIp;
    std::vector<std::string> dnsServers;
    uint64_t ifIndex = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& adapterName& adapterIp& gatewayIp& dnsServers& ifIndex;
    }
};

}  // namespace ServiceCommunication

#pragma once

#include <optional>
#include <string>
#include <vector>

// Network services as networksetup and scutil see them, in service order.
namespace fakemac {

struct Service {
    std::string name;
    std::string device;        // en0, en1, bridge0...
    std::string hardwarePort;  // "Ethernet", "Wi-Fi"...
    bool enabled = true;
    std::vector<std::string> dns;                           // manually set servers
    std::vector<std::string> search;                        // manually set search domains
    std::string id;                                         // service id in the dynamic store
    std::string ipv6 = "Automatic";                         // "Automatic", "Manual" or "Off"
    std::string ipv6Address{}, ipv6Prefix{}, ipv6Router{};  // of a manual configuration
};

std::vector<Service> services();
void saveServices(const std::vector<Service>& list);
std::optional<Service> findService(const std::string& name);

}  // namespace fakemac

// networksetup(8): network services with their DNS servers and search domains.
#include <algorithm>
#include <functional>
#include <iostream>

#include "state/netif.h"
#include "state/routes.h"
#include "state/services.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

const char* const kHeader = "An asterisk (*) denotes that a network service is disabled.\n";
const char* const kInvalid = "** Error: The parameters were not valid.\n";
constexpr int kError = 4;

int notAService(const std::string& name) {
    std::cout << name << " is not a recognized network service.\n" << kInvalid;
    return kError;
}

bool isEmptyWord(const std::string& word) {
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return lower == "empty";
}

bool validDomain(const std::string& text) {
    return !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos;
}

std::string macOf(const Service& s) {
    if (auto nif = findInterface(s.device); nif && !nif->mac.empty()) return nif->mac;
    return "N/A";
}

int listServices() {
    std::cout << kHeader;
    for (const Service& s : services()) std::cout << (s.enabled ? "" : "*") << s.name << "\n";
    return 0;
}

int listServiceOrder() {
    std::cout << kHeader;
    int n = 0;
    for (const Service& s : services()) {
        std::cout << "(" << (s.enabled ? std::to_string(++n) : "*") << ") " << s.name << "\n"
                  << "(Hardware Port: " << s.hardwarePort << ", Device: " << s.device << ")\n\n";
    }
    return 0;
}

int listHardwarePorts() {
    std::cout << "\n";
    for (const Service& s : services()) {
        std::cout << "Hardware Port: " << s.hardwarePort << "\nDevice: " << s.device
                  << "\nEthernet Address: " << macOf(s) << "\n\n";
    }
    std::cout << "VLAN Configurations\n===================\n";
    return 0;
}

int getList(const std::string& name, bool dns) {
    const auto s = findService(name);
    if (!s) return notAService(name);
    const auto& list = dns ? s->dns : s->search;
    if (list.empty()) {
        std::cout << "There aren't any " << (dns ? "DNS Servers" : "Search Domains") << " set on " << name << ".\n";
        return 0;
    }
    for (const auto& item : list) std::cout << item << "\n";
    return 0;
}

// A change of one service's settings (args[1]): checked, then saved when
// `change` answers 0.
int changeService(const Args& args, bool argsOk, const std::function<int(Service&)>& change) {
    if (!argsOk) {
        std::cout << kInvalid;
        return kError;
    }
    if (!runningAsRoot()) {
        std::cout << "** Error: Command requires admin privileges.\n";
        return 14;
    }
    std::vector<Service> list = services();
    auto it = std::find_if(list.begin(), list.end(), [&](const Service& s) { return s.name == args[1]; });
    if (it == list.end()) return notAService(args[1]);
    const int code = change(*it);
    if (code == 0) saveServices(list);
    return code;
}

int setList(const Args& args, bool dns) {
    return changeService(args, args.size() >= 3, [&](Service& service) {
        std::vector<std::string> values(args.begin() + 2, args.end());
        if (values.size() == 1 && isEmptyWord(values[0])) {
            values.clear();
        } else {
            for (const auto& v : values) {
                const bool ok = dns ? (parseIp4(v) || isIp6(v)) : validDomain(v);
                if (!ok) {
                    std::cout << v << (dns ? " is not a valid IP address. \n" : " is not a valid domain name. \n")
                              << kInvalid;
                    return kError;
                }
            }
        }
        (dns ? service.dns : service.search) = values;
        return 0;
    });
}

int getMacAddress(const std::string& name) {
    for (const Service& s : services()) {
        if (s.hardwarePort == name || s.device == name) {
            std::cout << "Ethernet Address: " << macOf(s) << " (Device: " << s.device << ")\n";
            return 0;
        }
    }
    std::cout << name << " is not a hardware port or a device.\n" << kInvalid;
    return kError;
}

// -getinfo: the service's IPv4 and IPv6 configuration.
int getInfo(const std::string& name) {
    const auto s = findService(name);
    if (!s) return notAService(name);
    const auto nif = findInterface(s->device);
    std::cout << "DHCP Configuration\n";
    if (nif && !nif->inet.empty()) {
        const Inet4& in = nif->inet.front();
        std::string router = "none";
        for (const Route& r : routes()) {
            if (r.family == "inet" && r.prefix == 0 && r.netif == s->device && r.ifscope.empty()) router = r.gateway;
        }
        std::cout << "IP address: " << ip4ToString(in.addr) << "\nSubnet mask: " << ip4ToString(prefixMask(in.prefix))
                  << "\nRouter: " << router << "\n";
    } else {
        std::cout << "IP address: none\nSubnet mask: none\nRouter: none\n";
    }
    std::cout << "Client ID: \nIPv6: " << s->ipv6 << "\n";
    if (s->ipv6 == "Manual") {
        std::cout << "IPv6 IP address: " << s->ipv6Address << "\nIPv6 Prefix Length: " << s->ipv6Prefix
                  << "\nIPv6 Router: " << s->ipv6Router << "\n";
    } else if (s->ipv6 != "Off") {
        std::cout << "IPv6 IP address: none\nIPv6 Router: none\n";
    }
    std::cout << (s->hardwarePort == "Wi-Fi" ? "Wi-Fi ID: " : "Ethernet Address: ") << macOf(*s) << "\n";
    return 0;
}

// -setv6off, -setv6automatic, -setv6manual SERVICE ADDRESS PREFIX ROUTER.
int setV6(const Args& args) {
    const bool manual = args[0] == "-setv6manual";
    return changeService(args, args.size() == (manual ? 5u : 2u), [&](Service& service) {
        if (manual) {
            const std::string& prefix = args[3];
            const bool prefixOk = !prefix.empty() && prefix.size() <= 3 &&
                                  prefix.find_first_not_of("0123456789") == std::string::npos &&
                                  std::stoi(prefix) <= 128;
            if (!isIp6(args[2]) || !prefixOk || !isIp6(args[4])) {
                std::cout << kInvalid;
                return kError;
            }
            service.ipv6Address = args[2];
            service.ipv6Prefix = prefix;
            service.ipv6Router = args[4];
        }
        service.ipv6 = manual ? "Manual" : args[0] == "-setv6off" ? "Off" : "Automatic";
        return 0;
    });
}

}  // namespace

int networksetupTool(const Args& args) {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "-listallnetworkservices") return listServices();
    if (command == "-listnetworkserviceorder") return listServiceOrder();
    if (command == "-listallhardwareports") return listHardwarePorts();
    if ((command == "-getdnsservers" || command == "-getsearchdomains") && args.size() == 2) {
        return getList(args[1], command == "-getdnsservers");
    }
    if (command == "-setdnsservers" || command == "-setsearchdomains")
        return setList(args, command == "-setdnsservers");
    if (command == "-getmacaddress" && args.size() == 2) return getMacAddress(args[1]);
    if (command == "-getinfo" && args.size() == 2) return getInfo(args[1]);
    if (command == "-setv6off" || command == "-setv6automatic" || command == "-setv6manual") return setV6(args);
    std::cout << "Usage: networksetup -listallnetworkservices\n"
                 "       networksetup -getdnsservers <networkservice>\n"
                 "       networksetup -setdnsservers <networkservice> <dns1> [dns2] [...]\n"
                 "       networksetup -getsearchdomains <networkservice>\n"
                 "       networksetup -setsearchdomains <networkservice> <domain1> [domain2] [...]\n";
    if (!command.empty()) std::cout << kInvalid;
    return command.empty() ? 0 : kError;
}

}  // namespace fakemac

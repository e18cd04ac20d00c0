// networksetup(8): network services with their DNS servers and search domains.
#include <algorithm>
#include <iostream>

#include "state/netif.h"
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
        std::cout << "Hardware Port: " << s.hardwarePort << "\nDevice: " << s.device << "\nEthernet Address: " << macOf(s)
                  << "\n\n";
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

int setList(const Args& args, bool dns) {
    if (args.size() < 3) {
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
    std::vector<std::string> values(args.begin() + 2, args.end());
    if (values.size() == 1 && isEmptyWord(values[0])) {
        values.clear();
    } else {
        for (const auto& v : values) {
            const bool ok = dns ? (parseIp4(v) || isIp6(v)) : validDomain(v);
            if (!ok) {
                std::cout << v << (dns ? " is not a valid IP address. \n" : " is not a valid domain name. \n") << kInvalid;
                return kError;
            }
        }
    }
    (dns ? it->dns : it->search) = values;
    saveServices(list);
    return 0;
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

}  // namespace

int networksetupTool(const Args& args) {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "-listallnetworkservices") return listServices();
    if (command == "-listnetworkserviceorder") return listServiceOrder();
    if (command == "-listallhardwareports") return listHardwarePorts();
    if ((command == "-getdnsservers" || command == "-getsearchdomains") && args.size() == 2) {
        return getList(args[1], command == "-getdnsservers");
    }
    if (command == "-setdnsservers" || command == "-setsearchdomains") return setList(args, command == "-setdnsservers");
    if (command == "-getmacaddress" && args.size() == 2) return getMacAddress(args[1]);
    std::cout << "Usage: networksetup -listallnetworkservices\n"
                 "       networksetup -getdnsservers <networkservice>\n"
                 "       networksetup -setdnsservers <networkservice> <dns1> [dns2] [...]\n"
                 "       networksetup -getsearchdomains <networkservice>\n"
                 "       networksetup -setsearchdomains <networkservice> <domain1> [domain2] [...]\n";
    if (!command.empty()) std::cout << kInvalid;
    return command.empty() ? 0 : kError;
}

}  // namespace fakemac

// scutil(8): `--dns`, `--proxy`, and the dynamic store's `list` and `show` read from
// standard input, built from the network services and the real interfaces.
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "state/journal.h"
#include "state/netif.h"
#include "state/routes.h"
#include "state/services.h"
#include "state/table.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

struct Resolver {
    std::vector<std::string> search;
    std::vector<std::string> servers;
    NetIf nif;
};

// Services whose device is up and addressed, with their servers: the manual
// ones, else the router's (what DHCP hands out on the sandbox's network).
std::vector<Resolver> resolvers() {
    std::vector<Resolver> list;
    std::optional<Route> defaultRoute;
    for (const Route& r : routes()) {
        if (r.family == "inet" && r.prefix == 0) defaultRoute = r;
    }
    for (const Service& s : services()) {
        const auto nif = findInterface(s.device);
        if (!s.enabled || !nif || !nif->up() || nif->inet.empty()) continue;
        Resolver r{s.search, s.dns, *nif};
        if (r.servers.empty() && defaultRoute && defaultRoute->netif == s.device)
            r.servers.push_back(defaultRoute->gateway);
        if (!r.servers.empty()) list.push_back(r);
    }
    return list;
}

void printResolver(int n, const Resolver& r, bool scoped) {
    std::cout << "resolver #" << n << "\n";
    for (size_t i = 0; i < r.search.size() && !scoped; ++i)
        std::cout << "  search domain[" << i << "] : " << r.search[i] << "\n";
    for (size_t i = 0; i < r.servers.size(); ++i) std::cout << "  nameserver[" << i << "] : " << r.servers[i] << "\n";
    std::cout << "  if_index : " << r.nif.index << " (" << r.nif.name << ")\n"
              << "  flags    : " << (scoped ? "Scoped, " : "") << "Request A records\n"
              << "  reach    : 0x00020002 (Reachable,Directly Reachable Address)\n\n";
}

int dns() {
    const auto list = resolvers();
    std::cout << "DNS configuration\n\n";
    int n = 0;
    for (const Resolver& r : list) printResolver(++n, r, false);
    std::cout << "resolver #" << ++n << "\n  domain   : local\n  options  : mdns\n  timeout  : 5\n"
              << "  flags    : Request A records\n  reach    : 0x00000000 (Not Reachable)\n  order    : 300000\n\n";
    std::cout << "DNS configuration (for scoped queries)\n\n";
    n = 0;
    for (const Resolver& r : list) printResolver(++n, r, true);
    return 0;
}

using Dictionary = std::map<std::string, std::vector<std::string>>;

// The keys of the dynamic store that the simulated Mac has.
std::map<std::string, Dictionary> store() {
    std::map<std::string, Dictionary> keys;
    std::vector<std::string> names;
    for (const NetIf& nif : interfaces()) {
        names.push_back(nif.name);
        keys["State:/Network/Interface/" + nif.name + "/Link"] = {{"Active", {nif.running() ? "TRUE" : "FALSE"}}};
        if (nif.inet.empty()) continue;
        Dictionary v4;
        for (const Inet4& in : nif.inet) {
            v4["Addresses"].push_back(ip4ToString(in.addr));
            v4["SubnetMasks"].push_back(ip4ToString(prefixMask(in.prefix)));
            if (in.peer) v4["DestAddresses"].push_back(ip4ToString(*in.peer));
        }
        keys["State:/Network/Interface/" + nif.name + "/IPv4"] = v4;
    }
    keys["State:/Network/Interface"] = {{"Interfaces", names}};
    for (const Route& r : routes()) {
        if (r.family == "inet" && r.prefix == 0) {
            keys["State:/Network/Global/IPv4"] = {{"PrimaryInterface", {r.netif}}, {"Router", {r.gateway}}};
        }
    }
    for (const Service& s : services()) {
        keys["Setup:/Network/Service/" + s.id] = {{"UserDefinedName", {s.name}}};
        Dictionary dnsSetup;
        if (!s.dns.empty()) dnsSetup["ServerAddresses"] = s.dns;
        if (!s.search.empty()) dnsSetup["SearchDomains"] = s.search;
        if (!dnsSetup.empty()) keys["Setup:/Network/Service/" + s.id + "/DNS"] = dnsSetup;
    }
    for (const Resolver& r : resolvers()) {
        for (const Service& s : services()) {
            if (s.device != r.nif.name) continue;
            Dictionary state{{"ServerAddresses", r.servers}};
            if (!r.search.empty()) state["SearchDomains"] = r.search;
            keys["State:/Network/Service/" + s.id + "/DNS"] = state;
        }
    }
    return keys;
}

void show(const Dictionary& d) {
    std::cout << "<dictionary> {\n";
    for (const auto& [key, values] : d) {
        if (values.size() == 1 && key != "Addresses" && key != "ServerAddresses" && key != "SearchDomains" &&
            key != "Interfaces" && key != "SubnetMasks" && key != "DestAddresses" && key != "ExceptionsList") {
            std::cout << "  " << key << " : " << values[0] << "\n";
            continue;
        }
        std::cout << "  " << key << " : <array> {\n";
        for (size_t i = 0; i < values.size(); ++i) std::cout << "    " << i << " : " << values[i] << "\n";
        std::cout << "  }\n";
    }
    std::cout << "}\n";
}

// The system proxy settings: a Mac's defaults and what tests put in the
// "proxy" table (key, value), e.g. HTTPSEnable 1, HTTPSProxy, HTTPSPort.
int proxy() {
    Dictionary d{{"ExceptionsList", {"*.local", "169.254/16"}}, {"FTPPassive", {"1"}}};
    for (const Row& row : readTable("proxy")) {
        if (row.size() == 2) d[row[0]] = {row[1]};
    }
    show(d);
    return 0;
}

int interactive() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    recordInput(input);
    const auto keys = store();
    std::istringstream lines(input);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string command, key;
        words >> command >> key;
        if (command == "list") {
            int n = 0;
            for (const auto& entry : keys) {
                if (key.empty() || entry.first.find(key) != std::string::npos) {
                    std::cout << "  subKey [" << n++ << "] = " << entry.first << "\n";
                }
            }
        } else if (command == "show" || command == "get") {
            auto it = keys.find(key);
            if (it == keys.end()) {
                std::cout << "  No such key\n";
            } else if (command == "show") {
                show(it->second);
            }
        } else if (command == "quit" || command == "q") {
            break;
        } else if (!command.empty()) {
            std::cout << "Unknown command: " << command << "\n";
        }
    }
    return 0;
}

}  // namespace

int scutilTool(const Args& args) {
    if (args.size() == 1 && args[0] == "--dns") return dns();
    if (args.size() == 1 && args[0] == "--proxy") return proxy();
    if (args.empty()) return interactive();
    std::cerr << "usage: scutil\n\tinteractive access to the dynamic store.\n";
    return 64;
}

}  // namespace fakemac

// netstat(1): the routing tables (-r), in the layout of current macOS.
#include <cstdio>
#include <iostream>

#include "state/routes.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

std::string row(const std::string& dest, const std::string& gw, const std::string& flags, const std::string& netif,
                const std::string& expire, int width) {
    char line[512];
    std::snprintf(line, sizeof line, "%-*s %-*s %-20s%5s %6s", width, dest.c_str(), width, gw.c_str(), flags.c_str(),
                  netif.c_str(), expire.c_str());
    return line;
}

void printFamily(const std::string& family) {
    const bool inet = family == "inet";
    const int width = inet ? 18 : 39;
    std::cout << (inet ? "Internet:\n" : "Internet6:\n");
    std::cout << row("Destination", "Gateway", "Flags", "Netif", "Expire", width) << "\n";
    for (const Route& r : routes()) {
        if (r.family == family) std::cout << row(routeDisplayName(r), r.gateway, r.flags, r.netif, r.expire, width) << "\n";
    }
}

int usage() {
    std::cerr << "usage: netstat [-AaLlnW] [-f address_family | -p protocol]\n"
                 "       netstat [-gilns] [-f address_family]\n"
                 "       netstat -r [-Aaln] [-f address_family]\n";
    return 64;
}

}  // namespace

int netstatTool(const Args& args) {
    bool routing = false;
    std::string family;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-f") {
            if (i + 1 >= args.size()) return usage();
            family = args[++i];
            if (family != "inet" && family != "inet6") {
                std::cerr << "netstat: " << family << ": unknown address family\n";
                return 1;
            }
            continue;
        }
        if (a.size() < 2 || a[0] != '-') return usage();
        for (char c : a.substr(1)) {
            if (c == 'r') routing = true;
            else if (std::string("nalAW").find(c) == std::string::npos) return usage();
        }
    }
    if (!routing) {
        std::cout << "Active Internet connections\n"
                     "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)    \n";
        return 0;
    }
    std::cout << "Routing tables\n\n";
    if (family.empty() || family == "inet") printFamily("inet");
    if (family.empty()) std::cout << "\n";
    if (family.empty() || family == "inet6") printFamily("inet6");
    return 0;
}

}  // namespace fakemac

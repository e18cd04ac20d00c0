// netstat(1): the routing tables (-r), in the layout of current macOS.
#include <cstdio>
#include <iostream>

#include "state/routes.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

// Columns as macOS 13 prints them: the flags column is 16 wide for inet and
// 20 for inet6, the interface right-aligned in 5, and a row without an
// expiry ends at its interface.
std::string row(const std::string& dest, const std::string& gw, const std::string& flags, const std::string& netif,
                const std::string& expire, int width, int flagsWidth) {
    char line[512];
    std::snprintf(line, sizeof line, "%-*s %-*s %-*s%5s", width, dest.c_str(), width, gw.c_str(), flagsWidth,
                  flags.c_str(), netif.c_str());
    std::string text = line;
    if (!expire.empty()) {
        std::snprintf(line, sizeof line, " %6s", expire.c_str());
        text += line;
    }
    return text;
}

void printFamily(const std::string& family) {
    const bool inet = family == "inet";
    const int width = inet ? 18 : 39;
    const int flagsWidth = inet ? 16 : 20;
    std::cout << (inet ? "Internet:\n" : "Internet6:\n");
    std::cout << row("Destination", "Gateway", "Flags", "Netif", "Expire", width, flagsWidth) << "\n";
    for (const Route& r : routes()) {
        if (r.family == family)
            std::cout << row(routeDisplayName(r), r.gateway, r.flags, r.netif, r.expire, width, flagsWidth) << "\n";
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

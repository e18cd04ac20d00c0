// netstat(1): the routing tables (-r), in the layout of current macOS.
#include <iostream>

#include "state/routes.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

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
            if (c == 'r')
                routing = true;
            else if (std::string("nalAW").find(c) == std::string::npos)
                return usage();
        }
    }
    if (!routing) {
        std::cout << "Active Internet connections\n"
                     "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)    \n";
        return 0;
    }
    std::cout << routingTables(family);
    return 0;
}

}  // namespace fakemac

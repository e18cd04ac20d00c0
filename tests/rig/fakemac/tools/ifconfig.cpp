// ifconfig(8): lists the sandbox's real interfaces the way macOS prints them
// and applies address, up/down, mtu and link-address changes to them for real.
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "state/netif.h"
#include "state/routes.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

std::string hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return buf;
}

// BSD interface flags, as macOS numbers and names them.
std::string flagsText(const NetIf& nif) {
    struct Flag {
        unsigned bit;
        const char* name;
        bool on;
    };
    const bool ether = !nif.mac.empty();
    const Flag flags[] = {
        {0x1, "UP", nif.up()},
        {0x2, "BROADCAST", (nif.flags & IFF_BROADCAST) != 0},
        {0x8, "LOOPBACK", nif.loopback()},
        {0x10, "POINTOPOINT", nif.pointToPoint()},
        {0x20, "SMART", ether},
        {0x40, "RUNNING", nif.running()},
        {0x80, "NOARP", (nif.flags & IFF_NOARP) != 0 && !nif.pointToPoint()},
        {0x100, "PROMISC", (nif.flags & IFF_PROMISC) != 0},
        {0x800, "SIMPLEX", ether},
        {0x8000, "MULTICAST", (nif.flags & IFF_MULTICAST) != 0 || nif.pointToPoint() || nif.loopback()},
    };
    unsigned value = 0;
    std::string names;
    for (const Flag& f : flags) {
        if (!f.on) continue;
        value |= f.bit;
        names += (names.empty() ? "" : ",") + std::string(f.name);
    }
    return "flags=" + hex(value) + "<" + names + ">";
}

// The capability line macOS prints under the flags: what the driver offers.
std::string optionsLine(const NetIf& nif) {
    if (nif.loopback()) return "options=1203<RXCSUM,TXCSUM,TXSTATUS,SW_TIMESTAMP>";
    if (nif.name.rfind("utun", 0) == 0)
        return "options=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO,PARTIAL_CSUM,ZEROINVERT_CSUM>";
    if (!nif.mac.empty()) return "options=50b<RXCSUM,TXCSUM,VLAN_HWTAGGING,AV,CHANNEL_IO>";
    return {};
}

// In the order macOS prints them: options, ether, inet6, inet, nd6, media, status.
void printInterface(const NetIf& nif) {
    std::cout << nif.name << ": " << flagsText(nif) << " mtu " << nif.mtu << "\n";
    const std::string options = optionsLine(nif);
    if (!options.empty()) std::cout << "\t" << options << "\n";
    if (!nif.mac.empty()) std::cout << "\tether " << nif.mac << "\n";
    // Link-local first, except on the loopback (::1, then fe80::1).
    auto inet6 = [&] {
        std::vector<Inet6> ordered = nif.inet6;
        std::stable_sort(ordered.begin(), ordered.end(), [&](const Inet6& a, const Inet6& b) {
            return nif.loopback() ? !a.linkLocal && b.linkLocal : a.linkLocal && !b.linkLocal;
        });
        for (const Inet6& in : ordered) {
            std::cout << "\tinet6 " << in.addr << (in.linkLocal ? "%" + nif.name : "") << " prefixlen " << in.prefix;
            if (in.linkLocal) std::cout << " scopeid 0x" << hex(nif.index);
            std::cout << " \n";
        }
    };
    auto inet = [&] {
        for (const Inet4& in : nif.inet) {
            std::cout << "\tinet " << ip4ToString(in.addr);
            if (in.peer) std::cout << " --> " << ip4ToString(*in.peer);
            std::cout << " netmask 0x" << hex(prefixMask(in.prefix));
            if (in.broadcast) std::cout << " broadcast " << ip4ToString(*in.broadcast);
            std::cout << "\n";
        }
    };
    // The loopback lists its IPv4 address first, other interfaces their link-local one.
    if (nif.loopback()) {
        inet();
        inet6();
    } else {
        inet6();
        inet();
    }
    if (!nif.inet6.empty() || !nif.mac.empty()) std::cout << "\tnd6 options=201<PERFORMNUD,DAD>\n";
    if (!nif.mac.empty()) {
        // A wired port that negotiated Energy Efficient Ethernet says so here.
        std::cout << "\tmedia: autoselect (1000baseT <full-duplex,flow-control,energy-efficient-ethernet>)\n"
                  << "\tstatus: " << (nif.running() ? "active" : "inactive") << "\n";
    }
}

int noSuchInterface(const std::string& name) {
    std::cerr << "ifconfig: interface " << name << " does not exist\n";
    return 1;
}

int badValue(const std::string& value) {
    std::cerr << "ifconfig: " << value << ": bad value\n";
    return 1;
}

int usage() {
    std::cerr << "usage: ifconfig [-L] [-d] [-r] [-u] [-v] [-C] interface address_family [address [dest_address]]\n"
                 "                [parameters]\n"
                 "       ifconfig -a [-L] [-d] [-m] [-r] [-u] [-v] [-C] [address_family]\n"
                 "       ifconfig -l [-d] [-u] [address_family]\n";
    return 1;
}

struct Change {
    std::optional<std::pair<uint32_t, int>> addr;  // address and prefix
    std::optional<uint32_t> peer;
    std::optional<bool> up;
    std::optional<int> mtu;
    std::optional<std::string> ether;
    bool remove = false;
};

// Six pairs of hex digits, as macOS takes a link-layer address.
bool isLinkAddress(const std::string& text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i % 3 == 2 ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

std::optional<std::pair<uint32_t, int>> parseAddress(const std::string& text) {
    const auto parts = splitPrefix(text);
    if (!parts) return std::nullopt;
    const auto value = parseIp4(parts->first);
    if (!value) return std::nullopt;
    return std::make_pair(*value, parts->second);
}

int apply(const NetIf& nif, const Change& c) {
    if (c.addr) {
        const std::string addr = ip4ToString(c.addr->first);
        if (c.remove) {
            for (const Inet4& in : nif.inet) {
                if (in.addr == c.addr->first)
                    runIp({"addr", "del", addr + "/" + std::to_string(in.prefix), "dev", nif.name});
            }
        } else if (c.peer) {
            runIp({"addr", "replace", addr, "peer", ip4ToString(*c.peer), "dev", nif.name});
            // macOS adds the host route to the peer of a point-to-point link.
            std::vector<Route> table = routes();
            Route peer;
            peer.dest = ip4ToString(*c.peer);
            peer.prefix = 32;
            peer.host = true;
            peer.gateway = addr;
            peer.flags = "UH";
            peer.netif = nif.name;
            bool present = false;
            for (const Route& r : table)
                present = present || (r.family == "inet" && r.dest == peer.dest && r.prefix == 32);
            if (!present) {
                table.push_back(peer);
                saveRoutes(table);
            }
        } else {
            const int prefix = c.addr->second >= 0 ? c.addr->second : 24;
            runIp({"addr", "replace", addr + "/" + std::to_string(prefix), "dev", nif.name});
        }
    }
    if (c.ether) runIp({"link", "set", "dev", nif.name, "address", *c.ether});
    if (c.mtu) runIp({"link", "set", nif.name, "mtu", std::to_string(*c.mtu)});
    if (c.up) runIp({"link", "set", nif.name, *c.up ? "up" : "down"});
    return 0;
}

int configure(const NetIf& nif, const Args& args) {
    Change change;
    size_t i = 0;
    if (i < args.size() && (args[i] == "inet")) ++i;
    if (i < args.size() && args[i] == "inet6") {
        std::cerr << "ifconfig: inet6 changes are not simulated\n";
        return 1;
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "up" || a == "down") {
            change.up = a == "up";
        } else if (a == "mtu" || a == "netmask") {
            if (i + 1 >= args.size()) return usage();
            const std::string value = args[++i];
            if (a == "mtu") {
                if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 5)
                    return badValue(value);
                change.mtu = std::stoi(value);
            } else {
                const auto mask = parseIp4(value);
                if (!mask || !change.addr) return badValue(value);
                change.addr->second = __builtin_popcount(*mask);
            }
        } else if (a == "ether" || a == "lladdr") {
            if (i + 1 >= args.size()) return usage();
            if (nif.mac.empty() || !isLinkAddress(args[i + 1])) return badValue(args[i + 1]);
            change.ether = args[++i];
        } else if (a == "delete" || a == "-alias") {
            change.remove = true;
        } else if (a == "alias" || a == "add") {
        } else if (!change.addr) {
            change.addr = parseAddress(a);
            if (!change.addr) return badValue(a);
        } else if (!change.peer) {
            const auto peer = parseIp4(a);
            if (!peer) return badValue(a);
            change.peer = peer;
        } else {
            return badValue(a);
        }
    }
    if (!runningAsRoot()) {
        std::cerr << "ifconfig: ioctl (SIOCAIFADDR): permission denied\n";
        return 1;
    }
    return apply(nif, change);
}

}  // namespace

int ifconfigTool(const Args& args) {
    bool all = false, list = false, onlyUp = false, onlyDown = false;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        for (char c : args[i].substr(1)) {
            if (c == 'a')
                all = true;
            else if (c == 'l')
                list = true;
            else if (c == 'u')
                onlyUp = true;
            else if (c == 'd')
                onlyDown = true;
            else if (std::string("LmrvC").find(c) == std::string::npos)
                return usage();
        }
    }
    if (i == args.size() || list || all) {
        std::string names;
        for (const NetIf& nif : interfaces()) {
            if ((onlyUp && !nif.up()) || (onlyDown && nif.up())) continue;
            if (list) {
                names += (names.empty() ? "" : " ") + nif.name;
            } else {
                printInterface(nif);
            }
        }
        if (list) std::cout << names << "\n";
        return 0;
    }
    const auto nif = findInterface(args[i]);
    if (!nif) return noSuchInterface(args[i]);
    if (i + 1 == args.size()) {
        printInterface(*nif);
        return 0;
    }
    return configure(*nif, Args(args.begin() + static_cast<long>(i) + 1, args.end()));
}

}  // namespace fakemac

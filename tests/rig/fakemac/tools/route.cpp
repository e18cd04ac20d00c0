// route(8): add, delete, change and get over the simulated routing table.
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "state/netif.h"
#include "state/routes.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

constexpr int kUsage = 64;
constexpr int kNoHost = 68;

int usage() {
    std::cerr << "usage: route [-dnqtv] command [[modifiers] args]\n";
    return kUsage;
}

int badAddress(const std::string& text) {
    std::cerr << "route: bad address: " << text << "\n";
    return kNoHost;
}

struct Request {
    std::string command;
    bool quiet = false;
    std::string family = "inet";
    bool forceHost = false, forceNet = false, viaInterface = false, blackhole = false, reject = false;
    std::vector<std::string> positional;
    std::string gateway, netmask, ifscope;
};

// "10.8" -> 10.8.0.0 with 2 octets given; "0/1" -> 0.0.0.0/1.
std::optional<std::pair<uint32_t, int>> parseInetNet(const std::string& text, int& octetsGiven) {
    const auto parts = splitPrefix(text);
    if (!parts) return std::nullopt;
    const auto& [addr, prefix] = *parts;
    uint32_t value = 0;
    octetsGiven = 0;
    std::stringstream in(addr);
    std::string part;
    while (std::getline(in, part, '.')) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const int octet = std::stoi(part);
        if (octet > 255 || ++octetsGiven > 4) return std::nullopt;
        value |= static_cast<uint32_t>(octet) << (24 - 8 * (octetsGiven - 1));
    }
    if (octetsGiven == 0 || addr.back() == '.') return std::nullopt;
    return std::make_pair(value, prefix);
}

struct Target {
    Route route;
    bool host = false;
};

std::optional<Target> parseDestination(const Request& req, const std::string& text) {
    Target t;
    t.route.family = req.family;
    if (text == "default") {
        t.route.dest = req.family == "inet" ? "0.0.0.0" : "::";
        t.route.prefix = 0;
        return t;
    }
    if (req.family == "inet6") {
        std::string addr = text;
        int prefix = 128;
        const auto slash = text.find('/');
        if (slash != std::string::npos) {
            addr = text.substr(0, slash);
            try {
                prefix = std::stoi(text.substr(slash + 1));
            } catch (...) {
                return std::nullopt;
            }
        }
        if (!isIp6(addr) || prefix < 0 || prefix > 128) return std::nullopt;
        t.route.dest = addr;
        t.route.prefix = prefix;
        t.host = prefix == 128 && !req.forceNet;
        t.route.host = t.host;
        return t;
    }
    int octets = 0;
    const auto parsed = parseInetNet(text, octets);
    if (!parsed) return std::nullopt;
    auto [addr, prefix] = *parsed;
    if (prefix < 0) {
        if (req.forceHost || (octets == 4 && !req.forceNet)) {
            if (octets != 4) return std::nullopt;
            prefix = 32;
            t.host = true;
        } else if (addr == 0) {
            prefix = 0;  // the network 0.0.0.0 is the default route
        } else if (octets < 4) {
            prefix = octets * 8;
        } else {
            prefix = (addr & 0x80000000u) == 0 ? 8 : (addr & 0xc0000000u) == 0x80000000u ? 16 : 24;
            while (prefix < 32 && (addr & ~prefixMask(prefix))) prefix += 8;
        }
    } else if (req.forceHost) {
        return std::nullopt;
    }
    if (!req.netmask.empty()) {
        const auto mask = parseIp4(req.netmask);
        if (!mask) return std::nullopt;
        prefix = __builtin_popcount(*mask);
    }
    t.route.ifscope = req.ifscope;
    t.route.dest = ip4ToString(addr & prefixMask(prefix));
    t.route.prefix = prefix;
    t.route.host = t.host;
    return t;
}

std::string describe(const Request& req, const Target& t) {
    std::string text = req.command + " " + (t.host ? "host " : "net ") + req.positional.at(0);
    if (!req.gateway.empty()) text += ": gateway " + req.gateway;
    return text;
}

int report(const Request& req, const Target& t, const std::string& error) {
    if (!error.empty()) std::cerr << "route: writing to routing socket: " << error << "\n";
    if (!req.quiet) std::cout << describe(req, t) << (error.empty() ? "" : ": " + error) << "\n";
    return error.empty() ? 0 : 1;
}

bool sameKey(const Route& a, const Route& b) {
    return a.family == b.family && a.dest == b.dest && a.prefix == b.prefix && a.ifscope == b.ifscope;
}

// Fills in the interface and flags of a new route; an error text when the
// gateway cannot be used.
std::string resolveGateway(const Request& req, Target& t) {
    Route& r = t.route;
    r.gateway = req.gateway;
    std::string flags = "U";
    if (req.viaInterface) {
        if (!findInterface(req.gateway)) return "bad address";
        r.netif = req.gateway;
        flags += t.host ? "HS" : "Sc";
    } else if (r.family == "inet6") {
        if (!isIp6(req.gateway)) return "bad address";
        r.netif = req.gateway == "::1" ? "lo0" : "";
        flags += t.host ? "GHS" : "GSc";
    } else {
        const auto gw = parseIp4(req.gateway);
        if (!gw) return "bad address";
        if (auto nif = directInterfaceFor(*gw)) {
            r.netif = nif->name;
        } else if (auto via = lookupRoute(*gw); via && via->flags.find('G') == std::string::npos) {
            r.netif = via->netif;
        } else {
            return "Network is unreachable";
        }
        flags += t.host ? "GHS" : "GSc";
    }
    if (!req.ifscope.empty()) {
        r.netif = req.ifscope;
        flags += "I";
    }
    if (req.blackhole) flags += "B";
    if (req.reject) flags += "R";
    r.flags = flags;
    return {};
}

// The exit code when the gateway cannot be used, -1 when it can.
int rejectGateway(const Request& req, Target& t) {
    if (req.gateway.empty()) return usage();
    const std::string error = resolveGateway(req, t);
    if (error == "bad address") return badAddress(req.gateway);
    if (!error.empty()) return report(req, t, error);
    return -1;
}

int addRoute(const Request& req, Target t) {
    if (const int code = rejectGateway(req, t); code >= 0) return code;
    std::vector<Route> table = routes();
    for (const Route& r : table) {
        if (sameKey(r, t.route)) return report(req, t, "File exists");
    }
    table.push_back(t.route);
    saveRoutes(table);
    return report(req, t, {});
}

int deleteRoute(const Request& req, const Target& t) {
    std::vector<Route> table = routes();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!sameKey(*it, t.route)) continue;
        if (!req.gateway.empty() && it->gateway != req.gateway && it->netif != req.gateway) break;
        table.erase(it);
        saveRoutes(table);
        return report(req, t, {});
    }
    return report(req, t, "not in table");
}

int changeRoute(const Request& req, Target t) {
    if (const int code = rejectGateway(req, t); code >= 0) return code;
    std::vector<Route> table = routes();
    for (Route& r : table) {
        if (!sameKey(r, t.route)) continue;
        r.gateway = t.route.gateway;
        r.netif = t.route.netif;
        r.flags = t.route.flags;
        saveRoutes(table);
        return report(req, t, {});
    }
    return report(req, t, "not in table");
}

// In the kernel's bit order, as route(8) prints them; netstat's letters
// name the same bits.
std::string flagNames(const std::string& letters) {
    static const std::pair<char, const char*> names[] = {{'U', "UP"},        {'G', "GATEWAY"},   {'H', "HOST"},
                                                         {'R', "REJECT"},    {'D', "DYNAMIC"},   {'M', "MODIFIED"},
                                                         {'\0', "DONE"},     {'C', "CLONING"},   {'L', "LLINFO"},
                                                         {'S', "STATIC"},    {'B', "BLACKHOLE"}, {'c', "PRCLONING"},
                                                         {'W', "WASCLONED"}, {'b', "BROADCAST"}, {'m', "MULTICAST"},
                                                         {'I', "IFSCOPE"},   {'i', "IFREF"},     {'r', "ROUTER"},
                                                         {'g', "GLOBAL"}};
    std::string out;
    for (const auto& [letter, name] : names) {
        if (letter != '\0' && letters.find(letter) == std::string::npos) continue;
        out += (out.empty() ? "" : ",") + std::string(name);
    }
    return "<" + out + ">";
}

int getRoute(const Request& req, const Target& t) {
    std::optional<Route> found;
    if (t.route.family == "inet") {
        found = t.route.prefix == 0 ? std::nullopt : lookupRoute(*parseIp4(t.route.dest));
        if (t.route.prefix == 0) {
            for (const Route& r : routes()) {
                if (r.family == "inet" && r.prefix == 0) found = r;
            }
        }
    }
    if (!found) {
        std::cerr << "route: writing to routing socket: not in table\n";
        return 1;
    }
    const bool isDefault = found->prefix == 0;
    std::cout << "   route to: " << req.positional.at(0) << "\n"
              << "destination: " << (isDefault ? "default" : found->dest) << "\n";
    if (!found->host) {
        std::cout << "       mask: " << (isDefault ? "default" : ip4ToString(prefixMask(found->prefix))) << "\n";
    }
    if (found->flags.find('G') != std::string::npos) std::cout << "    gateway: " << found->gateway << "\n";
    std::cout << "  interface: " << found->netif << "\n"
              << "      flags: " << flagNames(found->flags) << "\n"
              << " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
              << "       0         0         0         0         0         0      1500         0\n";
    return 0;
}

}  // namespace

int routeTool(const Args& args) {
    Request req;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        for (char c : args[i].substr(1)) {
            if (std::string("dnqtv").find(c) == std::string::npos) return usage();
            if (c == 'q') req.quiet = true;
        }
    }
    if (i == args.size()) return usage();
    req.command = args[i++];
    static const std::set<std::string> commands = {"add", "delete", "change", "get"};
    if (!commands.count(req.command)) return usage();
    if (req.command != "get" && !runningAsRoot()) {
        std::cerr << "route: must be root to alter routing table\n";
        return 1;
    }
    static const std::set<std::string> ignored = {"-static", "-nostatic", "-cloning", "-xresolve",
                                                  "-llinfo", "-proto1",   "-proto2"};
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "-inet" || a == "-inet6") {
            req.family = a.substr(1);
        } else if (a == "-host") {
            req.forceHost = true;
        } else if (a == "-net") {
            req.forceNet = true;
        } else if (a == "-interface" || a == "-iface") {
            req.viaInterface = true;
        } else if (a == "-blackhole") {
            req.blackhole = true;
        } else if (a == "-reject") {
            req.reject = true;
        } else if (a == "-gateway" || a == "-netmask" || a == "-ifscope") {
            const auto value = next();
            if (!value) return usage();
            if (a == "-gateway") req.gateway = *value;
            if (a == "-netmask") req.netmask = *value;
            if (a == "-ifscope") {
                if (!findInterface(*value)) {
                    std::cerr << "route: bad interface name\n";
                    return kNoHost;
                }
                req.ifscope = *value;
            }
        } else if (ignored.count(a)) {
        } else if (a.size() > 1 && a[0] == '-' && req.positional.empty()) {
            return usage();
        } else {
            req.positional.push_back(a);
        }
    }
    if (req.positional.empty() || req.positional.size() > 3) return usage();
    if (req.gateway.empty() && req.positional.size() > 1) req.gateway = req.positional[1];
    if (req.netmask.empty() && req.positional.size() > 2) req.netmask = req.positional[2];
    const auto target = parseDestination(req, req.positional[0]);
    if (!target) return badAddress(req.positional[0]);
    if (req.command == "add") return addRoute(req, *target);
    if (req.command == "delete") return deleteRoute(req, *target);
    if (req.command == "change") return changeRoute(req, *target);
    return getRoute(req, *target);
}

}  // namespace fakemac

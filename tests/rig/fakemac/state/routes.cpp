#include "routes.h"

#include <net/if.h>

#include "netif.h"
#include "table.h"

namespace fakemac {

namespace {
const char* const kRoutes = "routes";

int classPrefix(uint32_t addr) {
    if ((addr & 0x80000000u) == 0) return 8;
    if ((addr & 0xc0000000u) == 0x80000000u) return 16;
    return 24;
}
}  // namespace

std::vector<Route> routes() {
    std::vector<Route> table;
    for (const Row& row : readTable(kRoutes)) {
        if (row.size() < 8) continue;
        Route r;
        r.family = row[0];
        r.dest = row[1];
        r.prefix = std::stoi(row[2]);
        r.host = row[3] == "1";
        r.gateway = row[4];
        r.flags = row[5];
        r.netif = row[6];
        r.expire = row[7];
        if (row.size() > 8) r.ifscope = row[8];
        // As on a Mac, an interface that has gone takes its routes with it,
        // also when a new one of the same name has come since.
        if (!r.netif.empty() && ::if_nametoindex(r.netif.c_str()) == 0) continue;
        if (row.size() > 9 && !row[9].empty() && row[9] != std::to_string(::if_nametoindex(r.netif.c_str()))) continue;
        table.push_back(r);
    }
    return table;
}

void saveRoutes(const std::vector<Route>& table) {
    std::vector<Row> rows;
    for (const Route& r : table) {
        const unsigned index = r.netif.empty() ? 0 : ::if_nametoindex(r.netif.c_str());
        rows.push_back({r.family, r.dest, std::to_string(r.prefix), r.host ? "1" : "0", r.gateway, r.flags, r.netif,
                        r.expire, r.ifscope, index ? std::to_string(index) : std::string()});
    }
    writeTable(kRoutes, rows);
}

std::string routeDisplayName(const Route& route) {
    if (route.family != "inet") {
        if (route.prefix == 0) return "default";
        return route.host || route.prefix == 128 ? route.dest : route.dest + "/" + std::to_string(route.prefix);
    }
    const auto addr = parseIp4(route.dest).value_or(0);
    if (route.prefix == 0 && addr == 0) return "default";
    if (route.host) return route.dest;
    // Trailing zero bytes are left out, but never below the address class's
    // own network part; the length follows when it is not the class's.
    int octets = (addr & 0xff) ? 4 : (addr & 0xffff) ? 3 : (addr & 0xffffff) ? 2 : 1;
    const int cls = classPrefix(addr);
    const int minimum = (addr >= 0xe0000000u) ? 3 : cls / 8;
    if (octets < minimum) octets = minimum;
    std::string text;
    for (int i = 0; i < octets; ++i) {
        if (i) text += '.';
        text += std::to_string((addr >> (24 - 8 * i)) & 0xff);
    }
    if (route.prefix != cls || addr >= 0xe0000000u) text += "/" + std::to_string(route.prefix);
    return text;
}

std::optional<Route> lookupRoute(uint32_t addr) {
    std::optional<Route> best;
    for (const Route& r : routes()) {
        if (r.family != "inet" || !r.ifscope.empty()) continue;  // scoped routes serve their interface only
        const auto dest = parseIp4(r.dest);
        if (!dest || (addr & prefixMask(r.prefix)) != (*dest & prefixMask(r.prefix))) continue;
        if (!best || r.prefix > best->prefix) best = r;
    }
    return best;
}

}  // namespace fakemac

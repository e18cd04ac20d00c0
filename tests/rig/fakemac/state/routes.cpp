#include "routes.h"

#include <net/if.h>

#include <cstdio>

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

std::string familyTable(const std::string& family) {
    const bool inet = family == "inet";
    const int width = inet ? 18 : 39;
    const int flagsWidth = inet ? 16 : 20;
    std::string text = inet ? "Internet:\n" : "Internet6:\n";
    text += row("Destination", "Gateway", "Flags", "Netif", "Expire", width, flagsWidth) + "\n";
    for (const Route& r : routes()) {
        if (r.family == family)
            text += row(routeDisplayName(r), r.gateway, r.flags, r.netif, r.expire, width, flagsWidth) + "\n";
    }
    return text;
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

std::string routingTables(const std::string& family) {
    std::string text = "Routing tables\n\n";
    if (family.empty() || family == "inet") text += familyTable("inet");
    if (family.empty()) text += "\n";
    if (family.empty() || family == "inet6") text += familyTable("inet6");
    return text;
}

std::vector<std::string> routingTableLines() {
    std::vector<std::string> lines;
    const std::string text = routingTables("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace fakemac

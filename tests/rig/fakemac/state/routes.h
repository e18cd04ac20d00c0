#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The simulated routing table that route(8) changes and netstat(1) lists.
namespace fakemac {

struct Route {
    std::string family = "inet";  // "inet" or "inet6"
    std::string dest;             // numeric address ("0.0.0.0" for default)
    int prefix = 32;
    bool host = false;    // added as a host route (printed without /32)
    std::string gateway;  // address, interface name or "link#N"
    std::string flags;    // netstat's letters
    std::string netif;
    std::string expire;   // "" or "!"
    std::string ifscope;  // interface a scoped route (-ifscope) is bound to
};

std::vector<Route> routes();
void saveRoutes(const std::vector<Route>& table);

// The destination as netstat prints it: "default", "127", "0/1", "10.8/24"...
std::string routeDisplayName(const Route& route);

// What `netstat -nr` prints ("-f family" when family is not empty), in the
// layout of current macOS; and the same for both families as lines, which
// tests compare to tell a route given back exactly (flags and place too).
std::string routingTables(const std::string& family);
std::vector<std::string> routingTableLines();

// The longest-prefix IPv4 route to addr.
std::optional<Route> lookupRoute(uint32_t addr);

}  // namespace fakemac

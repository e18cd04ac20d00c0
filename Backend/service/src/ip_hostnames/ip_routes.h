#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The split-tunnel routes to listed destinations: remembers each route it
// added and adds or deletes routes so that the remembered set matches what
// it is told. Forgetting its records (destruction) leaves the routes alone.
class IpRoutes {
public:
    struct RouteDescr {
        std::string firstGateway;   // empty when not used
        std::string secondGateway;  // empty when not used
        std::string destination;    // IPv4 address or network
    };

    // Makes the records equal to every address of the list through these gateways.
    void setIps(const std::string& firstGateway, const std::string& secondGateway,
                const std::vector<std::string>& addresses);
    // Deletes every recorded route and forgets them.
    void clear();
    std::vector<RouteDescr> records() const;

    // The route commands for one route; no record changes.
    static void addRoute(const RouteDescr& route);
    static void deleteRoute(const RouteDescr& route);

private:
    mutable std::recursive_mutex mutex_;
    std::map<std::string, RouteDescr> routes_;
};

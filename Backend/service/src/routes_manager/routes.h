#pragma once

#include <string>
#include <vector>

// Routes that one group of split-tunnel changes added, so the group can be
// taken back; an entry is remembered before its command runs.
class Routes {
public:
    struct RouteDescr {
        std::string ip;
        std::string gateway;        // empty for a route by interface
        std::string mask;           // empty for a route by interface
        std::string interfaceName;  // empty for a route by gateway
    };

    void add(const std::string& ip, const std::string& gateway, const std::string& mask);
    void addWithInterface(const std::string& ip, const std::string& interfaceName);
    // Deletes every remembered route in order, then forgets them.
    void clear();
    const std::vector<RouteDescr>& entries() const { return routes_; }

private:
    std::vector<RouteDescr> routes_;
};

// The one interface-scoped default route (route's -ifscope).
class BoundRoute {
public:
    ~BoundRoute();
    void create(const std::string& gateway, const std::string& interfaceName);
    void remove();
    bool isCreated() const { return isCreated_; }

private:
    bool isCreated_ = false;
    std::string gateway_;
    std::string interfaceName_;
};

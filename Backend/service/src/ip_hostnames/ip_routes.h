#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The split-tunnel routes to listed destinations: remembers each route it
// added and adds or deletes routes so that the remembered set matches what
// it is told. Forgetting its records (destruction) leaves the routes alone.
//
// Being told (want) is quick; the route runs (reconcile) take one process
// each, thousands for a long list. They run one at a time and without the
// records' lock, each chosen just before it runs, so a change of what is
// wanted (a clean-up's, a newer list) takes effect at the next route,
// whichever thread runs them; several threads may reconcile at once.
class IpRoutes {
public:
    IpRoutes() = default;
    // Stops the records' own thread, between two routes.
    ~IpRoutes();
    IpRoutes(const IpRoutes&) = delete;
    IpRoutes& operator=(const IpRoutes&) = delete;

    struct RouteDescr {
        std::string firstGateway;   // empty when not used
        std::string secondGateway;  // empty when not used
        std::string destination;    // IPv4 address or network
    };

    // Makes the records equal to every address of the list through these
    // gateways: want, then reconcile.
    void setIps(const std::string& firstGateway, const std::string& secondGateway,
                const std::vector<std::string>& addresses);
    // Deletes every recorded route and forgets them.
    void clear();

    // What the records are to become; runs nothing. True when a reconcile of
    // another thread is under way, which goes on to this.
    bool want(const std::string& firstGateway, const std::string& secondGateway,
              const std::vector<std::string>& addresses);
    // Runs route commands, deletions first, until the records match what is
    // wanted.
    void reconcile();
    // The same on a thread of the records' own; returns at once. For a
    // caller that holds what others wait for (the daemon's clean-up).
    void reconcileAside();

    std::vector<RouteDescr> records() const;

    // The route commands for one route; no record changes.
    static void addRoute(const RouteDescr& route);
    static void deleteRoute(const RouteDescr& route);

private:
    struct Run {
        bool add;
        RouteDescr route;
    };
    bool kept(const RouteDescr& route) const;
    void planLocked();
    std::optional<Run> nextLocked();

    mutable std::mutex mutex_;
    std::mutex runMutex_;  // taken under mutex_, held while one route runs
    std::map<std::string, RouteDescr> routes_;
    std::string firstGateway_;
    std::string secondGateway_;
    std::set<std::string> wanted_;
    // What the last want found to do; each entry is checked again when its turn comes.
    std::deque<std::string> stale_;
    std::deque<std::string> missing_;
    int reconciling_ = 0;
    bool stopping_ = false;
    bool asideAsked_ = false;
    std::condition_variable asideWake_;
    std::thread aside_;
};

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ip_hostnames/dns_resolver.h"
#include "ip_hostnames/ip_routes.h"

// Routes the split-tunnel destinations the user listed, by address and by
// host name, through the gateways the coordinator chooses, and keeps the pf
// exception table equal to the addresses it routes, each loaded before its
// route. Host names are resolved by its own resolver; their addresses join
// when the answers come.
//
// Lock order: resolver lock (held around the result callback), this
// manager's lock, the route records' lock, the pf service's lock. The
// manager never holds its lock while it calls into the resolver.
class IpHostnamesManager {
public:
    IpHostnamesManager();
    ~IpHostnamesManager();
    IpHostnamesManager(const IpHostnamesManager&) = delete;
    IpHostnamesManager& operator=(const IpHostnamesManager&) = delete;

    // New lists; nothing changes until the next enable. Entries that are not
    // one address (or network) or one host name are dropped.
    void setSettings(const std::vector<std::string>& ips, const std::vector<std::string>& hosts);
    // Resolves the host names, waits up to 3 seconds for their addresses
    // (not at all without host names), then routes the listed and resolved
    // addresses: start, then finish.
    void enable(const std::string& firstGateway, const std::string& secondGateway);
    // The quick part: the exception table for the listed addresses, what
    // the routes are to become, and the lookups sent. Addresses join the
    // table before their routes, as answers do.
    void start(const std::string& firstGateway, const std::string& secondGateway);
    // The long part, the wait and a route run per destination; called once
    // per start, holding no lock that others' requests need. Answers that
    // come later are routed by the resolver's thread.
    void finish();
    // Removes the routes and empties the exception table, when enabled:
    // switchOff, then runRoutes when it says so.
    void disable();
    // The quick part: the exception table emptied, the lookups cancelled.
    // True when the routes are left for the caller to delete; false when
    // not enabled, or when a route run under way on another thread (a
    // finish, a late answer) goes on to delete them.
    bool switchOff();
    // Runs the route commands that are left, one at a time: here, or on a
    // thread of the route records' own (returning at once).
    void runRoutes();
    void runRoutesAside();
    // A finish whose routes run aside; answers that come later are routed
    // by the resolver's thread.
    void finishAside();
    void dnsResolverCallback(DnsResolver::Results results);

    bool isEnabled() const;
    std::vector<IpRoutes::RouteDescr> routes() const { return routes_.records(); }

private:
    DnsResolver resolver_;
    IpRoutes routes_;
    static constexpr std::chrono::seconds kResolveWait{3};
    bool enabled_ = false;
    bool resolved_ = false;
    int finishing_ = 0;  // starts whose finish has not yet run its routes
    std::chrono::steady_clock::time_point resolveBy_;
    mutable std::mutex mutex_;
    std::condition_variable resolutionDone_;
    std::vector<std::string> ips_;
    std::vector<std::string> hosts_;
    std::string firstGateway_;
    std::string secondGateway_;
};

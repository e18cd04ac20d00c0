#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ip_hostnames/dns_resolver.h"
#include "ip_hostnames/ip_routes.h"

// Routes the split-tunnel destinations the user listed, by address and by
// host name, through the gateways the coordinator chooses, and keeps the pf
// exception table equal to the routed addresses. Host names are resolved by
// its own resolver; their addresses join when the answers come.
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
    // Routes the listed addresses at once, resolves the host names and waits
    // up to 3 seconds for their addresses (not at all without host names).
    void enable(const std::string& firstGateway, const std::string& secondGateway);
    // Removes the routes and empties the exception table, when enabled.
    void disable();
    void dnsResolverCallback(DnsResolver::Results results);

    bool isEnabled() const;
    std::vector<IpRoutes::RouteDescr> routes() const { return routes_.records(); }

private:
    DnsResolver resolver_;
    IpRoutes routes_;
    bool enabled_ = false;
    bool resolved_ = false;
    mutable std::mutex mutex_;
    std::condition_variable resolutionDone_;
    std::vector<std::string> ips_;
    std::vector<std::string> hosts_;
    std::string firstGateway_;
    std::string secondGateway_;
};

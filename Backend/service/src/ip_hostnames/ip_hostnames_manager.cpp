#include "ip_hostnames_manager.h"

#include <chrono>

#include "firewall/firewall_controller_service.h"
#include "logger/logger.h"
#include "split_tunneling/item_check.h"

IpHostnamesManager::IpHostnamesManager() {
    resolver_.setResolveDomainsCallbackHandler(
        [this](DnsResolver::Results results) { dnsResolverCallback(std::move(results)); });
}

// Routes still recorded stay in the system's table.
IpHostnamesManager::~IpHostnamesManager() {
    resolver_.stop();
}

void IpHostnamesManager::setSettings(const std::vector<std::string>& ips, const std::vector<std::string>& hosts) {
    std::lock_guard<std::mutex> lock(mutex_);
    ips_ = itemcheck::keepValid(ips, itemcheck::isIpv4Network, "split-tunnel address");
    hosts_ = itemcheck::keepValid(hosts, itemcheck::isHostName, "split-tunnel host name");
}

void IpHostnamesManager::enable(const std::string& firstGateway, const std::string& secondGateway) {
    start(firstGateway, secondGateway);
    finish();
}

void IpHostnamesManager::start(const std::string& firstGateway, const std::string& secondGateway) {
    LOG->debug("Start enabling IpHostnamesManager...");
    std::vector<std::string> hosts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firstGateway_ = firstGateway;
        secondGateway_ = secondGateway;
        // The exceptions before the routes: nothing routed past the tunnel is
        // blocked while the routes are added.
        FirewallControllerService::instance().setSplitTunnelExceptions(ips_);
        routes_.want(firstGateway_, secondGateway_, ips_);
        enabled_ = true;
        resolved_ = false;
        ++finishing_;
        hosts = hosts_;
        resolveBy_ = std::chrono::steady_clock::now() + (hosts.empty() ? std::chrono::seconds(0) : kResolveWait);
    }
    resolver_.cancelAll();
    if (!hosts.empty()) resolver_.resolveDomains(hosts);
}

void IpHostnamesManager::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        resolutionDone_.wait_until(lock, resolveBy_, [this] { return resolved_ || !enabled_; });
    }
    routes_.reconcile();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --finishing_;
    }
    // An answer that came as the routes ended.
    routes_.reconcile();
    LOG->debug("Finish enabling IpHostnamesManager...");
}

void IpHostnamesManager::dnsResolverCallback(DnsResolver::Results results) {
    bool late = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> addresses;
        for (const auto& [name, info] : results) {
            if (info.failed) {
                LOG->error("Getting DNS, Failed resolve :{}", name);
                continue;
            }
            for (const std::string& address : info.addresses) {
                if (address == "0.0.0.0") {
                    LOG->debug("Getting DNS, Resolved :{}, IP: 0.0.0.0 (Ignored)", name);
                    continue;
                }
                LOG->debug("Getting DNS, Resolved :{}, IP:{}", name, address);
                addresses.push_back(address);
            }
        }
        addresses.insert(addresses.end(), ips_.begin(), ips_.end());
        if (!enabled_) return;  // a late answer: split tunnelling is off by now
        FirewallControllerService::instance().setSplitTunnelExceptions(addresses);
        late = !routes_.want(firstGateway_, secondGateway_, addresses) && finishing_ == 0;
        resolved_ = true;
        resolutionDone_.notify_all();
    }
    // After the enabling request's end nobody else routes them.
    if (late) routes_.reconcile();
}

void IpHostnamesManager::disable() {
    if (switchOff()) runRoutes();
}

bool IpHostnamesManager::switchOff() {
    LOG->debug("Start disabling IpHostnamesManager...");
    bool routedElsewhere = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!enabled_) return false;
        routedElsewhere = routes_.want(firstGateway_, secondGateway_, {});
        enabled_ = false;
        resolved_ = false;
        resolutionDone_.notify_all();
    }
    resolver_.cancelAll();
    FirewallControllerService::instance().setSplitTunnelExceptions({});
    LOG->debug("Finish disabling IpHostnamesManager...");
    // A reconcile under way (an enabling request's, or a late answer's)
    // deletes them from its next route on.
    return !routedElsewhere;
}

void IpHostnamesManager::runRoutes() {
    routes_.reconcile();
}

void IpHostnamesManager::runRoutesAside() {
    routes_.reconcileAside();
}

void IpHostnamesManager::finishAside() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --finishing_;
    }
    routes_.reconcileAside();
}

bool IpHostnamesManager::isEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

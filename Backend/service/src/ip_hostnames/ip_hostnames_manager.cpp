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
    LOG->debug("Start enabling IpHostnamesManager...");
    std::vector<std::string> hosts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firstGateway_ = firstGateway;
        secondGateway_ = secondGateway;
        routes_.clear();
        routes_.setIps(firstGateway_, secondGateway_, ips_);
        FirewallControllerService::instance().setSplitTunnelExceptions(ips_);
        enabled_ = true;
        hosts = hosts_;
    }
    resolver_.cancelAll();
    if (!hosts.empty()) {
        resolver_.resolveDomains(hosts);
        std::unique_lock<std::mutex> lock(mutex_);
        resolutionDone_.wait_for(lock, std::chrono::seconds(3), [this] { return resolved_; });
    }
    LOG->debug("Finish enabling IpHostnamesManager...");
}

void IpHostnamesManager::dnsResolverCallback(DnsResolver::Results results) {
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
    routes_.setIps(firstGateway_, secondGateway_, addresses);
    FirewallControllerService::instance().setSplitTunnelExceptions(addresses);
    resolved_ = true;
    resolutionDone_.notify_all();
}

void IpHostnamesManager::disable() {
    LOG->debug("Start disabling IpHostnamesManager...");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!enabled_) return;
        routes_.clear();
        enabled_ = false;
        resolved_ = false;
    }
    resolver_.cancelAll();
    FirewallControllerService::instance().setSplitTunnelExceptions({});
    LOG->debug("Finish disabling IpHostnamesManager...");
}

bool IpHostnamesManager::isEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

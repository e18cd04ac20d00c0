#include "ip_routes.h"

#include <optional>

#include "common/utils/utils_mac.h"
#include "logger/logger.h"
#include "split_tunneling/item_check.h"

namespace {

// One "route" run per gateway, the second gateway's first. Gateways and
// destinations that are not one plain address are never handed to route.
void runRoute(bool add, const IpRoutes::RouteDescr& route) {
    const std::string verb = add ? "add" : "delete";
    if (!itemcheck::isIpv4Network(route.destination)) {
        LOG->warn("Refusing route destination: {}", route.destination);
        return;
    }
    for (const std::string* gateway : {&route.secondGateway, &route.firstGateway}) {
        if (gateway->empty()) continue;
        if (!itemcheck::isIpv4Address(*gateway)) {
            LOG->warn("Refusing route gateway: {}", *gateway);
            continue;
        }
        const std::vector<std::string> args{verb, "-net", route.destination, *gateway};
        const std::string line = "route " + verb + " -net " + route.destination + " " + *gateway;
        if (add)
            LOG->debug("add Route: cmd: {}", line);
        else
            LOG->debug("delete route cmd: {}", line);
        MacUtils::executeCommand("route", args, nullptr, true);
    }
}

}  // namespace

void IpRoutes::addRoute(const RouteDescr& route) {
    runRoute(true, route);
}

void IpRoutes::deleteRoute(const RouteDescr& route) {
    runRoute(false, route);
}

void IpRoutes::setIps(const std::string& firstGateway, const std::string& secondGateway,
                      const std::vector<std::string>& addresses) {
    want(firstGateway, secondGateway, addresses);
    reconcile();
}

void IpRoutes::clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_.clear();
        planLocked();
    }
    reconcile();
}

// An empty first gateway keeps a record whose first gateway is set.
bool IpRoutes::kept(const RouteDescr& route) const {
    return (firstGateway_.empty() || firstGateway_ == route.firstGateway) && secondGateway_ == route.secondGateway &&
           wanted_.count(route.destination);
}

void IpRoutes::planLocked() {
    stale_.clear();
    missing_.clear();
    for (const auto& [destination, route] : routes_) {
        if (!kept(route)) stale_.push_back(destination);
    }
    for (const std::string& destination : wanted_) {
        const auto found = routes_.find(destination);
        if (found == routes_.end() || !kept(found->second)) missing_.push_back(destination);
    }
}

bool IpRoutes::want(const std::string& firstGateway, const std::string& secondGateway,
                    const std::vector<std::string>& addresses) {
    const std::vector<std::string> valid = itemcheck::keepValid(addresses, itemcheck::isIpv4Network,
                                                                "route destination");
    std::set<std::string> wanted(valid.begin(), valid.end());
    std::lock_guard<std::mutex> lock(mutex_);
    firstGateway_ = firstGateway;
    secondGateway_ = secondGateway;
    wanted_ = std::move(wanted);
    planLocked();
    return reconciling_ > 0;
}

IpRoutes::~IpRoutes() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        asideWake_.notify_all();
    }
    if (aside_.joinable()) aside_.join();
}

void IpRoutes::reconcileAside() {
    std::lock_guard<std::mutex> lock(mutex_);
    asideAsked_ = true;
    asideWake_.notify_all();
    if (aside_.joinable() || stopping_) return;
    aside_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            asideWake_.wait(lock, [this] { return asideAsked_ || stopping_; });
            if (stopping_) return;
            asideAsked_ = false;
            lock.unlock();
            reconcile();
            lock.lock();
        }
    });
}

void IpRoutes::reconcile() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reconciling_;
    while (const std::optional<Run> run = stopping_ ? std::nullopt : nextLocked()) {
        // Runs go in the order they were chosen in; the records' lock is free
        // while one runs.
        std::unique_lock<std::mutex> running(runMutex_);
        lock.unlock();
        if (run->add)
            addRoute(run->route);
        else
            deleteRoute(run->route);
        running.unlock();
        lock.lock();
    }
    --reconciling_;
}

// The next route run toward what is wanted, its record already changed;
// deletions first, so a destination that moves to other gateways is free
// before it is added again.
std::optional<IpRoutes::Run> IpRoutes::nextLocked() {
    while (!stale_.empty()) {
        const auto found = routes_.find(stale_.front());
        stale_.pop_front();
        if (found == routes_.end() || kept(found->second)) continue;
        Run run{false, found->second};
        routes_.erase(found);
        return run;
    }
    while (!missing_.empty()) {
        const std::string destination = std::move(missing_.front());
        missing_.pop_front();
        if (routes_.count(destination) || !wanted_.count(destination)) continue;
        const RouteDescr route{firstGateway_, secondGateway_, destination};
        routes_.emplace(destination, route);
        return Run{true, route};
    }
    return std::nullopt;
}

std::vector<IpRoutes::RouteDescr> IpRoutes::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RouteDescr> list;
    for (const auto& entry : routes_) list.push_back(entry.second);
    return list;
}

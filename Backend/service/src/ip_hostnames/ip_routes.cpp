#include "ip_routes.h"

#include <set>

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
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::vector<std::string> valid = itemcheck::keepValid(addresses, itemcheck::isIpv4Network,
                                                                "route destination");
    const std::set<std::string> wanted(valid.begin(), valid.end());
    for (auto it = routes_.begin(); it != routes_.end();) {
        const RouteDescr& r = it->second;
        const bool keep = (firstGateway.empty() || firstGateway == r.firstGateway) &&
                          secondGateway == r.secondGateway && wanted.count(r.destination);
        if (keep) {
            ++it;
            continue;
        }
        deleteRoute(r);
        it = routes_.erase(it);
    }
    for (const std::string& address : wanted) {
        if (routes_.count(address)) continue;
        const RouteDescr route{firstGateway, secondGateway, address};
        addRoute(route);
        routes_.emplace(address, route);
    }
}

void IpRoutes::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : routes_) deleteRoute(entry.second);
    routes_.clear();
}

std::vector<IpRoutes::RouteDescr> IpRoutes::records() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<RouteDescr> list;
    for (const auto& entry : routes_) list.push_back(entry.second);
    return list;
}

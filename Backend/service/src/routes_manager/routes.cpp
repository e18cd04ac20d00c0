#include "routes.h"

#include "routes_manager/route_command.h"

using routecmd::Kind;

void Routes::add(const std::string& ip, const std::string& gateway, const std::string& mask) {
    if (!routecmd::valid({{ip, Kind::Network}, {gateway, Kind::Address}, {mask, Kind::Address}})) return;
    routes_.push_back({ip, gateway, mask, {}});
    routecmd::runRoute({"add", "-net", ip, gateway, mask});
}

void Routes::addWithInterface(const std::string& ip, const std::string& interfaceName) {
    if (!routecmd::valid({{ip, Kind::Network}, {interfaceName, Kind::Interface}})) return;
    routes_.push_back({ip, {}, {}, interfaceName});
    routecmd::runRoute({"-q", "-n", "add", "-inet", ip, "-interface", interfaceName});
}

void Routes::clear() {
    for (const RouteDescr& r : routes_) {
        if (r.interfaceName.empty()) {
            routecmd::runRoute({"-q", "-n", "delete", "-net", r.ip, r.gateway, r.mask});
        } else if (routecmd::routingTable().find(r.interfaceName) != std::string::npos) {
            // The interface may have gone with its routes.
            routecmd::runRoute({"-q", "-n", "delete", "-inet", r.ip, "-interface", r.interfaceName});
        }
    }
    routes_.clear();
}

BoundRoute::~BoundRoute() {
    remove();
}

void BoundRoute::create(const std::string& gateway, const std::string& interfaceName) {
    remove();
    if (!routecmd::valid({{gateway, Kind::Address}, {interfaceName, Kind::Interface}})) return;
    gateway_ = gateway;
    interfaceName_ = interfaceName;
    routecmd::runRoute({"add", "-net", "0.0.0.0", gateway_, "-ifscope", interfaceName_});
    isCreated_ = true;
}

void BoundRoute::remove() {
    if (!isCreated_) return;
    routecmd::runRoute({"delete", "-net", "0.0.0.0", gateway_, "-ifscope", interfaceName_});
    isCreated_ = false;
}

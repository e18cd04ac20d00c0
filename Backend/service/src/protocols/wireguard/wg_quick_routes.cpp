// Routes and DNS settings around the tunnel, and their removal.
#include <QRegularExpression>

#include <algorithm>

#include "common/platform/mac_platform.h"
#include "common/utils/network/network_parse.h"
#include "logger/logger.h"
#include "recovery/recovery.h"
#include "wg_output.h"
#include "wg_quick.h"

using utils_test::MacPlatform;

namespace {

MacPlatform::ProcessResult run(const QStringList& command) {
    return MacPlatform::runCMD_posix(command);
}

MacPlatform::ProcessResult netstat(const char* family) {
    return run(QStringList{"netstat", "-nr", "-f", family});
}

QString familyOf(const QString& address) {
    return address.contains(':') ? "-inet6" : "-inet";
}

// networksetup's answers for a name it does not take as a service.
bool isServiceError(const QString& answer) {
    static const QStringList errors{"The parameters were not valid", "is not a recognized network service",
                                    "Please note:", "Error service:", "Error:"};
    return std::any_of(errors.begin(), errors.end(), [&](const QString& e) { return answer.contains(e); });
}

QString recorded(const QString& answer) {
    const QString text = answer.trimmed();
    return text.isEmpty() || text.contains(' ') ? QString("Empty") : text;
}

}  // namespace

bool WGQuick::collectGateways() {
    GATEWAY4.clear();
    GATEWAY6.clear();
    const auto v4 = netstat("inet");
    if (v4.exitCode != 0) return false;
    GATEWAY4 = wg_output::defaultGateway(v4.outConsoleOutput);
    const auto v6 = netstat("inet6");
    if (v6.exitCode == 0) GATEWAY6 = wg_output::defaultGateway(v6.outConsoleOutput);
    return v6.exitCode == 0;
}

bool WGQuick::collectEndpoints() {
    ENDPOINTS.clear();
    const auto shown = MacPlatform::runTool(QStringList{wgTool(), "show", REAL_INTERFACE, "endpoints"});
    if (shown.exitCode != 0) return false;
    ENDPOINTS = wg_output::endpoints(shown.outConsoleOutput);
    return true;
}

bool WGQuick::collectNewServiceDNS() {
    SERVICE_DNS.clear();
    SERVICE_DNS_SEARCH.clear();
    const auto listing = run(QStringList{"networksetup", "-listallnetworkservices"});
    if (listing.exitCode != 0) return false;
    for (const QString& name : network_parse::serviceNames(listing.outConsoleOutput)) {
        if (SERVICE_DNS.contains(name)) continue;
        const auto servers = run(QStringList{"networksetup", "-getdnsservers", name});
        if (servers.exitCode != 0) return false;
        if (isServiceError(servers.outConsoleOutput)) continue;
        SERVICE_DNS[name] = recorded(servers.outConsoleOutput);
        const auto domains = run(QStringList{"networksetup", "-getsearchdomains", name});
        if (domains.exitCode != 0) return false;
        SERVICE_DNS_SEARCH[name] = recorded(domains.outConsoleOutput);
    }
    return true;
}

bool WGQuick::delRoutes() {
    if (REAL_INTERFACE.isEmpty()) return false;
    // Every route is tried: one that cannot go must not keep the others.
    bool all = true;
    auto remove = [&](const QString& family, const QString& destination) {
        if (!MacPlatform::isSafeAddressArgument(destination) || destination.isEmpty()) return;
        if (run(QStringList{"route", "-q", "-n", "delete", family, destination}).exitCode != 0) all = false;
    };
    const auto v4 = netstat("inet");
    if (v4.exitCode == 0) {
        for (const auto& route : wg_output::routes(v4.outConsoleOutput, 6)) {
            if (route.netif == REAL_INTERFACE) remove("-inet", route.destination);
        }
    } else {
        all = false;
    }
    const auto v6 = netstat("inet6");
    if (v6.exitCode == 0) {
        for (const auto& route : wg_output::routes(v6.outConsoleOutput, 3)) {
            if (route.netif == REAL_INTERFACE || (route.netif.startsWith("lo") && route.gateway == REAL_INTERFACE))
                remove("-inet6", route.destination);
        }
    } else {
        all = false;
    }
    for (const QString& endpoint : ENDPOINTS) remove(familyOf(endpoint), endpoint);
    return all;
}

bool WGQuick::delIf() {
    bool all = true;
    if (!REAL_INTERFACE.isEmpty())
        all = run(QStringList{"rm", "-f", QString(kRunDir) + "/" + REAL_INTERFACE + ".sock"}).exitCode == 0;
    if (!INTERFACE.isEmpty())
        all = run(QStringList{"rm", "-f", QString(kRunDir) + "/" + INTERFACE + ".name"}).exitCode == 0 && all;
    return all;
}

bool WGQuick::addRoute(const QString& network) {
    if (TABLE == "off") return false;
    const QString family = familyOf(network);
    if (network.endsWith("/0") && (TABLE.isEmpty() || TABLE == "auto")) {
        const bool v6 = family == "-inet6";
        (v6 ? AUTO_ROUTE6 : AUTO_ROUTE4) = 1;
        for (const QString& half : v6 ? QStringList{"::/1", "8000::/1"} : QStringList{"0.0.0.0/1", "128.0.0.0/1"}) {
            if (run(QStringList{"route", "-q", "-n", "add", family, half, "-interface", REAL_INTERFACE}).exitCode != 0)
                return false;
        }
        return true;
    }
    if (!(TABLE.isEmpty() || TABLE.toLower() == "main" || TABLE.toLower() == "auto")) return false;
    const auto found = run(QStringList{"route", "-n", "get", family, network});
    if (found.exitCode != 0) return false;
    if (wg_output::routeInterface(found.outConsoleOutput) == REAL_INTERFACE) return true;
    return run(QStringList{"route", "-q", "-n", "add", family, network, "-interface", REAL_INTERFACE}).exitCode == 0;
}

bool WGQuick::setEndpointDirectRoute() {
    QStringList old = ENDPOINTS;
    const QString oldGateway4 = GATEWAY4;
    const QString oldGateway6 = GATEWAY6;
    if (!collectGateways() || !collectEndpoints()) return false;
    const QStringList current = ENDPOINTS;
    const bool changed = oldGateway4 != GATEWAY4 || oldGateway6 != GATEWAY6;
    if (changed) {
        for (const QString& endpoint : current) {
            if (!old.contains(endpoint)) old << endpoint;
        }
    }
    for (const QString& endpoint : old) {
        if (!changed && current.contains(endpoint)) continue;
        const bool v6 = endpoint.contains(':');
        if (!(v6 ? AUTO_ROUTE6 : AUTO_ROUTE4)) continue;
        // A route that is not there is no failure: there is nothing to keep.
        run(QStringList{"route", "-q", "-n", "delete", v6 ? "-inet6" : "-inet", endpoint});
    }
    QStringList kept;
    for (const QString& endpoint : current) {
        if (!changed && old.contains(endpoint)) {
            kept << endpoint;
            continue;
        }
        const bool v6 = endpoint.contains(':');
        if (!(v6 ? AUTO_ROUTE6 : AUTO_ROUTE4)) continue;
        const QString& gateway = v6 ? GATEWAY6 : GATEWAY4;
        QStringList command{"route", "-q", "-n", "add", v6 ? "-inet6" : "-inet", endpoint};
        if (gateway.isEmpty())
            command << (v6 ? "::1" : "127.0.0.1") << "-blackhole";
        else
            command << "-gateway" << gateway;
        if (run(command).exitCode != 0) return false;
        kept << endpoint;
    }
    ENDPOINTS = kept;
    return true;
}

bool WGQuick::setDNS() {
    if (!collectNewServiceDNS()) return false;
    recovery::dnsReplaced("wireguard", SERVICE_DNS, SERVICE_DNS_SEARCH);
    for (auto it = SERVICE_DNS.cbegin(); it != SERVICE_DNS.cend(); ++it) {
        if (run(QStringList{"networksetup", "-setdnsservers", it.key()} + DNS).exitCode != 0) return false;
        const QStringList search = DNS_SEARCH.isEmpty() ? QStringList{"Empty"} : DNS_SEARCH;
        if (run(QStringList{"networksetup", "-setsearchdomains", it.key()} + search).exitCode != 0) return false;
    }
    return true;
}

bool WGQuick::delDNS() {
    // Every service gets its own back, even when another one fails.
    bool all = true;
    for (auto it = SERVICE_DNS.cbegin(); it != SERVICE_DNS.cend(); ++it) {
        const QStringList servers = wg_output::savedWords(it.value());
        const QStringList search = wg_output::savedWords(SERVICE_DNS_SEARCH.value(it.key(), "Empty"));
        if (run(QStringList{"networksetup", "-setdnsservers", it.key()} + servers).exitCode != 0) all = false;
        if (run(QStringList{"networksetup", "-setsearchdomains", it.key()} + search).exitCode != 0) all = false;
    }
    recovery::dnsRestored("wireguard");
    return all;
}

#include "network_parse.h"

#include <QHostAddress>
#include <QRegularExpression>

#include "logger/logger.h"

namespace network_parse {
namespace {

const QRegularExpression& blanks() {
    static const QRegularExpression re("\\s+");
    return re;
}

QStringList words(const QString& line) {
    return line.split(blanks(), Qt::SkipEmptyParts);
}

QStringList lines(const QString& text) {
    return text.split('\n');
}

}  // namespace

std::vector<TableRow> routeTable(const QString& netstat) {
    std::vector<TableRow> rows;
    int destination = -1, gateway = -1, flags = -1, netif = -1;
    auto at = [](const QStringList& w, int i) { return i >= 0 && i < w.size() ? w.at(i) : QString(); };
    for (const QString& line : lines(netstat)) {
        const QStringList w = words(line);
        if (w.value(0) == "Destination") {
            destination = 0;
            gateway = w.indexOf("Gateway");
            flags = w.indexOf("Flags");
            netif = w.indexOf("Netif");
            continue;
        }
        if (destination < 0 || netif < 0) continue;
        // "Internet6:" and blank lines between the families are no rows.
        if (w.size() <= netif) continue;
        rows.push_back({at(w, destination), at(w, gateway), at(w, flags), at(w, netif)});
    }
    return rows;
}

bool isAddressGateway(const QString& gateway) {
    const QString address = gateway.section('%', 0, 0);
    QHostAddress parsed;
    return !address.isEmpty() && parsed.setAddress(address);
}

std::optional<TableRow> machineDefault(const QString& netstat) {
    for (const TableRow& row : routeTable(netstat)) {
        if (row.destination != "default" || !isAddressGateway(row.gateway)) continue;
        // macOS gives each of its own tunnels (utun0..3) a link-local default;
        // none of them leads anywhere.
        const QHostAddress gateway(row.gateway.section('%', 0, 0));
        if (gateway.isLinkLocal() && gateway.protocol() == QAbstractSocket::IPv6Protocol &&
            (row.netif.startsWith("utun") || row.gateway.section('%', 1).startsWith("utun")))
            continue;
        return row;
    }
    return std::nullopt;
}

std::optional<TableRow> primaryDefault(const QString& netstat) {
    for (const TableRow& row : routeTable(netstat)) {
        if (row.destination == "default" && !row.flags.contains('I')) return row;
    }
    return std::nullopt;
}

std::optional<TableRow> findRoute(const QString& netstat, const QString& destination) {
    if (destination == "default") return machineDefault(netstat);
    for (const TableRow& row : routeTable(netstat)) {
        if (row.destination == destination) return row;
    }
    return std::nullopt;
}

QString word(const QString& line, int n) {
    const QStringList all = words(line);
    return n >= 1 && n <= all.size() ? all.at(n - 1) : QString();
}

QString wordOfLines(const QString& text, const QString& needle, int n) {
    QStringList picked;
    for (const QString& line : lines(text)) {
        if (needle.isEmpty() || line.contains(needle)) picked << word(line, n);
    }
    return picked.join('\n').trimmed();
}

std::vector<RouteRow> defaultRoutes(const QString& netstat) {
    std::vector<RouteRow> rows;
    for (const TableRow& r : routeTable(netstat)) {
        if (r.destination != "default" || !isAddressGateway(r.gateway) || !r.netif.startsWith("en")) continue;
        LOG->debug("add: {} {} {}", r.destination.toStdString(), r.gateway.toStdString(), r.netif.toStdString());
        rows.push_back({r.destination, r.gateway, r.netif});
    }
    return rows;
}

bool chooseDefaultRoute(const std::vector<RouteRow>& routes, const std::function<std::vector<RouteRow>()>& addresses,
                        RouteRow& chosen) {
    bool found = false;
    for (const RouteRow& route : routes) {
        for (const RouteRow& address : addresses()) {
            if (address.interfaceName != route.interfaceName) continue;
            LOG->debug("Found matching interfaceName value: {}", route.interfaceName.toStdString());
            LOG->debug("Destination from netstatInterfaces: {}", route.destination.toStdString());
            LOG->debug("Destination from allInterfaces: {}", address.destination.toStdString());
            LOG->debug("Gateway from netstatInterfaces: {}", route.gateway.toStdString());
            LOG->debug("Gateway from allInterfaces: {}", address.gateway.toStdString());
            if (sameSubnet24(route.gateway, address.gateway)) {
                chosen = route;
                found = true;
            }
        }
    }
    return found;
}

bool sameSubnet24(const QString& a, const QString& b) {
    bool okA = false, okB = false;
    const quint32 ipA = QHostAddress(a).toIPv4Address(&okA);
    const quint32 ipB = QHostAddress(b).toIPv4Address(&okB);
    if (!okA || !okB) return false;
    const bool same = (ipA ^ ipB) < 256;
    if (same)
        LOG->info("{}, belongs to a subnetwork {}", a.toStdString(), b.toStdString());
    else
        LOG->info("{}, not in the subnetwork {}", a.toStdString(), b.toStdString());
    return same;
}

QStringList dnsServers(const QString& scutilDns, const QString& interfaceName) {
    QStringList servers;
    // Name servers of one resolver come one after the other; the line that
    // follows them tells whose they are.
    QStringList pending;
    for (const QString& line : lines(scutilDns)) {
        if (line.contains("nameserver", Qt::CaseInsensitive)) {
            const QStringList parts = line.split(':');
            if (parts.size() == 2) pending << parts.at(1).trimmed();  // IPv6 servers hold ':' and never qualify
            continue;
        }
        if (!pending.isEmpty() && line.contains("if_index", Qt::CaseInsensitive) && line.contains(interfaceName))
            servers << pending;
        pending.clear();
    }
    servers.removeDuplicates();
    return servers;
}

QStringList dnsServiceEntries(const QString& scutilList) {
    QStringList entries;
    for (const QString& line : lines(scutilList.trimmed())) {
        if (!line.contains("/Network/Service") || !line.contains("DNS")) continue;
        const int eq = line.indexOf('=');
        if (eq >= 0) entries << line.mid(eq + 1).trimmed();
    }
    return entries;
}

QStringList p2pInterfaces(const QString& ifconfigList) {
    QStringList names;
    for (const QString& name : words(ifconfigList.trimmed())) {
        if (name.startsWith("p2p") || name.startsWith("awdl")) names << name;
    }
    return names;
}

QString localIp(const QString& ifconfig) {
    static const QRegularExpression quad("\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}");
    static const QRegularExpression loopback("127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}");
    for (const QString& line : lines(ifconfig)) {
        if (!line.contains(quad) || line.contains(loopback)) continue;
        QString address = word(line, 2);
        if (address.contains(':')) address = address.section(':', 1, 1);
        return address.trimmed();
    }
    return {};
}

QStringList serviceOrderDevices(const QString& serviceOrder) {
    QStringList devices;
    for (const QString& line : lines(serviceOrder)) {
        if (!line.contains("Device")) continue;
        QString name = line;
        const int at = name.lastIndexOf("Device: ");
        if (at >= 0) name = name.mid(at + 8);
        const int paren = name.indexOf(')');
        if (paren >= 0) name.remove(paren, 1);
        name = name.trimmed();
        if (!name.isEmpty()) devices << name;
    }
    return devices;
}

QMap<QString, int> hardwarePortPositions(const QString& hardwarePorts) {
    QMap<QString, int> positions;
    int position = 0;
    for (const QString& line : lines(hardwarePorts)) {
        if (!line.contains("Device")) continue;
        ++position;
        const QString name = word(line, 2).trimmed();
        if (!name.isEmpty()) positions[name] = position;
    }
    return positions;
}

QString macAddress(const QString& ifconfig) {
    static const QRegularExpression mac("^[0-9a-fA-F]{1,2}(:[0-9a-fA-F]{1,2}){5}$");
    QStringList found;
    for (const QString& line : lines(ifconfig)) {
        const QStringList w = words(line);
        if (w.size() >= 2 && w.at(0) == "ether" && mac.match(w.at(1)).hasMatch()) found << w.at(1);
    }
    return found.join('\n');
}

QStringList serviceNames(const QString& listing) {
    QStringList names;
    for (const QString& line : lines(listing)) {
        if (line.startsWith("An asterisk (*)")) continue;
        const QString name = line.startsWith('*') ? line.mid(1) : line;
        if (!name.trimmed().isEmpty()) names << name;
    }
    return names;
}

QString ssid(const QString& airport) {
    QStringList picked;
    for (const QString& line : lines(airport)) {
        if (!line.contains("SSID_STR")) continue;
        const int at = line.lastIndexOf("SSID_STR : ");
        picked << (at >= 0 ? line.mid(at + 11) : line);
    }
    return picked.join('\n').trimmed();
}

}  // namespace network_parse

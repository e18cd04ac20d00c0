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

QStringList words(const QString& line) { return line.split(blanks(), Qt::SkipEmptyParts); }

QStringList lines(const QString& text) { return text.split('\n'); }

}  // namespace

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
    // "Routing tables", a blank line and "Internet:" come before the header.
    const QStringList all = lines(netstat);
    std::vector<RouteRow> rows;
    if (all.size() < 4) return rows;
    const QStringList header = words(all.at(3));
    const int destination = header.indexOf("Destination");
    const int gateway = header.indexOf("Gateway");
    const int netif = header.indexOf("Netif");
    if (destination < 0) return rows;
    auto at = [](const QStringList& w, int i) { return i >= 0 && i < w.size() ? w.at(i) : QString(); };
    for (int i = 4; i < all.size(); ++i) {
        const QStringList w = words(all.at(i));
        if (at(w, destination) != "default") continue;
        RouteRow row{at(w, destination), at(w, gateway), at(w, netif)};
        if (QHostAddress(row.gateway).isNull() || !row.interfaceName.startsWith("en")) continue;
        LOG->debug("add: {} {} {}", row.destination.toStdString(), row.gateway.toStdString(),
                   row.interfaceName.toStdString());
        rows.push_back(row);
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

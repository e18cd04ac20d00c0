#include "wg_output.h"

#include <QHostAddress>
#include <QRegularExpression>

#include "common/utils/network/network_parse.h"

namespace wg_output {

namespace {

QStringList fieldsOf(const QString& line) {
    static const QRegularExpression blanks("\\s+");
    QStringList fields = line.split(blanks);
    if (!fields.isEmpty() && fields.last().isEmpty()) fields.removeLast();
    return fields;
}

}  // namespace

std::vector<Route> routes(const QString& netstat, int fallbackNetif) {
    std::vector<Route> rows;
    int netif = fallbackNetif;
    for (const QString& line : netstat.split('\n')) {
        const QStringList fields = fieldsOf(line);
        if (fields.value(0) == "Destination") {
            if (fields.contains("Netif")) netif = static_cast<int>(fields.indexOf("Netif"));
            continue;
        }
        if (fields.isEmpty() || (fields.size() == 1 && fields[0].isEmpty())) continue;
        rows.push_back({fields.value(0), fields.value(1), fields.value(netif)});
    }
    return rows;
}

QString defaultGateway(const QString& netstat) {
    const auto route = network_parse::machineDefault(netstat);
    return route ? route->gateway : QString();
}

QString defaultInterface(const QString& netstat) {
    const auto route = network_parse::machineDefault(netstat);
    return route ? route->netif : QString();
}

QString routeInterface(const QString& routeGet) {
    for (const QString& line : routeGet.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("interface:")) return trimmed.mid(10).trimmed();
    }
    return {};
}

QStringList endpoints(const QString& wgEndpoints) {
    static const QRegularExpression v4("^([0-9]{1,3}(?:\\.[0-9]{1,3}){3}):[0-9]{1,5}$");
    static const QRegularExpression v6("^\\[([0-9a-fA-F:.]+)\\]:[0-9]{1,5}$");
    QStringList found;
    for (const QString& line : wgEndpoints.split('\n')) {
        const QStringList fields = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;
        QRegularExpressionMatch match = v4.match(fields.last());
        if (!match.hasMatch()) match = v6.match(fields.last());
        if (!match.hasMatch()) continue;
        // Only a real address may become a route argument.
        QHostAddress address;
        if (address.setAddress(match.captured(1))) found << match.captured(1);
    }
    return found;
}

QStringList ipv4Ranges(const QString& wgAllowedIps) {
    static const QRegularExpression range("\\b(?:\\d{1,3}\\.){3}\\d{1,3}/\\d{1,2}\\b");
    QStringList found;
    auto it = range.globalMatch(wgAllowedIps);
    while (it.hasNext()) found << it.next().captured(0);
    return found;
}

QStringList interfaceNames(const QString& wgInterfaces) {
    static const QRegularExpression name("^[A-Za-z0-9_=+.-]{1,15}$");
    QStringList names;
    for (const QString& word : wgInterfaces.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        if (name.match(word).hasMatch() && word != "." && word != "..") names << word;
    }
    return names;
}

QStringList savedWords(const QString& saved) {
    return saved.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

int mtu(const QString& ifconfig) {
    static const QRegularExpression pattern("mtu (\\d+)");
    const QRegularExpressionMatch match = pattern.match(ifconfig);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

}  // namespace wg_output

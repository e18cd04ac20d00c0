#include "network_monitor/network_monitor_mac.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include "logger/logger.h"
#include "platform/darwin/reachability.h"
#include "utils/tool_runner.h"

namespace vpn {

namespace {

constexpr const char* kScutil = "/usr/sbin/scutil";
constexpr const char* kIfconfig = "/sbin/ifconfig";
constexpr const char* kNetworksetup = "/usr/sbin/networksetup";

QString field(const QString& line, int n) {
    const QStringList words = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    return n - 1 < words.size() ? words[n - 1] : QString();
}

// Field n of every line that contains all the needles, one per line, trimmed.
QString fieldOfLines(const QString& text, const QStringList& needles, int n) {
    QStringList out;
    for (const QString& line : text.split('\n')) {
        bool all = true;
        for (const QString& needle : needles) all = all && line.contains(needle);
        if (all) out << (n == 0 ? line : field(line, n));
    }
    return out.join('\n').trimmed();
}

// A name goes into a line of scutil's command language only as one word.
bool isPlain(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return false;
    return !name.isEmpty();
}

}  // namespace

bool NetworkMonitor_mac::isWifiAdapter(const QString& name) const {
    if (!isPlain(name)) return false;
    const QString result = fieldOfLines(tool_runner::execCmd(kScutil, {}, "list"),
                                        {"State:/Network/Interface/" + name + "/AirPort"}, 0);
    LOG->debug("isWifiAdapter: command result for {}: '{}'", name.toStdString(), result.toStdString());
    return !result.isEmpty();
}

bool NetworkMonitor_mac::isAdapterUp(const QString& name) const {
    if (!isPlain(name)) return false;
    QString result;
    bool up = false;
    if (isWifiAdapter(name)) {
        result = fieldOfLines(tool_runner::execCmd(kScutil, {}, "show State:/Network/Interface/" + name + "/AirPort"),
                              {"Power Status"}, 4);
        up = result == "TRUE";
    } else {
        result = fieldOfLines(tool_runner::execCmd(kScutil, {}, "list"), {"State:/Network/Interface/" + name + "/IPv4"},
                              0);
        up = !result.isEmpty();
    }
    LOG->debug("isAdapterUp: command result for {}: '{}'", name.toStdString(), result.toStdString());
    return up;
}

bool NetworkMonitor_mac::isAdapterActive(const QString& name) const {
    return fieldOfLines(tool_runner::execCmd(kIfconfig, {name}), {"status"}, 2) == "active";
}

QString NetworkMonitor_mac::macAddressFromInterfaceName(const QString& name) const {
    return fieldOfLines(tool_runner::execCmd(kIfconfig, {name}), {"ether"}, 2);
}

QStringList NetworkMonitor_mac::currentNetworkHwInterfaces() const {
    QStringList out;
    for (const QString& line : tool_runner::execCmd(kNetworksetup, {"-listnetworkserviceorder"}).split('\n')) {
        if (!line.contains("Device")) continue;
        const int at = line.lastIndexOf("Device: ");
        QString rest = at >= 0 ? line.mid(at + 8) : line;
        const int close = rest.indexOf(')');
        if (close >= 0) rest = rest.left(close);
        rest = rest.trimmed();
        if (!rest.isEmpty() && isAdapterUp(rest)) out << rest;
    }
    return out;
}

QMap<QString, int> NetworkMonitor_mac::currentHardwareInterfaceIndexes() const {
    QMap<QString, int> out;
    int number = 0;
    for (const QString& line : tool_runner::execCmd(kNetworksetup, {"-listallhardwareports"}).split('\n')) {
        if (!line.contains("Device")) continue;
        ++number;
        const QString name = field(line, 2);
        if (!name.isEmpty()) out[name] = number;
    }
    return out;
}

std::vector<NetworkInterfaceInfo> NetworkMonitor_mac::getAllInterfaces() {
    std::vector<NetworkInterfaceInfo> out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        LOG->debug("----------------------");
        LOG->debug("Processing interface: {}", iface.name().toStdString());
        LOG->debug("Human Readable Name: {}", iface.humanReadableName().toStdString());
        LOG->debug("Hardware Address: {}", iface.hardwareAddress().toStdString());
        if (!iface.name().startsWith("en")) {
            LOG->debug("Skipping non-Ethernet/Wi-Fi interface: {}", iface.name().toStdString());
            continue;
        }
        LOG->debug("Found Ethernet/Wi-Fi interface: {}", iface.name().toStdString());
        if (!iface.isValid() || !(iface.flags() & QNetworkInterface::IsUp)) {
            LOG->debug("Status: Down");
            continue;
        }
        LOG->debug("Status: Up");
        const auto type = iface.type();
        if (type != QNetworkInterface::Ethernet && type != QNetworkInterface::Wifi) continue;
        const QString typeName = type == QNetworkInterface::Wifi ? "Wi-Fi" : "Ethernet";
        LOG->debug("Type: {}", typeName.toStdString());
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
            LOG->debug("IP Address: {}", entry.ip().toString().toStdString());
            NetworkInterfaceInfo info;
            info.interfaceName = iface.name();
            info.humanReadableName = iface.humanReadableName();
            info.typeName = typeName;
            info.interfaceType = static_cast<int32_t>(type);
            info.interfaceFlags = static_cast<int32_t>(iface.flags());
            info.hardwareAddress = iface.hardwareAddress();
            info.addressEntries = iface.addressEntries();
            info.ipAddress = info.ipv4Address = entry.ip().toString();
            info.gatewayIp = entry.broadcast().toString();
            info.isConnected = true;
            out.push_back(info);
        }
    }
    return out;
}

NetworkInterfaceInfo NetworkMonitor_mac::getDefaultRoute() {
    const QStringList devices = currentNetworkHwInterfaces();
    const QMap<QString, int> indexes = currentHardwareInterfaceIndexes();
    const std::vector<NetworkInterfaceInfo> all = getAllInterfaces();
    std::vector<NetworkInterfaceInfo> candidates;
    for (const QString& device : devices) {
        LOG->debug("Found hardware interface: {}", device.toStdString());
        NetworkInterfaceInfo c;
        c.interfaceIndex = indexes.value(device, 0);
        c.interfaceName = c.humanReadableName = device;
        c.hardwareAddress = macAddressFromInterfaceName(device);
        const bool wifi = isWifiAdapter(device);
        c.typeName = wifi ? "Wi-Fi" : "Ethernet";
        c.interfaceType = wifi ? QNetworkInterface::Wifi : QNetworkInterface::Ethernet;
        const QNetworkInterface iface = QNetworkInterface::interfaceFromName(device);
        LOG->debug("Processing interface: {}", iface.name().toStdString());
        if (iface.isValid()) {
            c.interfaceFlags = static_cast<int32_t>(iface.flags());
            c.addressEntries = iface.addressEntries();
            for (const QNetworkAddressEntry& entry : c.addressEntries) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                    c.ipAddress = entry.ip().toString();
                    break;
                }
            }
            c.isConnected = (iface.flags() & QNetworkInterface::IsUp) && (iface.flags() & QNetworkInterface::IsRunning);
        } else {
            c.isConnected = isAdapterActive(device);
        }
        for (const NetworkInterfaceInfo& known : all) {
            if (known.interfaceName == c.interfaceName || known.hardwareAddress == c.hardwareAddress) {
                c = known;
                break;
            }
        }
        uint32_t flags = 0;
        c.hasInternet = !c.gatewayIp.isEmpty() && darwin::reachabilityFlagsForAddress(c.gatewayIp, flags) &&
                        (flags & (darwin::kReachabilityReachable | darwin::kReachabilityConnectionRequired)) ==
                            darwin::kReachabilityReachable;
        candidates.push_back(c);
    }
    if (candidates.empty()) return {};
    NetworkInterfaceInfo result = candidates.front();
    for (const NetworkInterfaceInfo& known : getAllInterfaces()) {
        if (known.interfaceName == result.interfaceName || known.hardwareAddress == result.hardwareAddress) {
            result.isListed = true;
            break;
        }
    }
    return result;
}

}  // namespace vpn

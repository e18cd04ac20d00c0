#include "network_utils_mac.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QNetworkInterface>

#include "common/utils/child_process.h"
#include "logger/logger.h"
#include "network_parse.h"
#include "network_utils.h"

namespace {

constexpr const char* kNetstat = "/usr/sbin/netstat";
constexpr const char* kScutil = "/usr/sbin/scutil";
constexpr const char* kIfconfig = "/sbin/ifconfig";
constexpr const char* kNetworksetup = "/usr/sbin/networksetup";
constexpr const char* kPing = "/sbin/ping";

// A name that goes into a line of scutil's command language must stay one
// word of it: blanks or line ends would add words or commands of their own.
bool isPlainName(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

QString interfaceKey(const QString& name, const char* leaf) {
    return "State:/Network/Interface/" + name + "/" + leaf;
}

// Walks the C library's interface-address list over the IPv4 entries.
template <typename F>
void forEachIpv4(F&& visit) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!visit(*entry)) break;
    }
    ::freeifaddrs(list);
}

}  // namespace

QString NetworkUtils_mac::execCmd(const char* program, const QStringList& args, const QString& input) {
    std::vector<std::string> argv{program};
    for (const QString& arg : args) argv.push_back(arg.toStdString());
    std::string text = input.toStdString();
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::string output;
    if (!child_process::capture(argv, text, output)) return {};
    return QString::fromUtf8(output.data(), static_cast<int>(output.size()));
}

QString NetworkUtils_mac::lastConnectedNetworkInterfaceName() {
    QString last;
    forEachIpv4([&](const ifaddrs& entry) {
        const QString name = QString::fromUtf8(entry.ifa_name);
        if (name.startsWith("utun") || name.startsWith("ipsec") || name.startsWith("ppp")) last = name;
        return true;
    });
    return last;
}

QString NetworkUtils_mac::ipAddressByInterfaceName(const QString& interfaceName) {
    QString address;
    const QByteArray wanted = interfaceName.toUtf8();
    forEachIpv4([&](const ifaddrs& entry) {
        if (wanted != entry.ifa_name) return true;
        char host[1025];
        if (::getnameinfo(entry.ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            return true;
        address = QString::fromUtf8(host);
        return false;
    });
    return address;
}

QStringList NetworkUtils_mac::getP2P_AWDL_NetworkInterfaces() {
    return network_parse::p2pInterfaces(execCmd(kIfconfig, {"-l", "-u"}));
}

bool NetworkUtils_mac::isWifiAdapter(const QString& interfaceName) {
    if (!isPlainName(interfaceName)) return false;
    return execCmd(kScutil, {}, "list").contains(interfaceKey(interfaceName, "AirPort"));
}

bool NetworkUtils_mac::isAdapterUp(const QString& interfaceName) {
    if (!isPlainName(interfaceName)) return false;
    if (isWifiAdapter(interfaceName)) {
        const QString airport = execCmd(kScutil, {}, "show " + interfaceKey(interfaceName, "AirPort"));
        return network_parse::wordOfLines(airport, "Power Status", 4) == "TRUE";
    }
    return execCmd(kScutil, {}, "list").contains(interfaceKey(interfaceName, "IPv4"));
}

std::vector<types::NetworkInterface> NetworkUtils_mac::currentNetworkInterfaces(bool includePlaceholder) {
    std::vector<types::NetworkInterface> list;
    if (includePlaceholder) list.push_back(NetworkUtils::noNetworkInterface());

    QStringList devices;
    for (const QString& name : network_parse::serviceOrderDevices(execCmd(kNetworksetup, {"-listnetworkserviceorder"})))
        if (isAdapterUp(name)) devices << name;
    const auto positions = network_parse::hardwarePortPositions(execCmd(kNetworksetup, {"-listallhardwareports"}));

    for (const QString& name : devices) {
        types::NetworkInterface record;
        record.interfaceIndex = positions.value(name, 0);
        record.interfaceName = name;
        record.physicalAddress = macAddressFromInterfaceName(name);
        if (isWifiAdapter(name)) {
            record.interfaceType = 2;
            record.networkOrSsid = network_parse::ssid(execCmd(kScutil, {}, "show " + interfaceKey(name, "AirPort")));
        } else {
            record.interfaceType = 1;
            record.networkOrSsid = record.physicalAddress;
        }
        record.active = network_parse::wordOfLines(execCmd(kIfconfig, {name}), "status", 2) == "active";
        list.push_back(record);
    }
    return list;
}

types::NetworkInterface NetworkUtils_mac::currentNetworkInterface() {
    const auto list = currentNetworkInterfaces(false);
    return list.empty() ? NetworkUtils::noNetworkInterface() : list.front();
}

std::vector<types::NetworkInterface> NetworkUtils_mac::currentSpoofedInterfaces() {
    std::vector<types::NetworkInterface> spoofed;
    for (const auto& record : currentNetworkInterfaces(false))
        if (isAdapterUp(record.interfaceName) && isInterfaceSpoofed(record.interfaceName)) spoofed.push_back(record);
    return spoofed;
}

QString NetworkUtils_mac::macAddressFromInterfaceName(const QString& interfaceName) {
    return network_parse::macAddress(execCmd(kIfconfig, {interfaceName}));
}

QString NetworkUtils_mac::trueMacAddress(const QString& interfaceName) {
    return network_parse::wordOfLines(execCmd(kNetworksetup, {"-getmacaddress", interfaceName}), {}, 3);
}

bool NetworkUtils_mac::isInterfaceSpoofed(const QString& interfaceName) {
    return trueMacAddress(interfaceName) != macAddressFromInterfaceName(interfaceName);
}

bool NetworkUtils_mac::checkMacAddr(const QString& interfaceName, const QString& macAddress) {
    return macAddressFromInterfaceName(interfaceName).toUpper().remove(':') == macAddress;
}

bool NetworkUtils_mac::pingWithMtu(const QString& host, int size) {
    const QString output = execCmd(kPing, {"-c", "1", "-W", "1000", "-D", "-s", QString::number(size), host}).trimmed();
    return output.contains("icmp_seq=");
}

QString NetworkUtils_mac::getLocalIP() {
    return network_parse::localIp(execCmd(kIfconfig, {}));
}

std::vector<NetworkUtils_mac::Interface> NetworkUtils_mac::getAllInterfaces() {
    std::vector<Interface> rows;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.name().startsWith("en")) continue;
        LOG->debug("----------------------");
        LOG->debug("Name: {}", iface.name().toStdString());
        LOG->debug("Display Name: {}", iface.humanReadableName().toStdString());
        LOG->debug("Hardware Address: {}", iface.hardwareAddress().toStdString());
        if (!iface.isValid() || !iface.flags().testFlag(QNetworkInterface::IsUp)) {
            LOG->debug("Status: Down");
            continue;
        }
        LOG->debug("Status: Up");
        if (iface.type() != QNetworkInterface::Ethernet && iface.type() != QNetworkInterface::Wifi) continue;
        const QString fullName = iface.type() == QNetworkInterface::Wifi ? "Wi-Fi" : "Ethernet";
        LOG->debug("Type: Ethernet || Wifi");
        LOG->debug("interfaceFullName: {}", fullName.toStdString());
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            bool ipv4 = false;
            entry.ip().toIPv4Address(&ipv4);
            if (!ipv4) continue;
            const QString address = entry.ip().toString();
            rows.push_back({QString(), address, iface.name(), fullName});
            LOG->debug("IP Address: {}", address.toStdString());
        }
    }
    return rows;
}

void NetworkUtils_mac::getDefaultRoute(QString& outDestination, QString& outGateway, QString& outInterfaceName,
                                       bool& notFound) {
    LOG->debug("command: {}", "netstat -nr -f inet");
    const auto routes = network_parse::defaultRoutes(execCmd(kNetstat, {"-nr", "-f", "inet"}));
    LOG->debug("----------------------");
    notFound = true;
    network_parse::RouteRow chosen;
    const bool found = network_parse::chooseDefaultRoute(
        routes,
        [] {
            std::vector<network_parse::RouteRow> addresses;
            for (const Interface& row : getAllInterfaces())
                addresses.push_back({row.destination, row.gateway, row.interfaceName});
            return addresses;
        },
        chosen);
    if (!found) return;
    outDestination = chosen.destination;
    outGateway = chosen.gateway;
    outInterfaceName = chosen.interfaceName;
    notFound = false;
}

bool NetworkUtils_mac::checkSubnetAddress(const QString& a, const QString& b) {
    return network_parse::sameSubnet24(a, b);
}

QStringList NetworkUtils_mac::getDnsServersForInterface(const QString& interfaceName) {
    return network_parse::dnsServers(execCmd(kScutil, {"--dns"}), interfaceName);
}

QStringList NetworkUtils_mac::getListOfDnsNetworkServiceEntries() {
    return network_parse::dnsServiceEntries(execCmd(kScutil, {}, "list"));
}

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Readers of what the macOS network tools print. Words are whitespace-
// separated and counted from 1; "contains" is case-sensitive.
namespace network_parse {

// A route (destination, gateway, interface) or an interface address
// (empty destination, the address, the interface).
struct RouteRow {
    QString destination;
    QString gateway;
    QString interfaceName;
};

// One row of a `netstat -nr` table, columns found by the header's names.
struct TableRow {
    QString destination;
    QString gateway;
    QString flags;
    QString netif;
};

// The rows under each "Destination" header of `netstat -nr` output (one
// family, or both when the output holds both), whatever comes before the
// header; rows without a Netif value are left out.
std::vector<TableRow> routeTable(const QString& netstat);

// Whether a route's gateway is a machine that forwards (an IPv4 or IPv6
// address, maybe with its %scope), not an interface ("link#N", "utun3") or a
// link-layer address.
bool isAddressGateway(const QString& gateway);

// The machine's default route: the first "default" row whose gateway is an
// address, leaving out interface defaults ("link#N", another VPN's tunnel)
// and the link-local defaults macOS keeps on its own utun interfaces.
// Absent when there is none.
std::optional<TableRow> machineDefault(const QString& netstat);

// The default route unscoped lookups take: the first "default" row without
// the I (interface-scoped) flag, whatever its gateway. With another VPN up it
// is that VPN's interface default, not machineDefault.
std::optional<TableRow> primaryDefault(const QString& netstat);

// The first row for `destination`; "default" means machineDefault.
std::optional<TableRow> findRoute(const QString& netstat, const QString& destination);

// Word n of a line, empty when it has fewer words.
QString word(const QString& line, int n);

// Word n of every line that contains `needle` (all lines when it is empty),
// one per line, the whole trimmed.
QString wordOfLines(const QString& text, const QString& needle, int n);

// The default routes of `netstat -nr -f inet` whose gateway is an address and
// whose interface is an "en" one, in output order. Columns are found by the
// header's names, so older and newer layouts both read, with or without the
// lines before the header.
std::vector<RouteRow> defaultRoutes(const QString& netstat);

// Picks the last route whose gateway shares the /24 of an address of its own
// interface; `addresses` lists the interface addresses, asked afresh per
// route. False when none does (`chosen` is then left alone).
bool chooseDefaultRoute(const std::vector<RouteRow>& routes, const std::function<std::vector<RouteRow>()>& addresses,
                        RouteRow& chosen);

// Whether two IPv4 addresses agree in all but their last 8 bits; false when
// either is no IPv4 address.
bool sameSubnet24(const QString& a, const QString& b);

// IPv4 name servers of the resolvers whose "if_index" line names the
// interface (a substring test), first occurrence kept.
QStringList dnsServers(const QString& scutilDns, const QString& interfaceName);

// The DNS keys of the network services in `scutil` "list" output.
QStringList dnsServiceEntries(const QString& scutilList);

// Names in `ifconfig -l -u` output that begin with "p2p" or "awdl".
QStringList p2pInterfaces(const QString& ifconfigList);

// The first non-loopback IPv4 address that `ifconfig` prints.
QString localIp(const QString& ifconfig);

// Devices of `networksetup -listnetworkserviceorder`, in service order.
QStringList serviceOrderDevices(const QString& serviceOrder);

// Device name to its 1-based position in `networksetup -listallhardwareports`.
QMap<QString, int> hardwarePortPositions(const QString& hardwarePorts);

// The MAC address of an `ifconfig` listing: the address after "ether" on
// its own field line, never a word of other lines (media: lines may say
// "energy-efficient-ethernet"). One per line when several interfaces are
// listed.
QString macAddress(const QString& ifconfig);

// The service names of `networksetup -listallnetworkservices`: the note line
// about the asterisk left out, a disabled service's "*" taken off.
QStringList serviceNames(const QString& listing);

// The network name in `scutil` "show State:/Network/Interface/X/AirPort" output.
QString ssid(const QString& airport);

}  // namespace network_parse

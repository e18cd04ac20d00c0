#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Readers of what netstat, wg and networksetup print, for WGQuick.
namespace wg_output {

// One route line of `netstat -nr`: fields split at runs of white space (a
// line that begins with white space has an empty first field).
struct Route {
    QString destination;
    QString gateway;
    QString netif;
};

// The route lines after the header. The interface column is found by the
// header's "Netif" (its place differs between macOS releases); without a
// header it is `fallbackNetif` (0-based).
std::vector<Route> routes(const QString& netstat, int fallbackNetif);

// The gateway and the interface of the machine's default route (see
// network_parse::machineDefault); empty without one. Both read the same row.
QString defaultGateway(const QString& netstat);
QString defaultInterface(const QString& netstat);

// The interface of `route -n get` output ("  interface: en0"); empty without one.
QString routeInterface(const QString& routeGet);

// Peer endpoints of `wg show IF endpoints` ("KEY<TAB>ADDRESS:PORT" lines, an
// IPv6 address in brackets), as addresses without brackets and port.
QStringList endpoints(const QString& wgEndpoints);

// The IPv4 ranges (a.b.c.d/n) in `wg show IF allowed-ips` output, in order.
QStringList ipv4Ranges(const QString& wgAllowedIps);

// Interface names that wg lists, split at white space; a name that could
// not be a file name of the run folder is left out.
QStringList interfaceNames(const QString& wgInterfaces);

// A saved setting ("Empty", or servers one per line) as tool arguments.
QStringList savedWords(const QString& saved);

// The first number of "mtu N" in ifconfig output; -1 without one.
int mtu(const QString& ifconfig);

}  // namespace wg_output

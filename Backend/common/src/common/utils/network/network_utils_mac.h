#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "network_types.h"

// Questions about the Mac's network interfaces. Nothing is cached: every call
// asks the system afresh and blocks while the tools it runs work.
class NetworkUtils_mac {
public:
    // One row of an interface listing, or a default route.
    struct Interface {
        QString destination;
        QString gateway;  // an IPv4 address of the interface, or the route's gateway
        QString interfaceName;
        QString interfaceFullName;  // "Ethernet" or "Wi-Fi" in interface rows
    };

    static QString lastConnectedNetworkInterfaceName();
    static std::vector<types::NetworkInterface> currentNetworkInterfaces(bool includePlaceholder);
    static types::NetworkInterface currentNetworkInterface();
    static std::vector<types::NetworkInterface> currentSpoofedInterfaces();
    static bool isWifiAdapter(const QString& interfaceName);
    static bool isAdapterUp(const QString& interfaceName);
    static QString trueMacAddress(const QString& interfaceName);
    static bool isInterfaceSpoofed(const QString& interfaceName);
    static bool checkMacAddr(const QString& interfaceName, const QString& macAddress);
    static bool pingWithMtu(const QString& host, int size);
    static QString getLocalIP();
    static std::vector<Interface> getAllInterfaces();
    // notFound: true unless a default route over an "en" interface whose
    // gateway lies in that interface's /24 was found; the three texts are
    // written only then.
    static void getDefaultRoute(QString& outDestination, QString& outGateway, QString& outInterfaceName,
                                bool& notFound);
    static bool checkSubnetAddress(const QString& a, const QString& b);
    static QString ipAddressByInterfaceName(const QString& interfaceName);
    static QStringList getDnsServersForInterface(const QString& interfaceName);
    static QStringList getListOfDnsNetworkServiceEntries();
    static QStringList getP2P_AWDL_NetworkInterfaces();

private:
    // Runs a tool with its argument vector and, where given, one command of
    // its own language on its standard input; answers its standard output.
    static QString execCmd(const char* program, const QStringList& args, const QString& input = {});
    static QString macAddressFromInterfaceName(const QString& interfaceName);
};

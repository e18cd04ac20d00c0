#include "network_utils.h"

#include "network_utils_mac.h"

NetworkUtils::AdapterGatewayInfo NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(bool& notFound) {
    AdapterGatewayInfo info;
    NetworkUtils_mac::getDefaultRoute(info.defaultName, info.gateway, info.adapterName, notFound);
    info.adapterIp = NetworkUtils_mac::ipAddressByInterfaceName(info.adapterName);
    info.dnsServers = NetworkUtils_mac::getDnsServersForInterface(info.adapterName);
    return info;
}

types::NetworkInterface NetworkUtils::noNetworkInterface() {
    types::NetworkInterface placeholder;
    placeholder.interfaceName = "No Interface";
    return placeholder;
}

bool NetworkUtils::pingWithMtu(const QString& host, int size) {
    return NetworkUtils_mac::pingWithMtu(host, size);
}

QString NetworkUtils::getLocalIP() {
    return NetworkUtils_mac::getLocalIP();
}

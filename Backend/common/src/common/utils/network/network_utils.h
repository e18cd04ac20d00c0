#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "network_types.h"

// The platform-neutral front of the network queries.
class NetworkUtils {
public:
    // The adapter that carries the default route.
    struct AdapterGatewayInfo {
        QString guid;            // not filled by the detection
        QString defaultName;     // the default route's destination ("default") when found
        QString adapterName;     // e.g. en0; empty when no default route was found
        QString adapterIp;       // first IPv4 address of the adapter
        QString gateway;         // the default route's gateway
        QStringList dnsServers;  // IPv4 DNS servers scoped to the adapter, no duplicates
        QString remoteIp;        // not filled by the detection
        uint64_t ifIndex = 0;    // not filled by the detection; 0: not known

        bool isEmpty() const { return adapterName.isEmpty(); }

        // Builds the record of the default route's adapter. notFound is set to
        // true when no default route over an "en" interface was found (the
        // record is answered in any case) and to false when one was.
        static AdapterGatewayInfo detectAndCreateDefaultAdapterInfo(bool& notFound);
    };

    // The placeholder record "No Interface".
    static types::NetworkInterface noNetworkInterface();
    static bool pingWithMtu(const QString& host, int size);
    static QString getLocalIP();
};

#pragma once

#include <QString>

namespace vpn {

// One network adapter's DNS servers.
struct NetworkAdapterSettings {
    QString friendly;  // the adapter's display name
    QString dns;
    QString altDns;
    QString type;  // "dhcp" when the servers come from DHCP
};

}  // namespace vpn

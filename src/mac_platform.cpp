#include "mac_platform.h"

namespace vpn {

LastVersionGettingResult MacPlatform::receiveLastStoreVersion() {
    LastVersionGettingResult result;
    result.status = 1;  // no store lookup in this build yet
    return result;
}

bool MacPlatform::runSystemCommand(const QString&, const QStringList&) { return false; }

QVector<NetworkAdapterSettings> MacPlatform::networkAdapterSettings() { return {}; }

bool MacPlatform::isDarkTheme() { return false; }

}  // namespace vpn

#pragma once

#include "iplatform.h"

namespace vpn {

class MacPlatform : public IPlatform {
    Q_OBJECT
public:
    MacPlatform() = default;

    LastVersionGettingResult receiveLastStoreVersion() override;
    // Adapter DNS overrides are another system's; nothing runs here.
    bool runSystemCommand(const QString& program, const QStringList& arguments) override;
    QVector<NetworkAdapterSettings> networkAdapterSettings() override;
    bool isDarkTheme() override;
};

}  // namespace vpn

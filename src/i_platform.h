#pragma once

#include <QObject>
#include <QStringList>
#include <QVector>

#include "api_results.h"
#include "network_adapter_settings.h"

namespace vpn {

// Operating-system queries of the client.
class IPlatform : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual LastVersionGettingResult receiveLastStoreVersion() = 0;
    // True when the command ran and succeeded.
    virtual bool runSystemCommand(const QString& program, const QStringList& arguments) = 0;
    virtual QVector<NetworkAdapterSettings> networkAdapterSettings() = 0;
    virtual bool isDarkTheme() = 0;
};

}  // namespace vpn

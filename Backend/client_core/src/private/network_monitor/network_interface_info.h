#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QStringList>

#include <cstdint>

struct NetworkInterfaceInfo {
    int32_t interfaceIndex = 0;
    QString interfaceName;
    QString humanReadableName;
    QString typeName;
    int32_t interfaceType = 0;
    int32_t interfaceFlags = 0;
    QString hardwareAddress;
    QList<QNetworkAddressEntry> addressEntries;
    QStringList extraTexts;
    QString ipAddress;
    QString ipv4Address;
    QString gatewayIp;
    bool isListed = false;
    bool isConnected = false;
    bool hasInternet = false;
};

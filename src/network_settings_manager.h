#pragma once

#include <QJsonArray>
#include <QObject>
#include <QVector>

#include "i_platform.h"

// Points every network adapter's DNS at nothing while a tunnel is up and
// puts the saved servers back afterwards. The saved servers wait in
// "adapters_settings.json" in the working folder.
class NetworkSettingsManager : public QObject {
    Q_OBJECT
public:
    static constexpr char kBackupFile[] = "adapters_settings.json";

    NetworkSettingsManager(vpn::IPlatform& platform, QObject* parent = nullptr);

    bool setVpnDns();
    bool restoreDns();

    void addSetting(const QString& friendly, const QString& dns, const QString& altDns, const QString& type);
    QJsonArray createSettingsArray() const;
    bool writeSettingsToJson() const;
    bool readSettingsFromJson(QVector<vpn::NetworkAdapterSettings>& out) const;
    bool removeSettingsFile() const;

private:
    bool flushDns();

    vpn::IPlatform& platform_;
    QVector<vpn::NetworkAdapterSettings> settings_;
};

#include "network_settings_manager.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString kNetsh = QStringLiteral("netsh");
const QString kIpconfig = QStringLiteral("ipconfig");
}  // namespace

NetworkSettingsManager::NetworkSettingsManager(vpn::IPlatform& platform, QObject* parent)
    : QObject(parent), platform_(platform) {}

bool NetworkSettingsManager::flushDns() {
    return platform_.runSystemCommand(kIpconfig, {QStringLiteral("/flushdns")});
}

bool NetworkSettingsManager::setVpnDns() {
    const QVector<vpn::NetworkAdapterSettings> adapters = platform_.networkAdapterSettings();
    if (adapters.isEmpty()) return false;
    if (!flushDns()) return false;
    // Only what the adapters hold now: a second override without a restore
    // must not save the overridden servers.
    settings_.clear();
    for (const auto& a : adapters) addSetting(a.friendly, a.dns, a.altDns, a.type);
    if (!writeSettingsToJson()) return false;
    bool ok = true;
    for (const auto& a : adapters) {
        ok = platform_.runSystemCommand(kNetsh, {"interface", "ipv4", "set", "dns", "name=" + a.friendly,
                                                 "source=static", "address=0.0.0.0", "register=both"});
        if (!ok) break;
    }
    return ok;
}

bool NetworkSettingsManager::restoreDns() {
    QVector<vpn::NetworkAdapterSettings> saved;
    if (!readSettingsFromJson(saved)) return false;
    for (const auto& s : saved) {
        if (s.type == QLatin1String("dhcp")) {
            if (!platform_.runSystemCommand(kNetsh, {"interface", "ipv4", "set", "dnsserver", s.friendly, "dhcp"}))
                return false;
            continue;
        }
        if (!platform_.runSystemCommand(kNetsh, {"interface", "ipv4", "set", "dns", "name=" + s.friendly,
                                                 "source=static", "address=" + s.dns, "register=both"}))
            return false;
        if (!s.altDns.isEmpty() &&
            !platform_.runSystemCommand(kNetsh, {"interface", "ipv4", "add", "dnsserver", "name=" + s.friendly,
                                                 "address=" + s.altDns, "index=2"}))
            return false;
    }
    if (!flushDns()) return false;
    removeSettingsFile();
    return true;
}

void NetworkSettingsManager::addSetting(const QString& friendly, const QString& dns, const QString& altDns,
                                        const QString& type) {
    settings_.append({friendly, dns, altDns, type});
}

QJsonArray NetworkSettingsManager::createSettingsArray() const {
    QJsonArray array;
    for (const auto& s : settings_)
        array.append(QJsonObject{{"friendly", s.friendly}, {"dns", s.dns}, {"altDns", s.altDns}, {"type", s.type}});
    return array;
}

bool NetworkSettingsManager::writeSettingsToJson() const {
    QFile file(QString::fromLatin1(kBackupFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Could not open file for writing:" << file.errorString();
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{"settings", createSettingsArray()}}).toJson(QJsonDocument::Indented));
    file.close();
    qDebug() << "Settings have been written to" << file.fileName();
    return true;
}

bool NetworkSettingsManager::readSettingsFromJson(QVector<vpn::NetworkAdapterSettings>& out) const {
    QFile file(QString::fromLatin1(kBackupFile));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open file for reading:" << file.errorString();
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        qWarning() << "JSON document is not an object.";
        return false;
    }
    const QJsonObject root = doc.object();
    if (!root.contains("settings")) {
        qWarning() << "JSON document does not contain 'settings' array.";
        return false;
    }
    for (const auto& v : root["settings"].toArray()) {
        const QJsonObject o = v.toObject();
        out.append({o["friendly"].toString(), o["dns"].toString(), o["altDns"].toString(), o["type"].toString()});
    }
    qDebug() << "Settings have been read from" << file.fileName();
    return true;
}

bool NetworkSettingsManager::removeSettingsFile() const {
    QFile file(QString::fromLatin1(kBackupFile));
    if (!file.remove()) {
        qWarning() << "Failed to delete file" << file.fileName() << ":" << file.errorString();
        return false;
    }
    qDebug() << "File" << file.fileName() << "has been successfully deleted.";
    return true;
}

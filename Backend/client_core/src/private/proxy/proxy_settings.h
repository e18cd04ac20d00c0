#pragma once

#include <QDataStream>
#include <QJsonObject>
#include <QMetaType>
#include <QNetworkProxy>
#include <QString>

#include <cstdint>

namespace vpn {
enum class ProxyOption : int32_t {
    None = 0,
    Autodetect = 1,
    Http = 2,
    Socks = 3,
};
}  // namespace vpn

QString PROXY_OPTION_toString(vpn::ProxyOption option);

// How the machine reaches the network through a proxy. The password lives
// only in memory: the JSON and stream forms write it empty.
class ProxySettings {
public:
    ProxySettings() = default;
    ProxySettings(vpn::ProxyOption option, const QString& address, uint32_t port, const QString& password,
                  const QString& username);
    explicit ProxySettings(const QJsonObject& json);

    QJsonObject toJson() const;

    vpn::ProxyOption option() const { return option_; }
    void setOption(vpn::ProxyOption option) { option_ = option; }
    const QString& address() const { return address_; }
    void setAddress(const QString& address) { address_ = address; }
    uint32_t getPort() const { return port_; }
    void setPort(uint32_t port) { port_ = port; }
    const QString& getUsername() const { return username_; }
    void setUsername(const QString& username) { username_ = username; }
    const QString& getPassword() const { return password_; }
    void setPassword(const QString& password) { password_ = password; }

    bool isProxyEnabled() const;
    QNetworkProxy getNetworkProxy() const;

    bool operator==(const ProxySettings& other) const;
    bool operator!=(const ProxySettings& other) const { return !(*this == other); }

    friend QDataStream& operator<<(QDataStream& stream, const ProxySettings& settings);
    friend QDataStream& operator>>(QDataStream& stream, ProxySettings& settings);

private:
    vpn::ProxyOption option_ = vpn::ProxyOption::None;
    QString address_;
    uint32_t port_ = 0;
    QString username_;
    QString password_;
};

Q_DECLARE_METATYPE(ProxySettings)

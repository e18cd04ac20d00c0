#include "proxy/proxy_settings.h"

#include "common/utils/utils.h"
#include "logger/logger.h"

namespace {
constexpr int32_t kStreamVersion = 1;
}

QString PROXY_OPTION_toString(vpn::ProxyOption option) {
    switch (option) {
        case vpn::ProxyOption::None:
            return "None";
        case vpn::ProxyOption::Autodetect:
            return "Auto-detect";
        case vpn::ProxyOption::Http:
            return "HTTP";
        case vpn::ProxyOption::Socks:
            return "SOCKS";
    }
    return "UNKNOWN";
}

ProxySettings::ProxySettings(vpn::ProxyOption option, const QString& address, uint32_t port, const QString& password,
                             const QString& username)
    : option_(option), address_(address), port_(port), username_(username), password_(password) {}

ProxySettings::ProxySettings(const QJsonObject& json) {
    if (json.value("option").isDouble()) option_ = static_cast<vpn::ProxyOption>(json.value("option").toInt());
    if (json.value("address").isString()) address_ = json.value("address").toString();
    if (json.value("port").isDouble()) port_ = static_cast<uint32_t>(json.value("port").toInt());
    if (json.value("username").isString()) username_ = json.value("username").toString();
    if (json.value("password").isString()) password_ = Utils::fromBase64(json.value("password").toString());
}

QJsonObject ProxySettings::toJson() const {
    QJsonObject json;
    json["option"] = static_cast<int>(option_);
    json["address"] = address_;
    json["port"] = static_cast<qint64>(port_);
    json["username"] = username_;
    json["password"] = QString();
    return json;
}

bool ProxySettings::isProxyEnabled() const {
    return option_ == vpn::ProxyOption::Http || option_ == vpn::ProxyOption::Socks;
}

QNetworkProxy ProxySettings::getNetworkProxy() const {
    QNetworkProxy::ProxyType type;
    switch (option_) {
        case vpn::ProxyOption::None:
            type = QNetworkProxy::NoProxy;
            break;
        case vpn::ProxyOption::Http:
            type = QNetworkProxy::HttpProxy;
            break;
        case vpn::ProxyOption::Socks:
            type = QNetworkProxy::Socks5Proxy;
            break;
        case vpn::ProxyOption::Autodetect:
            LOG->fatal_("option_ == ProxyOption::Autodetect");
            return {};
        default:
            LOG->fatal_("option_ == ???");
            return {};
    }
    return QNetworkProxy(type, address_, static_cast<quint16>(port_ & 0xffff), username_, password_);
}

bool ProxySettings::operator==(const ProxySettings& other) const {
    return option_ == other.option_ && address_ == other.address_ && port_ == other.port_ &&
           username_ == other.username_ && password_ == other.password_;
}

QDataStream& operator<<(QDataStream& stream, const ProxySettings& settings) {
    stream << kStreamVersion << static_cast<int32_t>(settings.option_) << settings.address_
           << static_cast<int32_t>(settings.port_) << settings.username_ << QString();
    return stream;
}

QDataStream& operator>>(QDataStream& stream, ProxySettings& settings) {
    int32_t version = 0;
    stream >> version;
    if (static_cast<uint32_t>(version) > static_cast<uint32_t>(kStreamVersion)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return stream;
    }
    int32_t option = 0;
    int32_t port = 0;
    stream >> option >> settings.address_ >> port >> settings.username_ >> settings.password_;
    settings.option_ = static_cast<vpn::ProxyOption>(option);
    settings.port_ = static_cast<uint32_t>(port);
    return stream;
}

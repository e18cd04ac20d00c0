#include "proxy/auto_detect_proxy_mac.h"

#include "logger/logger.h"
#include "platform/darwin/internet_password.h"
#include "platform/darwin/system_proxy.h"
#include "proxy/p_mac_helpers.h"

namespace {

struct Kind {
    const char* enable;
    const char* host;
    const char* port;
    const char* user;
    const char* name;
    vpn::ProxyOption option;
    darwin::InternetProtocol protocol;
    const char* failureFormat;
};

const Kind kKinds[] = {
    {"SOCKSEnable", "SOCKSProxy", "SOCKSPort", "SOCKSUser", "SOCKS", vpn::ProxyOption::Socks,
     darwin::InternetProtocol::Socks, "SecKeychainFindInternetPassword failed. Error: {} "},
    {"HTTPSEnable", "HTTPSProxy", "HTTPSPort", "HTTPSUser", "HTTPS", vpn::ProxyOption::Http,
     darwin::InternetProtocol::HttpsProxy, "SecKeychainFindInternetPassword failed. Error: {}"},
    {"HTTPEnable", "HTTPProxy", "HTTPPort", "HTTPUser", "HTTP", vpn::ProxyOption::Http,
     darwin::InternetProtocol::HttpProxy, "SecKeychainFindInternetPassword failed. Error: {} "},
};

bool isOn(const QVariantMap& config, const char* key) {
    return config.contains(key) && config.value(key).toLongLong() != 0;
}

}  // namespace

ProxySettings AutoDetectProxy_mac::detectFrom(const QVariantMap& config, bool& found) {
    found = true;
    ProxySettings result;
    const Kind* chosen = nullptr;
    for (const Kind& kind : kKinds) {
        if (isOn(config, kind.enable)) {
            chosen = &kind;
            break;
        }
    }
    if (!chosen || !config.contains(chosen->host) || !config.contains(chosen->port)) return result;
    result.setOption(chosen->option);
    result.setAddress(config.value(chosen->host).toString());
    result.setPort(static_cast<uint32_t>(config.value(chosen->port).toLongLong()));
    if (!config.contains(chosen->user)) {
        LOG->info("Detected {} Proxy without username and password", chosen->name);
        return result;
    }
    result.setUsername(config.value(chosen->user).toString());
    darwin::InternetPasswordQuery query;
    query.server = result.address().toUtf8();
    query.account = result.getUsername().toUtf8();
    query.port = static_cast<uint16_t>(result.getPort() & 0xffff);
    query.protocol = chosen->protocol;
    QByteArray password;
    QString message;
    if (!darwin::findInternetPassword(query, password, message)) {
        LOG->error(fmt::runtime(chosen->failureFormat), message.toStdString());
        found = false;
        return result;
    }
    LOG->info("Detected {} Proxy with username and password", chosen->name);
    result.setPassword(QString::fromUtf8(password));
    return result;
}

ProxySettings AutoDetectProxy_mac::detect(bool& found) {
    found = true;
    const std::unique_ptr<darwin::PlistValue> config = darwin::copySystemProxySettings();
    if (!config) return {};
    return detectFrom(pMacHelpers::toQVariantMap(config.get()), found);
}

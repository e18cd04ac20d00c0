#pragma once

#include <QString>

// What an access link describes once parsed.
struct ShadowSocksConnectionResult {
    int status = 8;
    QString message;
    int inboundPort = 10801;
    bool inboundIsUdp = true;
    QString inboundProtocol = QStringLiteral("socks");
    QString outboundProtocol = QStringLiteral("shadowsocks");
    QString address;
    int serverPort = -1;
    int localPort = -1;
    QString password;
    QString method;
    QString type;
    QString security;
    QString tag;
    QString uuid;
    QString flow;
    QString fingerprint;
    QString sni;
    QString pbk;
    QString sid;
    QString mode;
    QString path;
};

// The service's web endpoints as the rest of the client sees them.
class IServerApi {
public:
    virtual ~IServerApi() = default;
    // An "ss://" or vless link, or an address that serves one.
    virtual ShadowSocksConnectionResult getSSConnect(const QString& link) = 0;
};

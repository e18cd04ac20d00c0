#pragma once

#include <QByteArray>
#include <QObject>

#include "i_server_api.h"

namespace vpn {

// The client of the service's web endpoints.
class ServerApi : public QObject, public IServerApi {
    Q_OBJECT
public:
    explicit ServerApi(QObject* parent = nullptr);

    ShadowSocksConnectionResult getSSConnect(const QString& link) override;

    static ShadowSocksConnectionResult tryParseSSConnection(const QByteArray& link);
    static ShadowSocksConnectionResult tryParseVlessConnection(const QByteArray& link);

private:
    // The body an address answers with; empty when nothing arrived.
    QByteArray fetchLink(const QString& address);
};

}  // namespace vpn

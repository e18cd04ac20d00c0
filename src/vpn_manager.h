#pragma once

#include <QObject>

#include "i_server_api.h"

namespace vpn {

// The narrow object through which the rest of the client reaches the
// connection engine, the service API and the preferences.
class VpnManager : public QObject {
    Q_OBJECT
public:
    explicit VpnManager(IServerApi& api);

    IServerApi& getAPIService();

private:
    IServerApi* api_;
};

}  // namespace vpn

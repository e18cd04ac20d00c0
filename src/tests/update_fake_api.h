// A service API that answers the update manifest from a script and counts
// the requests; every other operation is inert.
#pragma once

#include <functional>
#include <memory>

#include "i_server_api.h"

class FakeUpdateApi final : public IServerApi {
public:
    LastVersionGettingResult answer;
    int manifestRequests = 0;
    // Runs inside each manifest request, as the real one's nested loop would.
    std::function<void()> during;

    static LastVersionGettingResult offer(const QString& version, const QString& url = QString(), int status = 0) {
        LastVersionGettingResult r;
        r.status = status;
        r.version = version;
        r.url = url;
        return r;
    }

    LastVersionGettingResult receiveLastVersion() override {
        ++manifestRequests;
        if (during) during();
        return answer;
    }
    std::shared_ptr<IServerApi> clone() override { return nullptr; }
    IpGettingResult receiveIp() override { return {}; }
    QString getToken() const override { return {}; }
    QDateTime getTokenModifyDt() const override { return {}; }
    void setToken(const QString&) override {}
    bool isThereInternet(int) override { return false; }
    bool waitForInternetStarted(int) override { return false; }
    bool checkHasSslHandshakeError() override { return false; }
    AppConfigGettingResult receiveAppConfig(const QString&) override { return {}; }
    bool isBlockedDueTorrents() override { return false; }
    ShadowSocksConnectionResult getSSConnect(const QString&) override { return {}; }
    QString serviceUrl(const QString&, const QString&, bool) override { return {}; }
};

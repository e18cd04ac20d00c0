// An in-memory preference store for the service API's tests: it keeps the
// host key, the loader stamp and the first-run location; the rest is inert.
#pragma once

#include "i_settings.h"

class MemorySettings final : public vpn::ISettings {
public:
    QString apiKey;
    QString tgStamp;
    QString firstRunLocation;
    int writes = 0;

    QString serverName() override { return {}; }
    void setServerName(const QString&) override {}
    QString loginnedServerName() override { return {}; }
    void setLoginnedServerName(const QString&) override {}
    bool isAutoConnection() override { return {}; }
    void setAutoConnection(bool) override {}
    bool isLaunchApp() override { return {}; }
    void setLaunchApp(bool) override {}
    QString getLastConnectionPath() override { return {}; }
    void setLastConnectionPath(const QString&) override {}
    AutoConnectionType getAutoConnecionType() const override { return {}; }
    void setAutoConnecionType(AutoConnectionType) override {}
    bool isFirstRun() override { return {}; }
    void setIsFirstRun(bool) override {}
    bool isDedicatedServer() override { return {}; }
    void setDedicatedServer(bool) override {}
    protocol::VpnProtocolType protocolTypes() override { return {}; }
    void setProtocolTypes(protocol::VpnProtocolType) override {}
    void setIsArabApp(const bool&) override {}
    bool isArabApp() override { return {}; }
    void setToken(const QString&) override {}
    QString token() override { return {}; }
    QString getEmail() override { return {}; }
    void setEmail(const QString&) override {}
    QString getSelectedLanguage() override { return {}; }
    void setSelectedLanguage(const QString&) override {}
    QString getNoticeID() override { return {}; }
    void setNoticeID(const QString&) override {}
    qint64 getFirstRunEpoch() const override { return {}; }
    void setFirstRunEpoch(qint64) override {}
    qint64 getNegativeFeedbackEpoch() const override { return {}; }
    void setNegativeFeedbackEpoch(qint64) override {}
    bool getHavePositiveFeedback() const override { return {}; }
    void setHavePositiveFeedback(bool) override {}
    QString getLaunchVersion() const override { return {}; }
    void setLaunchVersion(const QString&) override {}
    Zoom getZoom() const override { return {}; }
    void setZoom(Zoom) override {}
    qint64 getPrevAdShowedEpoch() const override { return {}; }
    void setPrevAdShowedEpoch(qint64) override {}
    int getAdShowedToday() const override { return {}; }
    void setAdShowedToday(int) override {}
    QString getApiKey() const override { return apiKey; }
    void setApiKey(const QString& key) override {
        apiKey = key;
        ++writes;
    }
    bool getPrivacyAgree() const override { return {}; }
    void setPrivacyAgree(bool) override {}
    QString getTgApiLastUpdated() const override { return tgStamp; }
    void setTgApiLastUpdated(const QString& stamp) override {
        tgStamp = stamp;
        ++writes;
    }
    QString getTgApiKey() const override { return {}; }
    void setTgApiKey(const QString&) override {}
    bool isSpecLocation() const override { return {}; }
    void setIsSpecLocation(bool) override {}
    bool isSpecLocationProto() const override { return {}; }
    void setIsSpecLocationProto(bool) override {}
    QString getFirstRunLocation() const override { return firstRunLocation; }
    void setFirstRunLocation(const QString& location) override {
        firstRunLocation = location;
        ++writes;
    }
    vpn::SplitTunnelingMode getStMode() override { return {}; }
    void setStMode(vpn::SplitTunnelingMode) override {}
    bool getStIsOn() override { return {}; }
    void setStIsOn(bool) override {}
    QStringList getSplitTunnelUrls() const override { return {}; }
    void setSplitTunnelUrls(const QStringList&) override {}
    QStringList getSplitTunnelApps() const override { return {}; }
    void setSplitTunnelApps(const QStringList&) override {}
    bool useTimeZoneCorrection() const override { return {}; }
    void setUseTimeZoneCorrection(bool) override {}
    QString timeZoneCode() const override { return {}; }
    void setTimeZoneCode(const QString&) override {}
};

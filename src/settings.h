#pragma once

#include <QSize>

#include "i_settings.h"

class QSettings;

namespace vpn {

// The preferences, held in memory and written whole on every change. The
// bearer token lives in the keychain, never in the preferences file.
// GUI thread only.
class Settings final : public ISettings {
public:
    // Keychain item of the bearer token.
    static constexpr char kTokenService[] = "Kestrava service token";
    static constexpr char kTokenAccount[] = "token";

    static Settings& getInstance();

    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings() = default;

    void load();
    void save();

    static bool isZoomAllowed(Zoom zoom);
    static bool isZoomAllowed(Zoom zoom, const QSize& screen);

    QString serverName() override { return serverName_; }
    void setServerName(const QString& name) override { assign(serverName_, name); }
    QString loginnedServerName() override { return loginnedServerName_; }
    void setLoginnedServerName(const QString& name) override { assign(loginnedServerName_, name); }
    bool isAutoConnection() override { return isAutoConnection_; }
    void setAutoConnection(bool on) override { assign(isAutoConnection_, on); }
    bool isLaunchApp() override { return isLaunchApp_; }
    void setLaunchApp(bool on) override { assign(isLaunchApp_, on); }
    QString getLastConnectionPath() override { return lastConnectionPath_; }
    void setLastConnectionPath(const QString& path) override { assign(lastConnectionPath_, path); }
    AutoConnectionType getAutoConnecionType() const override { return autoConnectionType_; }
    void setAutoConnecionType(AutoConnectionType type) override { assign(autoConnectionType_, type); }
    bool isFirstRun() override { return isFirstRun_; }
    void setIsFirstRun(bool on) override { assign(isFirstRun_, on); }
    bool isDedicatedServer() override { return isDedicatedServer_; }
    void setDedicatedServer(bool on) override { assign(isDedicatedServer_, on); }
    protocol::VpnProtocolType protocolTypes() override { return protocolType_; }
    void setProtocolTypes(protocol::VpnProtocolType type) override { assign(protocolType_, type); }
    void setIsArabApp(const bool& on) override { assign(isArabApp_, on); }
    bool isArabApp() override { return isArabApp_; }
    void setToken(const QString& token) override;
    QString token() override { return token_; }
    QString getEmail() override { return email_; }
    void setEmail(const QString& email) override { assign(email_, email); }
    QString getSelectedLanguage() override { return selectedLanguage_; }
    void setSelectedLanguage(const QString& language) override { assign(selectedLanguage_, language); }
    QString getNoticeID() override { return noticeId_; }
    void setNoticeID(const QString& id) override { assign(noticeId_, id); }
    qint64 getFirstRunEpoch() const override { return firstRunEpoch_; }
    void setFirstRunEpoch(qint64 epoch) override { assign(firstRunEpoch_, epoch); }
    qint64 getNegativeFeedbackEpoch() const override { return negativeFeedbackEpoch_; }
    void setNegativeFeedbackEpoch(qint64 epoch) override { assign(negativeFeedbackEpoch_, epoch); }
    bool getHavePositiveFeedback() const override { return havePositiveFeedback_; }
    void setHavePositiveFeedback(bool on) override { assign(havePositiveFeedback_, on); }
    QString getLaunchVersion() const override { return launchVersion_; }
    void setLaunchVersion(const QString& version) override { assign(launchVersion_, version); }
    Zoom getZoom() const override { return zoom_; }
    void setZoom(Zoom zoom) override { assign(zoom_, zoom); }
    qint64 getPrevAdShowedEpoch() const override { return prevAdShowEpoch_; }
    void setPrevAdShowedEpoch(qint64 epoch) override { assign(prevAdShowEpoch_, epoch); }
    int getAdShowedToday() const override { return adShowedToday_; }
    void setAdShowedToday(int count) override { assign(adShowedToday_, count); }
    QString getApiKey() const override { return apiKey_; }
    void setApiKey(const QString& key) override { assign(apiKey_, key); }
    bool getPrivacyAgree() const override { return privacyAgree_; }
    void setPrivacyAgree(bool on) override { assign(privacyAgree_, on); }
    QString getTgApiLastUpdated() const override { return tgApiLastUpdated_; }
    void setTgApiLastUpdated(const QString& stamp) override { assign(tgApiLastUpdated_, stamp); }
    QString getTgApiKey() const override { return tgApiKey_; }
    void setTgApiKey(const QString& key) override { assign(tgApiKey_, key); }
    bool isSpecLocation() const override { return isSpecLocation_; }
    void setIsSpecLocation(bool on) override { assign(isSpecLocation_, on); }
    bool isSpecLocationProto() const override { return isSpecLocationProto_; }
    void setIsSpecLocationProto(bool on) override { assign(isSpecLocationProto_, on); }
    QString getFirstRunLocation() const override { return firstRunLocation_; }
    // Kept in memory until the next save.
    void setFirstRunLocation(const QString& location) override { firstRunLocation_ = location; }
    vpn::SplitTunnelingMode getStMode() override { return stMode_; }
    void setStMode(vpn::SplitTunnelingMode mode) override { assign(stMode_, mode); }
    bool getStIsOn() override { return stIsOn_; }
    void setStIsOn(bool on) override { assign(stIsOn_, on); }
    QStringList getSplitTunnelUrls() const override;
    void setSplitTunnelUrls(const QStringList& urls) override;
    QStringList getSplitTunnelApps() const override;
    void setSplitTunnelApps(const QStringList& apps) override;
    bool useTimeZoneCorrection() const override { return useTimeZoneCorrection_; }
    void setUseTimeZoneCorrection(bool on) override { assign(useTimeZoneCorrection_, on); }
    QString timeZoneCode() const override { return timeZoneCode_; }
    // Kept in memory until the next save.
    void setTimeZoneCode(const QString& code) override { timeZoneCode_ = code; }

private:
    template <typename T>
    void assign(T& member, const T& value) {
        member = value;
        save();
    }
    void loadToken(QSettings& store);

    QString serverName_;
    QString loginnedServerName_;
    bool isAutoConnection_ = false;
    bool isLaunchApp_ = false;
    QString lastConnectionPath_;
    AutoConnectionType autoConnectionType_ = AutoConnectionType::LastServer;
    protocol::VpnProtocolType protocolType_ = protocol::VpnProtocolType::Undefined;
    QString token_;
    bool isArabApp_ = false;
    QString email_;
    bool isFirstRun_ = true;
    QString selectedLanguage_;
    bool isDedicatedServer_ = false;
    qint64 firstRunEpoch_ = 0;
    qint64 negativeFeedbackEpoch_ = 0;
    bool havePositiveFeedback_ = false;
    bool installExt_ = false;
    QString launchVersion_;
    Zoom zoom_ = Zoom::Unset;
    qint64 prevAdShowEpoch_ = 0;
    int adShowedToday_ = 0;
    bool privacyAgree_ = false;
    QString apiKey_;
    QString noticeId_;
    QString tgApiLastUpdated_;
    QString tgApiKey_;
    bool isSpecLocation_ = false;
    bool isSpecLocationProto_ = false;
    QString firstRunLocation_;
    vpn::SplitTunnelingMode stMode_ = vpn::SplitTunnelingMode::Exclusive;
    bool stIsOn_ = false;
    QStringList splitTunnelUrls_;
    QStringList splitTunnelApps_;
    bool useTimeZoneCorrection_ = false;
    QString timeZoneCode_;
};

}  // namespace vpn

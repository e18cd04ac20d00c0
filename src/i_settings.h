#pragma once

#include <QString>
#include <QStringList>

#include "common/global/shared_types.h"

// How the client picks a server when it connects by itself.
enum class AutoConnectionType : int32_t {
    LastServer = 0,
};

// Window scale; a larger scale needs a larger primary screen.
enum class Zoom : int32_t {
    Unset = 0,
    Normal = 1,
    Large = 2,
    Largest = 3,
};

namespace vpn {

// The user's preferences.
class ISettings {
public:
    virtual QString serverName() = 0;
    virtual void setServerName(const QString& name) = 0;
    virtual QString loginnedServerName() = 0;
    virtual void setLoginnedServerName(const QString& name) = 0;
    virtual bool isAutoConnection() = 0;
    virtual void setAutoConnection(bool on) = 0;
    virtual bool isLaunchApp() = 0;
    virtual void setLaunchApp(bool on) = 0;
    virtual QString getLastConnectionPath() = 0;
    virtual void setLastConnectionPath(const QString& path) = 0;
    virtual AutoConnectionType getAutoConnecionType() const = 0;
    virtual void setAutoConnecionType(AutoConnectionType type) = 0;
    virtual bool isFirstRun() = 0;
    virtual void setIsFirstRun(bool on) = 0;
    virtual bool isDedicatedServer() = 0;
    virtual void setDedicatedServer(bool on) = 0;
    virtual protocol::VpnProtocolType protocolTypes() = 0;
    virtual void setProtocolTypes(protocol::VpnProtocolType type) = 0;
    virtual void setIsArabApp(const bool& on) = 0;
    virtual bool isArabApp() = 0;
    virtual void setToken(const QString& token) = 0;
    virtual QString token() = 0;
    virtual QString getEmail() = 0;
    virtual void setEmail(const QString& email) = 0;
    virtual QString getSelectedLanguage() = 0;
    virtual void setSelectedLanguage(const QString& language) = 0;
    virtual QString getNoticeID() = 0;
    virtual void setNoticeID(const QString& id) = 0;
    virtual qint64 getFirstRunEpoch() const = 0;
    virtual void setFirstRunEpoch(qint64 epoch) = 0;
    virtual qint64 getNegativeFeedbackEpoch() const = 0;
    virtual void setNegativeFeedbackEpoch(qint64 epoch) = 0;
    virtual bool getHavePositiveFeedback() const = 0;
    virtual void setHavePositiveFeedback(bool on) = 0;
    virtual QString getLaunchVersion() const = 0;
    virtual void setLaunchVersion(const QString& version) = 0;
    virtual Zoom getZoom() const = 0;
    virtual void setZoom(Zoom zoom) = 0;
    virtual qint64 getPrevAdShowedEpoch() const = 0;
    virtual void setPrevAdShowedEpoch(qint64 epoch) = 0;
    virtual int getAdShowedToday() const = 0;
    virtual void setAdShowedToday(int count) = 0;
    virtual QString getApiKey() const = 0;
    virtual void setApiKey(const QString& key) = 0;
    virtual bool getPrivacyAgree() const = 0;
    virtual void setPrivacyAgree(bool on) = 0;
    virtual QString getTgApiLastUpdated() const = 0;
    virtual void setTgApiLastUpdated(const QString& stamp) = 0;
    virtual QString getTgApiKey() const = 0;
    virtual void setTgApiKey(const QString& key) = 0;
    virtual bool isSpecLocation() const = 0;
    virtual void setIsSpecLocation(bool on) = 0;
    virtual bool isSpecLocationProto() const = 0;
    virtual void setIsSpecLocationProto(bool on) = 0;
    virtual QString getFirstRunLocation() const = 0;
    virtual void setFirstRunLocation(const QString& location) = 0;
    virtual vpn::SplitTunnelingMode getStMode() = 0;
    virtual void setStMode(vpn::SplitTunnelingMode mode) = 0;
    virtual bool getStIsOn() = 0;
    virtual void setStIsOn(bool on) = 0;
    virtual QStringList getSplitTunnelUrls() const = 0;
    virtual void setSplitTunnelUrls(const QStringList& urls) = 0;
    virtual QStringList getSplitTunnelApps() const = 0;
    virtual void setSplitTunnelApps(const QStringList& apps) = 0;
    virtual bool useTimeZoneCorrection() const = 0;
    virtual void setUseTimeZoneCorrection(bool on) = 0;
    virtual QString timeZoneCode() const = 0;
    virtual void setTimeZoneCode(const QString& code) = 0;

protected:
    ~ISettings() = default;
};

}  // namespace vpn

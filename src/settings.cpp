#include "settings.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <memory>

#include "platform/darwin/keychain.h"

namespace kc = darwin::keychain;

namespace vpn {

namespace {

std::unique_ptr<QSettings> openStore() {
#ifdef Q_OS_MACOS
    constexpr auto format = QSettings::NativeFormat;
#else
    constexpr auto format = QSettings::IniFormat;
#endif
    return std::make_unique<QSettings>(format, QSettings::UserScope, QStringLiteral("Kestrava"),
                                       QStringLiteral("Kestrava"));
}

kc::Query tokenQuery() {
    kc::Query query;
    query.itemClass = kc::ItemClass::GenericPassword;
    query.service = Settings::kTokenService;
    query.account = Settings::kTokenAccount;
    return query;
}

enum class TokenRead { Found, Absent, Failed };

TokenRead readTokenItem(QString& token) {
    kc::Item item;
    const kc::OSStatus status = kc::copyFirstItem(tokenQuery(), item);
    if (status == kc::errSecItemNotFound) return TokenRead::Absent;
    if (status != kc::errSecSuccess) {
        qWarning() << "Token keychain item unreadable, status" << status;
        return TokenRead::Failed;
    }
    token = QString::fromUtf8(item.data);
    return TokenRead::Found;
}

// An empty token deletes the item. False leaves the keychain as it was.
bool writeTokenItem(const QString& token) {
    const kc::Query query = tokenQuery();
    if (token.isEmpty()) {
        const kc::OSStatus status = kc::deleteMatching(query);
        return status == kc::errSecSuccess || status == kc::errSecItemNotFound;
    }
    const QByteArray data = token.toUtf8();
    kc::PersistentRef existing;
    const kc::OSStatus found = kc::copyFirstMatching(query, existing);
    if (found == kc::errSecSuccess) return kc::updateFirst(query, data, Settings::kTokenAccount) == kc::errSecSuccess;
    if (found != kc::errSecItemNotFound) return false;

    kc::Keychain keychain;
    if (kc::copyDomainDefault(kc::Domain::User, keychain) != kc::errSecSuccess) return false;
    if (kc::unlock(keychain) != kc::errSecSuccess) return false;
    kc::TrustedApplication self;
    if (kc::createTrustedApplication(nullptr, self) != kc::errSecSuccess) return false;
    kc::Access access;
    if (kc::createAccess("Kestrava", {self}, access) != kc::errSecSuccess) return false;
    kc::Item item;
    item.itemClass = kc::ItemClass::GenericPassword;
    item.label = "Kestrava";
    item.service = Settings::kTokenService;
    item.account = Settings::kTokenAccount;
    item.data = data;
    return kc::createItem(keychain, item, access) == kc::errSecSuccess;
}

const QString kTokenKey = QStringLiteral("token");

}  // namespace

Settings& Settings::getInstance() {
    static Settings instance;
    return instance;
}

Settings::Settings() {
    load();
}

void Settings::load() {
    qDebug() << "Load settings";
    const auto store = openStore();
    const auto text = [&](const char* key) { return store->value(QLatin1String(key)).toString(); };
    const auto flag = [&](const char* key, bool fallback = false) {
        return store->value(QLatin1String(key), fallback).toBool();
    };
    const auto number = [&](const char* key) { return store->value(QLatin1String(key)).toInt(); };
    const auto number64 = [&](const char* key) { return store->value(QLatin1String(key)).toLongLong(); };
    const auto list = [&](const char* key) { return store->value(QLatin1String(key)).toStringList(); };

    serverName_ = text("server_name");
    loginnedServerName_ = text("loginned_server_name");
    isAutoConnection_ = flag("is_auto_connection", isAutoConnection_);
    isLaunchApp_ = flag("is_launch_app", isLaunchApp_);
    lastConnectionPath_ = text("last_connection_path");
    autoConnectionType_ = static_cast<AutoConnectionType>(
        store->value(QStringLiteral("is_auto_location"), static_cast<int>(autoConnectionType_)).toInt());
    protocolType_ = static_cast<protocol::VpnProtocolType>(number("protocol_type"));
    isArabApp_ = flag("is_arab_app");
    email_ = text("email");
    isFirstRun_ = flag("is_first_run", isFirstRun_);
    selectedLanguage_ = text("selected_language");
    isDedicatedServer_ = flag("is_dedicated_server", isDedicatedServer_);
    firstRunEpoch_ = number64("first_run_epoch");
    negativeFeedbackEpoch_ = number64("negative_feedback_epoch");
    havePositiveFeedback_ = flag("have_positive_feedback");
    installExt_ = flag("install_ext");
    launchVersion_ = text("launch_version");
    zoom_ = static_cast<Zoom>(number("zoom"));
    prevAdShowEpoch_ = number64("prev_ad_show_epoch");
    adShowedToday_ = number("ad_showed_today");
    privacyAgree_ = flag("is_privacy_agree");
    apiKey_ = text("test_key_not_used");
    noticeId_ = text("popup_apps_id");
    tgApiLastUpdated_ = text("test_key_not_used2");
    tgApiKey_ = text("test_key_not_used3");
    isSpecLocation_ = flag("is_spec_locaiton");
    isSpecLocationProto_ = flag("is_spec_locaiton_proto");
    firstRunLocation_ = text("fr_location");
    stMode_ = static_cast<vpn::SplitTunnelingMode>(number("split_tunneling_mode"));
    stIsOn_ = flag("split_tunneling_is_on");
    splitTunnelUrls_ = list("list_split_tunnel_urls");
    splitTunnelApps_ = list("list_split_tunnel_apps");
    useTimeZoneCorrection_ = flag("time_zone");
    timeZoneCode_ = text("time_zone_code");

    qDebug() << "listSplitTunnelUrls_:" << splitTunnelUrls_;
    qDebug() << "listSplitTunnelApps_:" << splitTunnelApps_;
    qDebug() << "Settings path " << store->fileName();
    qDebug() << "apiKey_" << apiKey_;
    loadToken(*store);
}

// An earlier release kept the token in the preferences file; it leaves the
// file only once the keychain holds a token.
void Settings::loadToken(QSettings& store) {
    const bool hasOld = store.contains(kTokenKey);
    const QString old = store.value(kTokenKey).toString();
    QString kept;
    switch (readTokenItem(kept)) {
        case TokenRead::Found:
            token_ = kept;
            break;
        case TokenRead::Absent:
            token_ = old;
            if (!old.isEmpty() && !writeTokenItem(old)) {
                qWarning() << "Token not moved to the keychain; it stays where it was";
                return;
            }
            break;
        case TokenRead::Failed:
            token_ = old;
            return;
    }
    if (hasOld) {
        store.remove(kTokenKey);
        store.sync();
    }
}

void Settings::save() {
    qDebug() << "Save: apikey" << apiKey_;
    const auto store = openStore();
    const auto put = [&](const char* key, const QVariant& value) { store->setValue(QLatin1String(key), value); };
    put("server_name", serverName_);
    put("loginned_server_name", loginnedServerName_);
    put("is_auto_connection", isAutoConnection_);
    put("is_launch_app", isLaunchApp_);
    put("last_connection_path", lastConnectionPath_);
    put("is_auto_location", static_cast<int>(autoConnectionType_));
    put("protocol_type", static_cast<int>(protocolType_));
    put("is_arab_app", isArabApp_);
    put("email", email_);
    put("is_first_run", isFirstRun_);
    put("selected_language", selectedLanguage_);
    put("is_dedicated_server", isDedicatedServer_);
    put("first_run_epoch", firstRunEpoch_);
    put("negative_feedback_epoch", negativeFeedbackEpoch_);
    put("have_positive_feedback", havePositiveFeedback_);
    put("install_ext", installExt_);
    put("launch_version", launchVersion_);
    put("zoom", static_cast<int>(zoom_));
    put("prev_ad_show_epoch", prevAdShowEpoch_);
    put("ad_showed_today", adShowedToday_);
    put("is_privacy_agree", privacyAgree_);
    put("test_key_not_used", apiKey_);
    put("popup_apps_id", noticeId_);
    put("test_key_not_used2", tgApiLastUpdated_);
    put("test_key_not_used3", tgApiKey_);
    put("is_spec_locaiton", isSpecLocation_);
    put("is_spec_locaiton_proto", isSpecLocationProto_);
    put("fr_location", firstRunLocation_);
    put("split_tunneling_mode", static_cast<int>(stMode_));
    put("split_tunneling_is_on", stIsOn_);
    put("list_split_tunnel_urls", splitTunnelUrls_);
    put("list_split_tunnel_apps", splitTunnelApps_);
    put("time_zone", useTimeZoneCorrection_);
    put("time_zone_code", timeZoneCode_);
    store->sync();
}

void Settings::setToken(const QString& token) {
    token_ = token;
    if (writeTokenItem(token)) {
        // A token an earlier release left in the file is stale now.
        const auto store = openStore();
        if (store->contains(kTokenKey)) {
            store->remove(kTokenKey);
            store->sync();
        }
    } else {
        qWarning() << "Token not kept in the keychain; it lasts until exit";
    }
    save();
}

QStringList Settings::getSplitTunnelUrls() const {
    qDebug() << ">> listSplitTunnelUrls_:" << splitTunnelUrls_.size() << "entries";
    return splitTunnelUrls_;
}

void Settings::setSplitTunnelUrls(const QStringList& urls) {
    splitTunnelUrls_ = urls;
    qDebug() << "<< listSplitTunnelUrls_:" << splitTunnelUrls_.size() << "entries";
    save();
}

QStringList Settings::getSplitTunnelApps() const {
    qDebug() << ">> listSplitTunnelApps_:" << splitTunnelApps_;
    return splitTunnelApps_;
}

void Settings::setSplitTunnelApps(const QStringList& apps) {
    splitTunnelApps_ = apps;
    qDebug() << "<< listSplitTunnelApps_:" << splitTunnelApps_;
    save();
}

bool Settings::isZoomAllowed(Zoom zoom) {
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    return isZoomAllowed(zoom, screen ? screen->size() : QSize());
}

bool Settings::isZoomAllowed(Zoom zoom, const QSize& screen) {
    const qint64 area = qint64(screen.width()) * screen.height();
    switch (zoom) {
        case Zoom::Normal:
            return true;
        case Zoom::Large:
            return area >= 800 * 600;
        case Zoom::Largest:
            return area >= 1024 * 768;
        default:
            return false;
    }
}

}  // namespace vpn

#include "gui/settings/settings_dialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMetaEnum>
#include <QPixmap>
#include <QRegularExpression>
#include <QVariant>

#include "common/global/standard_paths.h"
#include "common/utils/enum_name.h"
#include "gui/ui_message/ui_message.h"
#include "language_master.h"
#include "vpn_manager.h"

namespace {

const char kIconFallback[] = "qrc:/pics/desktop-icon.svg";

QString statusName(Launcher::AppServiceStatus status) {
    const char* key = QMetaEnum::fromType<Launcher::AppServiceStatus>().valueToKey(static_cast<int>(status));
    return key ? QString::fromLatin1(key) : QString();
}

}  // namespace

SettingsDialog::SettingsDialog(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager,
                               vpn::LanguageMaster& languageMaster, QObject* parent)
    : QObject(parent),
      serviceManager_(serviceManager),
      vpnManager_(vpnManager),
      languageMaster_(languageMaster),
      splitTunnelController_(serviceManager, nullptr),
      languages_(nullptr),
      appsModel_(nullptr),
      webModel_(nullptr),
      browseAppModel_(nullptr),
      launcher_(1000, this) {
    qDebug() << "SettingsDialog";
    qDebug() << "SettingsDialog: Filling split tunneling settings";
    connect(&launcher_, &Launcher::autostartStatusChanged, this, &SettingsDialog::onAutostartStatusChanged);
    // The stored preference starts equal to the system's login items.
    launchAppCheckbox(Launcher::isLoginItemEnabled());
    fillLanguages();
    fillAppsModel();
    fillWebModel();
    qDebug() << "fillBrowseAppModel";
}

// Login item, reconnection, language

bool SettingsDialog::launchAppCheckbox(bool checked) {
    qDebug() << "launchAppCheckbox";
    const Launcher::AppServiceStatus status = launcher_.setLoginItemEnabled(checked);
    qDebug() << "onAutoStartChanged:" << statusName(status);
    bool state = false;
    switch (status) {
        case Launcher::AppServiceStatus::AlreadyRegistered:
        case Launcher::AppServiceStatus::EnableSuccess:
            state = true;
            break;
        case Launcher::AppServiceStatus::NotRegistered:
        case Launcher::AppServiceStatus::DisableSuccess:
            break;
        case Launcher::AppServiceStatus::NotFound:
            qCritical() << "Not found app is autostart.";
            break;
        case Launcher::AppServiceStatus::AccessError:
            qCritical() << "Error get access system.";
            break;
        case Launcher::AppServiceStatus::UnknownError:
        default:
            return false;
    }
    vpnManager_.settings().setLaunchApp(state);
    emit autostartStatusChanged(state);
    return state;
}

void SettingsDialog::onAutostartStatusChanged(bool isChecked) {
    qWarning() << "onAutostartStatusChanged:" << (isChecked ? "true" : "false");
    launchAppCheckbox(isChecked);
}

void SettingsDialog::setConnectionOnStart(bool checked) {
    qDebug() << "setConnectionOnStart";
    vpnManager_.settings().setAutoConnection(checked);
}

bool SettingsDialog::isConnectionOnStart() {
    return vpnManager_.settings().isAutoConnection();
}

void SettingsDialog::fillLanguages() {
    qDebug() << "fillLanguages";
    QStringList names;
    for (const vpn::LanguageInfo& info : languageMaster_.getLanguageInfos()) names << info.displayName;
    languages_.setStringList(names);
    currentLanguageIndex_ = languageMaster_.getLanguageIndexByName(vpnManager_.settings().getSelectedLanguage());
    emit languagesModelChanged();
    emit currentLanguageIndexChanged();
}

void SettingsDialog::languageSelected(int index) {
    qDebug() << "languageSelected";
    if (!languageMaster_.changeLanguageByIndex(index)) return;
    currentLanguageIndex_ = index;
    emit currentLanguageIndexChanged();
}

int SettingsDialog::getLanguageSelected() {
    qDebug() << "getLanguageSelected";
    const QString name = vpnManager_.settings().getSelectedLanguage();
    qDebug() << "selectedLanguage" << name;
    const int index = languageMaster_.getLanguageIndexByName(name);
    const vpn::LanguageInfo info = languageMaster_.getLanguageInfoByIndex(index);
    qDebug() << "languageInfo.name" << info.name << "languageInfo.locale" << info.locale;
    return index;
}

void SettingsDialog::fillUpSettings(QObject* launch, QObject* runOnStart, QObject* connectionOnStart) {
    qDebug() << "fillUpSettings";
    if (!launch || !runOnStart || !connectionOnStart) {
        qWarning() << "One or more UI elements are nullptr.";
        return;
    }
    for (QObject* o : {launch, runOnStart, connectionOnStart}) {
        if (!o->property("checked").isValid()) {
            qWarning() << "One or more UI elements do not have 'checked' property.";
            return;
        }
    }
    vpn::ISettings& settings = vpnManager_.settings();
    launch->setProperty("checked", settings.isLaunchApp());
    const bool reconnect = settings.isAutoConnection();
    connectionOnStart->setProperty("checked", reconnect);
    runOnStart->setProperty("checked", !reconnect);
}

void SettingsDialog::fillBrowseAppModel() {
    qDebug() << "fillBrowseAppModel";
}

// Split tunnelling

void SettingsDialog::warn(const char* key) const {
    UIMessage::warningInfo(QStringLiteral("Kestrava"), QObject::tr(key));
}

bool SettingsDialog::getActiveSplitTunnel() {
    return vpnManager_.settings().getStIsOn() && splitTunnelController_.isStEnabled();
}

int SettingsDialog::tryIsActiveSplitTunnel(bool isChecked) {
    qDebug() << "tryIsActiveSplitTunnel" << (isChecked ? "true" : "false");
    if (vpnManager_.isConnected()) {
        qDebug() << "Есть активное подключение.";
        warn("label.disconnect_before_change_setting");
        return 2;
    }
    const bool enabled = splitTunnelController_.isStEnabled();
    qDebug() << "Info: isStEnabled:" << enabled;
    if (!isChecked) {
        vpnManager_.settings().setStIsOn(false);
        return 0;
    }
    vpnManager_.settings().setStIsOn(enabled);
    if (enabled) return 1;
    warn("label.split_tunneling_error");
    return 0;
}

bool SettingsDialog::isConnected() {
    const bool connected = vpnManager_.isConnected();
    if (connected) warn("label.disconnect_before_change_setting");
    return connected;
}

bool SettingsDialog::getSPIncludeOrExcludeChanged() {
    return vpnManager_.settings().getStMode() == vpn::SplitTunnelingMode::Inclusive;
}

void SettingsDialog::setIncludeOrExcludeChanged(bool isChecked) {
    if (vpnManager_.isConnected()) {
        warn("label.disconnect_before_change_setting");
        return;
    }
    vpnManager_.settings().setStMode(isChecked ? vpn::SplitTunnelingMode::Inclusive
                                               : vpn::SplitTunnelingMode::Exclusive);
}

void SettingsDialog::addWeb(QUrl fileUrl) {
    const QString text = fileUrl.toString().trimmed();
    if (text.isEmpty()) {
        qDebug() << "Error: Empty string";
        return;
    }
    QString domain = fileUrl.host(QUrl::FullyDecoded);
    if (domain.isEmpty()) {
        const QUrl parsed(QStringLiteral("https://") + fileUrl.toString());
        qDebug() << "parsedUrl:" << parsed;
        domain = parsed.host(QUrl::FullyDecoded);
    }
    if (domain.startsWith(QLatin1String("www."))) domain.remove(0, 4);
    if (domain.isEmpty()) {
        qDebug() << "Error: Incorrect domain format";
        warn("label.incorrect_domain_format");
        return;
    }
    static const QRegularExpression valid(QStringLiteral("^([a-zA-Z0-9\\-]+\\.)+[a-zA-Z]{2,}$"));
    if (!valid.match(domain).hasMatch()) {
        qDebug() << "Error 2: Invalid domain format";
        warn("label.incorrect_domain_format");
        return;
    }
    if (webModel_.findItem(domain)) {
        warn("label.the_domain_was_added_earlier");
        return;
    }
    vpn::ISettings& settings = vpnManager_.settings();
    QStringList urls = settings.getSplitTunnelUrls();
    urls << domain;
    settings.setSplitTunnelUrls(urls);
    webModel_.addApp({domain, QString(), QString()});
    saveWebSplitTunneling();
}

void SettingsDialog::saveWebSplitTunneling() {
    qDebug() << "saveWebSplitTunneling";
    qDebug() << "onSaveWebSplitTunneling";
    QStringList urls;
    for (const AppItem& item : webModel_.getApps()) {
        qDebug() << "item.name:" << item.display;
        urls << item.display;
    }
    vpnManager_.settings().setSplitTunnelUrls(urls);
}

void SettingsDialog::removeWebFromList(int index) {
    qDebug() << "removeWebFromList" << index;
    qDebug() << "onRemoveAppFromList" << index;
    if (index < 0) qWarning() << "Incorrect index";
    const QString domain = webModel_.getItem(index).display;
    vpn::ISettings& settings = vpnManager_.settings();
    QStringList urls = settings.getSplitTunnelUrls();
    for (auto it = urls.begin(); it != urls.end();) {
        if (*it == domain) {
            qDebug() << "onRemoveAppFromList it:" << *it;
            it = urls.erase(it);
        } else {
            ++it;
        }
    }
    settings.setSplitTunnelUrls(urls);
    webModel_.removeApp(index);
    saveWebSplitTunneling();
}

void SettingsDialog::addApp(QUrl fileUrl) {
    const QFileInfo file(fileUrl.toLocalFile());
    if (!file.exists()) {
        qWarning() << "File is not exists";
        return;
    }
    if (!file.isExecutable()) {
        qWarning() << "File is not executable";
        return;
    }
    if (file.absoluteFilePath() == QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath()) {
        qWarning() << "File is app itself";
        return;
    }
    qDebug() << "Add file to model" << file.fileName();
    appsModel_.addApp({file.fileName(), file.absolutePath(), extractIconPath(file.absoluteFilePath())});
    saveAppSplitTunneling();
}

void SettingsDialog::saveAppSplitTunneling() {
    QStringList paths;
    for (const AppItem& item : appsModel_.getApps()) {
        const QString path = QStringLiteral("%1/%2").arg(item.path, item.display);
        if (QFileInfo::exists(path))
            paths << path;
        else
            qDebug() << "SettingsDialog: Skipped non-existent app path:" << path;
    }
    qDebug() << "SettingsDialog: Valid app paths to save:" << paths;
    vpnManager_.settings().setSplitTunnelApps(paths);
}

void SettingsDialog::removeAppFromList(int index) {
    qDebug() << "removeAppFromList" << index;
    qDebug() << "onRemoveAppFromList" << index;
    if (index < 0) qWarning() << "Incorrect index";
    appsModel_.removeApp(index);
    saveAppSplitTunneling();
}

void SettingsDialog::fillAppsModel() {
    appsModel_.clear();
    for (const QString& path : vpnManager_.settings().getSplitTunnelApps()) {
        const QFileInfo file(path);
        if (!file.exists()) {
            qDebug() << "ERROR Adding to model, file App is no exist:" << path;
            continue;
        }
        appsModel_.addApp({file.fileName(), file.absolutePath(), extractIconPath(path)});
    }
}

void SettingsDialog::fillWebModel() {
    webModel_.clear();
    for (const QString& domain : vpnManager_.settings().getSplitTunnelUrls()) {
        qDebug() << "Add site to model" << domain;
        webModel_.addApp({domain, QString(), QString()});
    }
}

QString SettingsDialog::iconFolder() {
    return global::StandardPaths::userTempLocation() + QStringLiteral("/app_icons");
}

QString SettingsDialog::extractIconPath(const QString& path) const {
    const QString fallback = QString::fromLatin1(kIconFallback);
    if (path.isEmpty() || !QFileInfo::exists(path)) return fallback;
    const QFileInfo file(path);
    const QIcon icon = QFileIconProvider().icon(file);
    if (icon.isNull()) return fallback;
    const QPixmap pixmap = icon.pixmap(64, 64, QIcon::Normal, QIcon::Off);
    const QString folder = iconFolder();
    QDir().mkpath(folder);
    const QString saved = folder + QLatin1Char('/') + file.baseName() + QStringLiteral(".png");
    if (pixmap.isNull() || !pixmap.save(saved, "PNG")) return fallback;
    return QStringLiteral("file:///") + QString(saved).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void SettingsDialog::onAddApplications() {
    qDebug() << "Checked apps:";
    QList<AppItem> items;
    for (const ApplicationInfo& info : browseAppModel_.getCheckedApps()) {
        qDebug() << " -" << info.name;
        items << AppItem{info.name, info.path, info.image};
    }
    updateAppModel(items);
}

// Rows and stored entries are compared by full path (folder and file name).
void SettingsDialog::updateAppModel(const QList<AppItem>& items) {
    qDebug() << "updateAppModel";
    const QStringList stored = vpnManager_.settings().getSplitTunnelApps();
    for (const QString& entry : stored) {
        const QList<AppItem> rows = appsModel_.getApps();
        for (int i = 0; i < rows.size(); ++i) {
            if (SplitTunelingModel::fullPath(rows[i]) == entry) {
                appsModel_.removeApp(i);
                break;
            }
        }
    }
    QStringList remaining;
    for (const AppItem& row : appsModel_.getApps()) remaining << SplitTunelingModel::fullPath(row);
    for (const AppItem& item : items)
        if (!remaining.contains(SplitTunelingModel::fullPath(item))) appsModel_.addApp(item);
    saveAppSplitTunneling();
}

QStringList SettingsDialog::getAppPaths() const {
    return vpnManager_.settings().getSplitTunnelApps();
}

QStringList SettingsDialog::getWebPaths() const {
    return vpnManager_.settings().getSplitTunnelUrls();
}

// Hand-over around a connection

void SettingsDialog::sendSettings(protocol::VpnProtocolType protocol) {
    qDebug() << "sendSettings";
    vpn::ISettings& settings = vpnManager_.settings();
    if (!settings.getStIsOn()) return;
    const vpn::SplitTunnelingMode mode = settings.getStMode();
    const QStringList list = settings.getSplitTunnelUrls();
    const QString serverIp;
    qDebug() << "splitTunnelingMode" << (mode == vpn::SplitTunnelingMode::Inclusive ? "Include" : "Exclude");
    qDebug() << "list:" << list.size() << "entries";
    qDebug() << "protocolType:" << QString::fromStdString(std::string(enum_name::name(protocol)));
    qDebug() << "urlHost:" << serverIp;
    splitTunnelController_.setSettings(mode, protocol, list, serverIp);
}

bool SettingsDialog::startSP() {
    qDebug() << "startSP";
    if (!vpnManager_.settings().getStIsOn()) return false;
    return splitTunnelController_.start();
}

bool SettingsDialog::stopSP() {
    qDebug() << "stopSP";
    return splitTunnelController_.stop();
}

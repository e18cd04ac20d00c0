#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QStringListModel>
#include <QUrl>

#include "common/global/shared_types.h"
#include "gui/settings/settings_split_tunnel_controller.h"
#include "gui/view/split_browse_app_model.h"
#include "gui/view/split_tuneling_model.h"
#include "launcher/launcher.h"

namespace vpn {
class ServiceManager;
class VpnManager;
class LanguageMaster;
}  // namespace vpn

// The settings page's back-end (published to QML as cppSettingsDialog): the
// login item, reconnection at start, the language, and the split-tunnel lists
// with their hand-over to the split-tunnel manager around each connection.
class SettingsDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* languagesModel READ languagesModel NOTIFY languagesModelChanged)
    Q_PROPERTY(int currentLanguageIndex READ currentLanguageIndex NOTIFY currentLanguageIndexChanged)
    Q_PROPERTY(QAbstractListModel* appsModel READ appsModel NOTIFY appsModelChanged)
    Q_PROPERTY(QAbstractListModel* webModel READ webModel NOTIFY webModelChanged)
    Q_PROPERTY(QAbstractListModel* browseAppModel READ browseAppModel NOTIFY browseAppModelChanged)
public:
    SettingsDialog(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager,
                   vpn::LanguageMaster& languageMaster, QObject* parent = nullptr);

    QAbstractListModel* languagesModel() { return &languages_; }
    int currentLanguageIndex() const { return currentLanguageIndex_; }
    QAbstractListModel* appsModel() { return &appsModel_; }
    QAbstractListModel* webModel() { return &webModel_; }
    QAbstractListModel* browseAppModel() { return &browseAppModel_; }

    // Before a connect: hands the mode and the stored web sites to the
    // split-tunnel manager while split tunnelling is on.
    void sendSettings(protocol::VpnProtocolType protocol);
    bool startSP();
    bool stopSP();

    QStringList getAppPaths() const;
    QStringList getWebPaths() const;
    void fillBrowseAppModel();

signals:
    void showBrowseApp();
    void fillUpLanguagesComboBox(QStringListModel& languages, int currentIndex);
    void languagesModelChanged();
    void currentLanguageIndexChanged();
    void appsModelChanged();
    void webModelChanged();
    void browseAppModelChanged();
    void autostartStatusChanged(bool isChecked);

public slots:
    void fillLanguages();
    void onAutostartStatusChanged(bool isChecked);

public:
    Q_INVOKABLE bool launchAppCheckbox(bool checked);
    Q_INVOKABLE void setConnectionOnStart(bool checked);
    Q_INVOKABLE bool isConnectionOnStart();
    Q_INVOKABLE void languageSelected(int index);
    Q_INVOKABLE int getLanguageSelected();
    Q_INVOKABLE void fillUpSettings(QObject* launchAppCheckbox, QObject* runOnStartRadioButton,
                                    QObject* connectionOnStartRadioButton);
    Q_INVOKABLE bool getActiveSplitTunnel();
    Q_INVOKABLE int tryIsActiveSplitTunnel(bool isChecked);
    Q_INVOKABLE bool isConnected();
    Q_INVOKABLE bool getSPIncludeOrExcludeChanged();
    Q_INVOKABLE void setIncludeOrExcludeChanged(bool isChecked);
    Q_INVOKABLE void addApp(QUrl fileUrl);
    Q_INVOKABLE void addWeb(QUrl fileUrl);
    Q_INVOKABLE void removeAppFromList(int index);
    Q_INVOKABLE void removeWebFromList(int index);
    Q_INVOKABLE void onAddApplications();

    // Where application icons are written: a folder of the user's private
    // temporary location, never a machine-wide one.
    static QString iconFolder();

private:
    void fillAppsModel();
    void fillWebModel();
    void saveAppSplitTunneling();
    void saveWebSplitTunneling();
    void updateAppModel(const QList<AppItem>& items);
    QString extractIconPath(const QString& path) const;
    void warn(const char* key) const;

    vpn::ServiceManager& serviceManager_;
    vpn::VpnManager& vpnManager_;
    vpn::LanguageMaster& languageMaster_;
    SettingsSplitTunnelController splitTunnelController_;
    QStringListModel languages_;
    int currentLanguageIndex_ = 0;
    SplitTunelingModel appsModel_;
    SplitTunelingModel webModel_;
    SplitBrowseAppModel browseAppModel_;
    Launcher launcher_;
};

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "common/global/shared_types.h"
#include "common/handler/notify/i_system_event_notifier.h"
#include "config_checker.h"
#include "language_master.h"
#include "connection_manager/connection_records.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/splash_screen_model.h"
#include "gui/settings/settings_dialog.h"
#include "gui/support/support_dialog.h"
#include "gui/update/force_update_checker.h"
#include "gui/update/new_version_dialog.h"
#include "gui/view/vpn_files_model.h"
#include "server_api.h"
#include "service_manager/service_manager.h"
#include "vpn_manager.h"

class QQmlApplicationEngine;
class QQuickWindow;
class QThread;

namespace vpn {

class ISettings;

// The client's hub: owns the long-lived objects of the application, publishes
// them to QML and drives connections from the user's choice to the engine and
// back to the profile list and the tray. GUI thread only.
class AppLogic : public QObject {
    Q_OBJECT
public:
    AppLogic(QQmlApplicationEngine* engine, QObject* parent);
    ~AppLogic() override;

    // Connection flow. startProgram's work begins after the window's first
    // frame (at once without a window) and goes on when the start-up loop's
    // first helper check, made off the GUI thread, comes back.
    void startProgram();
    bool isInstallService();
    bool installService();
    bool waitForHelperLink();
    void doLastConnection();
    void updateConnectionState(VpnServerNodeItem* item, ConnectionState state);
    void showTrayState(const StatusRole& role);
    bool isInstallTapAdapter();

    // Profiles.
    bool isUpdateModel();  // true = failure
    void updateModel();
    void setLastConnectionPath(const QString& path);
    bool checkUpdateDlg();

    // The profile being connected or connected; null once its row is gone.
    VpnServerNodeItem* currentItem() const { return currentItem_; }
    VPNFilesModel& filesModel() { return filesModel_; }
    ConfigChecker& configChecker() { return configChecker_; }
    VpnManager& vpnManager() { return vpnManager_; }
    ServiceManager& serviceManager() { return serviceManager_; }
    ServerApi& serverApi() { return serverApi_; }
    NewVersionDialog& newVersionDialog() { return newVersionDialog_; }
    ForceUpdateChecker& forceUpdateChecker() { return forceUpdateChecker_; }
    QQuickWindow* mainWindow() const { return mainWindow_; }
    MainWindow& mainWindowBackEnd() { return mainWindowBackEnd_; }
    SplashScreenModel& splashScreenModel() { return splashScreenModel_; }
    SupportDialog& supportDialog() { return supportDialog_; }
    LanguageMaster& languageMaster() { return languageMaster_; }
    SettingsDialog& settingsDialog() { return settingsDialog_; }

signals:
    void showSplashScreen();
    void hideSplashScreen();
    void exitFromProgram();
    void showUpdate(bool);
    void setTrayState(QString trayState);
    void checkUpdate();
    // The main window's first frame is on the screen.
    void firstFrameDrawn();

public slots:
    void onConnectionConnecting(protocol::VpnProtocolType protocol);
    void onConnectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                               QList<ClientCommunication::ProtocolResult> failedProtocols, bool isMultiProtocolMode);
    void onConnectionDisconnected(protocol::VpnProtocolType protocol);
    void onConnectionDisconnecting(protocol::VpnProtocolType protocol);
    void onConnectionReconnecting(protocol::VpnProtocolType protocol);
    void onConnectionError(QList<ClientCommunication::ProtocolResult> errorProtocols, bool isMultiProtocolMode);
    void onConnectionCrash(protocol::VpnProtocolType protocol, vpn::ErrorEnums error);
    void onConnectionSleeping();
    void onServicesError(vpn::ServiceError error);
    void onNetworkStateChanged(vpn::NetworkState state);
    void onInitHelperFinished(vpn::HelperState state);
    void onFailedConnectToHelper();
    void onKill();
    void goToUpdate();
    // why: what ended the attempt; the failure box says so where a person can act on it.
    void onUpdateStatusConnection(vpn::ConnectionState state, protocol::VpnProtocolType protocol,
                                  const vpn::ErrorEnums& why = vpn::ErrorEnums());
    void onHandlerSigterm(int code, QString message, ISystemEventNotifier::OSPlatform platform);

public:
    Q_INVOKABLE bool setLocationTextFromSSconf(QString link, QObject* importLineEdit);
    Q_INVOKABLE void readCredentials(QString filePath, QObject* usernameField, QObject* passwordField);
    // Whether the clipboard's text may be pasted into a credential field; a
    // text the credentials cannot carry gets the box that Save's refusal gives.
    Q_INVOKABLE bool takesPastedCredential();
    Q_INVOKABLE bool copyConfigFile(QUrl fileUrl, QString fileName, QString userName = QString(),
                                    QString password = QString());
    Q_INVOKABLE bool saveAccessKey(QString link, QString fileName);
    Q_INVOKABLE bool removeFile(QString fileName);
    Q_INVOKABLE bool renameFile(QString oldFileName, QString newFileName, QString userName = QString(),
                                QString password = QString());
    Q_INVOKABLE void connectToVpn(QString fileName);
    Q_INVOKABLE void disconnectToVpn(bool cleanServerInformation = true);
    Q_INVOKABLE void reconnectToVpn();
    Q_INVOKABLE bool isEmpty();
    Q_INVOKABLE void exitProgram();
    Q_INVOKABLE void onShowSplashScreen();
    Q_INVOKABLE void onHideSplashScreen();
    Q_INVOKABLE void showTray(bool visible);
    Q_INVOKABLE bool isAuthUserPass(QUrl fileUrl);
    Q_INVOKABLE void timeZoneLink();
    // The window's screens are built (after its first frame): the program starts.
    Q_INVOKABLE void onPagesReady();
#ifdef KESTRAVA_TEST_HOOKS
    // How long a connect waits for the helper's link to come up.
    void setHelperLinkWait_test(int ms) {
        helperLinkWaitMs_ = ms;
    }
#endif

private:
    // The row's profile to connect, its credentials file written where some
    // are stored and named only then.
    VpnServerInformation withCredentials(VpnServerNodeItem* item);
    void onObjectCreated();
    void onFrameSwapped();
    void beginStart();
    void onStartChecked(bool passed);
    void onStartAnswers(const LastVersionGettingResult& version, bool online);
    // The last profile's connection at start, once the network answered.
    void reconnectLast();
    // The warning box of an import that was not accepted; true = failure.
    bool importOutcome(const ResultConfig& result);
    void linkRefused(const ResultConfig& result);
    void warn(const char* key);
    void raiseMainWindow();
    // Update handlers.
    void onForceUpdates();
    void onUpdateError(NewVersionDialog::Version version, bool isRunning, NewVersionDialog::Refusal cause);
    void onUpdateFinished(NewVersionDialog::Actions action, bool isRunning);
    void disconnectWhenActive();

    QPointer<VpnServerNodeItem> currentItem_;
    QStringList nameFilters_;
    ServiceManager serviceManager_;
    ISettings* settings_;
    ServerApi serverApi_;
    VpnManager vpnManager_;
    SplashScreenModel splashScreenModel_;
    VPNFilesModel filesModel_;
    ConfigChecker configChecker_;
    LanguageMaster languageMaster_;
    MainWindow mainWindowBackEnd_;
    NewVersionDialog newVersionDialog_;
    ForceUpdateChecker forceUpdateChecker_;
    SettingsDialog settingsDialog_;
    SupportDialog supportDialog_;
    QQmlApplicationEngine* engine_;
    QQuickWindow* mainWindow_ = nullptr;
    QString applicationName_;
    QString buildYear_;
    QString applicationVersion_;
    QString countryName_;
    bool isSplitTunnel_ = false;
    bool isStore_ = false;
    bool isLite_ = false;
    bool isOsWindows_ = false;
    bool shouldShowShadow_ = false;
    int helperLinkWaitMs_ = 30000;
    bool isDebug_ = false;
    bool cleanServerInformation_ = true;
    bool framed_ = false;       // the first frame is drawn
    bool wasActive_ = false;    // the current attempt reached Active
    bool pagesReady_ = false;   // the window's screens are built
    bool startWanted_ = false;  // startProgram was called
    bool startBegun_ = false;
    bool startChecked_ = false;        // the start's helper check came back
    QThread* startNetwork_ = nullptr;  // the start's requests, while they run
};

// The absolute paths of a folder's files; empty when it cannot be read.
QStringList getFilesInDirectory(const QString& folder);

}  // namespace vpn

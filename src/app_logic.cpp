#include "app_logic.h"

#include <unistd.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app_build_settings.h"
#include "build_constants.h"
#include "common/global/application_paths.h"
#include "common/utils/enum_name.h"
#include "common/utils/utils.h"
#include "gui/ui_message/ui_message.h"
#include "helper/helper_checks_pause.h"
#include "application/client_core_application.h"
#include "kestrava_application.h"
#include "openvpn_profile.h"
#include "settings.h"
#include "time_zone_helper.h"

namespace vpn {

namespace {

const char* boolText(bool on) {
    return on ? "true" : "false";
}

template <typename E>
QString nameOf(E value) {
    const std::string_view n = enum_name::name(value);
    return QString::fromUtf8(n.data(), static_cast<int>(n.size()));
}

QString appName() {
    return QStringLiteral("Kestrava");
}

QString stateName(NetworkState state) {
    switch (state) {
        case NetworkState::NoNetwork:
            return QStringLiteral("NoNetwork");
        case NetworkState::NetworkNoInternet:
            return QStringLiteral("NetworkNoInternet");
        case NetworkState::NetworkWithInternet:
            return QStringLiteral("NetworkWithInternet");
    }
    return {};
}

QString trayText(StatusRole role) {
    switch (role) {
        case Activating:
            return QStringLiteral("IN_CONNECTING");
        case Active:
            return QStringLiteral("IN_CONNECTED");
        case NotActive:
            return QStringLiteral("IN_DISCONNECTED");
        case IsNotActive:
            return QStringLiteral("IN_DISCONNECTING");
    }
    return {};
}

// The box of an update that was stopped: its cause.
QString updateRefusalText(NewVersionDialog::Refusal cause) {
    switch (cause) {
        case NewVersionDialog::Compressed:
            return QObject::tr("warning.update.compressed");
        case NewVersionDialog::TooLarge:
            return QObject::tr("warning.update.too_large").arg(NewVersionDialog::kMaxImageBytes >> 30);
        case NewVersionDialog::Redirected:
            return QObject::tr("warning.update.redirected");
        case NewVersionDialog::UntrustedServer:
            return QObject::tr("warning.update.untrusted_server");
        case NewVersionDialog::ImageRefused:
            return QObject::tr("warning.update.image_refused");
        case NewVersionDialog::DownloadFailed:
            break;
    }
    return QObject::tr("warning.update.download_failed");
}

// The daemon's reason as the failure box shows it: one line of plain
// characters, no longer than a box holds. Line breaks, other control
// characters and direction overrides become spaces; markup stays literal,
// as the box shows plain text.
QString shownReason(const QString& reason) {
    constexpr int kMaxShown = 300;
    QString line;
    for (const QChar c : reason) {
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format) {
            if (!line.isEmpty() && !line.endsWith(QLatin1Char(' '))) line += QLatin1Char(' ');
            continue;
        }
        line += c;
        if (line.size() > kMaxShown) break;
    }
    line = line.trimmed();
    if (line.size() <= kMaxShown) return line;
    int cut = kMaxShown;
    if (line.at(cut - 1).isHighSurrogate()) --cut;
    return line.left(cut) + QChar(0x2026);
}

template <typename E>
bool isError(const ErrorEnums& error, E value) {
    return error.type() && *error.type() == typeid(E) && error.code() == static_cast<int32_t>(value);
}

bool isOpenVpnError(const ErrorEnums& error, vpn::protocols::OpenVPNError value) {
    return isError(error, value);
}

// The tunnel's own end on this computer: openvpn (or another tool) ended or
// the link to the VPN service went, not the server.
bool stoppedHere(const ErrorEnums& error) {
    return isOpenVpnError(error, vpn::protocols::OpenVPNError::SOCKET_OPENVPN_ERROR) ||
           isError(error, vpn::Process::PROCESS_CRASH) || isError(error, vpn::Service::PROCESS_CRASH) ||
           isError(error, vpn::Service::CANNOT_CONNECT_TO_SERVICE_PIPE);
}

// Whether the daemon refused the profile for one of its lines, as its
// profile check words it: a directive or block named as not allowed, or one
// openvpn itself refuses on this system.
bool refusesALine(const ErrorEnums& error) {
    static const QRegularExpression line(
        QStringLiteral("^OpenVPN profile refused: (openvpn refuses directive \"|(directive \".*\"|<.*>) "
                       "(is not allowed|covers \"))"));
    return isOpenVpnError(error, vpn::protocols::OpenVPNError::HELPER_REFUSED_START) &&
           line.match(QString::fromStdString(error.detail())).hasMatch();
}

// One server line of the engine's ("OUTCOME<TAB>NAME<TAB>PROTO[<TAB>REASON]")
// as the box names it; names come from the profile and are shown as plain, short text.
QString shownServer(const QStringList& f) {
    constexpr int kMaxName = 80;
    QString name = shownReason(f.value(1));
    if (name.size() > kMaxName) name = name.left(kMaxName - 1) + QChar(0x2026);
    return QStringLiteral("%1 (%2)").arg(name, shownReason(f.value(2)).left(3));
}

// Each server the engine tried and what came of it, a line each.
QString triedServers(const QString& detail) {
    constexpr int kMaxServers = 8;
    const QStringList lines = detail.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList shown;
    for (const QString& line : lines.mid(0, kMaxServers)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        const QString server = shownServer(f);
        const QString outcome = f.value(0);
        if (outcome == QLatin1String("refused")) {
            shown << QObject::tr("label.msg.server_refused").arg(server);
        } else if (outcome == QLatin1String("unresolved")) {
            shown << QObject::tr("label.msg.server_unresolved").arg(server);
        } else if (outcome == QLatin1String("unreachable")) {
            shown << QObject::tr("label.msg.server_unreachable").arg(server);
        } else if (outcome == QLatin1String("tls")) {
            shown << QObject::tr("label.msg.server_tls_failed").arg(server);
        } else if (outcome == QLatin1String("pushed")) {
            shown << QObject::tr("label.msg.server_pushed_refused").arg(server);
        } else if (outcome == QLatin1String("unreadable")) {
            shown << QObject::tr("label.msg.server_unreadable").arg(server);
        } else if (outcome == QLatin1String("nosettings")) {
            shown << QObject::tr("label.msg.server_no_settings").arg(server);
        } else if (outcome == QLatin1String("ended")) {
            shown << QObject::tr("label.msg.server_try_ended").arg(server, shownReason(f.value(3)));
        } else {
            shown << QObject::tr("label.msg.server_silent").arg(server);
        }
    }
    if (lines.size() > kMaxServers) shown << QObject::tr("label.msg.servers_more").arg(lines.size() - kMaxServers);
    return shown.join(QStringLiteral("; "));
}

// The failure box's lines that say why, or nothing where it is not known.
QString failureReason(const ErrorEnums& error) {
    using E = vpn::protocols::OpenVPNError;
    const QString detail = QString::fromStdString(error.detail());
    if (isOpenVpnError(error, E::NO_SERVER_ANSWERED))
        return QObject::tr("label.msg.no_server_answered").arg(triedServers(detail));
    if (isOpenVpnError(error, E::AUTH_ERROR)) return QObject::tr("label.msg.auth_refused");
    if (isOpenVpnError(error, E::PRIVATE_KEY_PASSPHRASE)) return QObject::tr("label.msg.key_passphrase");
    if (isOpenVpnError(error, E::STATIC_CHALLENGE)) return QObject::tr("label.msg.one_time_code");
    // A lone server, or the one openvpn was on: the engine names it, with
    // openvpn's or the server's words where they say why.
    const QStringList server = detail.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
    const bool named = server.size() >= 3;
    if (isOpenVpnError(error, E::TLS_HANDSHAKE_FAILED))
        return named ? QObject::tr("label.msg.lone_tls_failed").arg(shownServer(server))
                     : QObject::tr("label.msg.tls_failed");
    if (isOpenVpnError(error, E::NETWORK_UNREACHABLE) && named)
        return QObject::tr("label.msg.lone_unreachable").arg(shownServer(server));
    if (isOpenVpnError(error, E::ROUTE) && named && server.value(0) == QLatin1String("profile")) {
        // The profile's own route line: the fix is in the profile, not on the server.
        return QObject::tr("label.msg.profile_route_not_added")
            .arg(shownReason(server.value(4)), shownReason(server.value(3)));
    }
    if (isOpenVpnError(error, E::ROUTE) && named) {
        const QString route = shownReason(server.value(3));
        return route.isEmpty() ? QObject::tr("label.msg.route_not_added_unnamed").arg(shownServer(server))
                               : QObject::tr("label.msg.route_not_added").arg(shownServer(server), route);
    }
    // The server's own words stay as it wrote them, after the box's own.
    if (isOpenVpnError(error, E::SERVER_REFUSED) && named) {
        if (server.value(3).isEmpty()) return QObject::tr("label.msg.refused_by_server").arg(shownServer(server));
        return QObject::tr("label.msg.refused_by_server_why").arg(shownServer(server)) + '\n' +
               QObject::tr("label.msg.server_said").arg(shownReason(server.value(3)));
    }
    if (isOpenVpnError(error, E::TRY_ENDED) && named) {
        const QString outcome = server.value(0);
        if (outcome == QLatin1String("unreadable"))
            return QObject::tr("label.msg.lone_unreadable").arg(shownServer(server));
        if (outcome == QLatin1String("nosettings"))
            return QObject::tr("label.msg.lone_no_settings").arg(shownServer(server));
        return QObject::tr("label.msg.lone_try_ended").arg(shownServer(server), shownReason(server.value(3)));
    }
    if (isOpenVpnError(error, E::SERVER_CLOSED) && named)
        return QObject::tr("label.msg.server_closed").arg(shownServer(server));
    if (stoppedHere(error)) return QObject::tr("label.msg.stopped_here");
    if (isOpenVpnError(error, E::PROTOCOL) && named) {
        const char* meaning = server.value(0) == QLatin1String("compression") ? "label.msg.compression_differs"
                                                                              : "label.msg.data_unreadable";
        QString reason = QObject::tr(meaning).arg(shownServer(server));
        if (!server.value(3).isEmpty())
            reason += '\n' + QObject::tr("label.msg.openvpn_said").arg(shownReason(server.value(3)));
        return reason;
    }
    if (isOpenVpnError(error, E::PUSHED_OPTIONS_REFUSED)) {
        QString reason = QObject::tr("label.msg.pushed_refused").arg(shownServer(server));
        // openvpn's words stay in English, after the box's own.
        if (!server.value(3).isEmpty())
            reason += '\n' + QObject::tr("label.msg.openvpn_said").arg(shownReason(server.value(3)));
        return reason;
    }
    if (detail.isEmpty()) return {};
    // Every profile's up and down step is the DNS script: openvpn ends when it
    // fails, and its own line names neither DNS nor what to do.
    if (isOpenVpnError(error, E::OPENVPN_ENDED) &&
        detail.contains(QLatin1String("Failed running command (--up/--down)")))
        return QObject::tr("label.msg.dns_step_failed");
    if (isOpenVpnError(error, E::OPENVPN_ENDED)) return QObject::tr("label.msg.openvpn_ended").arg(shownReason(detail));
    QString reason = QObject::tr("label.msg.helper_refused").arg(shownReason(detail));
    // The reason is the daemon's, in English: what to do next is said in the box's language.
    if (refusesALine(error)) reason += '\n' + QObject::tr("label.msg.refused_line");
    return reason;
}

// "ssconf://..." keys are fetched over HTTPS.
QString rewriteSsconf(QString link) {
    if (link.startsWith(QLatin1String("ssconf"))) link.replace(QLatin1String("ssconf"), QLatin1String("https"));
    return link;
}

}  // namespace

AppLogic::AppLogic(QQmlApplicationEngine* engine, QObject* parent)
    : QObject(parent),
      nameFilters_{QStringLiteral("*.%1").arg(protocolTypeName(protocol::VpnProtocolType::OpenVpnTcp)),
                   QStringLiteral("*.%1").arg(protocolTypeName(protocol::VpnProtocolType::OpenVpnUdp)),
                   QStringLiteral("*.%1").arg(protocolTypeName(protocol::VpnProtocolType::XRay)),
                   QStringLiteral("*.%1").arg(QStringLiteral("OpenVpn")), QStringLiteral("*.ovpn")},
      serviceManager_(this),
      settings_(&Settings::getInstance()),
      serverApi_(*settings_, false),
      vpnManager_(serviceManager_, serverApi_, *settings_),
      configChecker_(vpnManager_),
      languageMaster_(vpnManager_.settings()),
      mainWindowBackEnd_(serviceManager_, vpnManager_),
      newVersionDialog_(vpnManager_),
      forceUpdateChecker_(newVersionDialog_),
      settingsDialog_(serviceManager_, vpnManager_, languageMaster_),
      supportDialog_(vpnManager_),
      engine_(engine),
      applicationName_(appName()),
      buildYear_(QLatin1String(build::kBuildYear)),
      applicationVersion_(QLatin1String(build::kAppVersion)) {
    {
        const TimeZoneHelper zone;
        const QString code = zone.getCountryCodeFromTimeZone();
        settings_->setUseTimeZoneCorrection(code == QLatin1String("RU"));
        settings_->setTimeZoneCode(code);
    }
    global::ApplicationPaths::setPath(QCoreApplication::applicationDirPath());
    serviceManager_.setIsOpenVpnAllowed(static_cast<OpenVpnAllowed>(1));
    serviceManager_.setIsXRayAllowed(true);

    if (engine_) connect(engine_, &QQmlApplicationEngine::objectCreated, this, &AppLogic::onObjectCreated);
    // The translator is in place before the main QML file loads.
    languageMaster_.initStartupLanguage();
    if (engine_) {
        QQmlContext* context = engine_->rootContext();
        context->setContextProperty(QStringLiteral("kestravaApplication"), QCoreApplication::instance());
        context->setContextProperty(QStringLiteral("cppLogic"), this);
        context->setContextProperty(QStringLiteral("cppVpnFilesModel"), &filesModel_);
        context->setContextProperty(QStringLiteral("cppSplashScreenModel"), &splashScreenModel_);
        context->setContextProperty(QStringLiteral("cppNewVersionDialog"), &newVersionDialog_);
        context->setContextProperty(QStringLiteral("cppSettingsDialog"), &settingsDialog_);
        context->setContextProperty(QStringLiteral("cppSupportDialog"), &supportDialog_);
        context->setContextProperty(QStringLiteral("IS_SPLIT_TUNNEL"), isSplitTunnel_);
        context->setContextProperty(QStringLiteral("IS_STORE"), isStore_);
        context->setContextProperty(QStringLiteral("IS_LITE"), isLite_);
        context->setContextProperty(QStringLiteral("APPLICATION_NAME"), applicationName_);
        context->setContextProperty(QStringLiteral("APPLICATION_VERSION"), applicationVersion_);
        context->setContextProperty(QStringLiteral("COUNTRY_NAME"), countryName_);
        context->setContextProperty(QStringLiteral("IS_OS_WINDOWS"), isOsWindows_);
        context->setContextProperty(QStringLiteral("SHOULD_SHOW_SHADOW"), shouldShowShadow_);
        context->setContextProperty(QStringLiteral("IS_DEBUG"), isDebug_);
        context->setContextProperty(QStringLiteral("BUILD_YEAR"), buildYear_);
    }

    connect(this, &AppLogic::showSplashScreen, &splashScreenModel_, &SplashScreenModel::show);
    connect(this, &AppLogic::hideSplashScreen, &splashScreenModel_, &SplashScreenModel::hide);
    MainWindow* w = &mainWindowBackEnd_;
    if (auto* app = qobject_cast<KestravaApplication*>(QCoreApplication::instance())) {
        connect(app, &KestravaApplication::crashHandlerSigterm, this, &AppLogic::onHandlerSigterm);
        // At once, on the reporting thread: the GUI thread may be inside a
        // connect that will not return before the process ends.
        connect(
            app, &KestravaApplication::crashHandlerSigterm, this, [this] { configChecker_.removeWrittenCredentials(); },
            Qt::DirectConnection);
        connect(app, &KestravaApplication::applicationActive, w, &MainWindow::onApplicationActive);
        connect(app, &KestravaApplication::applicationInactive, w, &MainWindow::onApplicationInactive);
        connect(app, &KestravaApplication::exitProgramRequest, w, &MainWindow::onExitFromProgram);
        connect(app, &KestravaApplication::onAppCloseRequest, w, &MainWindow::onAppCloseRequest);
    }
    if (auto* app = qobject_cast<ClientCoreApplication*>(QCoreApplication::instance())) {
        using C = ClientCoreApplication;
        connect(app, &C::handleDockClickEvent, w, &MainWindow::onHandleDockClickEvent);
        connect(app, &C::handleDockEventQuitApplication, w, &MainWindow::onHandleDockEventQuitApplication);
        connect(app, &C::systemWillEnterSleep, w, &MainWindow::onSystemWillEnterSleep);
        connect(app, &C::systemFullyAwakeNotification, w, &MainWindow::onSystemFullyAwakeNotification);
        connect(app, &C::earlyRestartRequestInitiated, w, &MainWindow::onEarlyRestartRequestInitiated);
        connect(app, &C::restartRequestConfirmed, w, &MainWindow::onRestartRequestConfirmed);
        connect(app, &C::earlyShutdownRequestInitiated, w, &MainWindow::onEarlyShutdownRequestInitiated);
        connect(app, &C::shutdownRequestConfirmed, w, &MainWindow::onShutdownRequestConfirmed);
        connect(app, &C::earlyLogoutRequestInitiated, w, &MainWindow::onEarlyLogoutRequestInitiated);
        connect(app, &C::logoutRequestConfirmed, w, &MainWindow::onLogoutRequestConfirmed);
        connect(app, &C::shutdownRequestCancelledByUser, w, &MainWindow::onShutdownRequestCancelledByUser);
    }
    if (auto* app = qobject_cast<KestravaApplication*>(QCoreApplication::instance()))
        connect(app, &KestravaApplication::connectViaLink, w, &MainWindow::onConnectViaLink);
    // A quit ends the process at once, also while openvpn still goes
    // through the servers and no state has come to remove the file.
    connect(
        w, &MainWindow::leaving, this, [this] { configChecker_.removeWrittenCredentials(); }, Qt::DirectConnection);
    connect(w, &MainWindow::reconnected, this, &AppLogic::reconnectToVpn);
    connect(w, &MainWindow::onDisconnect, this, &AppLogic::disconnectToVpn);
    connect(
        &languageMaster_, &LanguageMaster::languageChanged, &languageMaster_,
        [this] {
            if (!engine_) return;
            engine_->retranslate();
            qDebug() << "Engine retranslated";
        },
        Qt::DirectConnection);

    connect(&forceUpdateChecker_, &ForceUpdateChecker::hasForceUpdates, &forceUpdateChecker_,
            [this] { onForceUpdates(); });
    connect(&newVersionDialog_, &NewVersionDialog::updateError, &newVersionDialog_,
            [this](NewVersionDialog::Version version, bool isRunning, NewVersionDialog::Refusal cause) {
                onUpdateError(version, isRunning, cause);
            });
    connect(&newVersionDialog_, &NewVersionDialog::updateFininished, &newVersionDialog_,
            [this](NewVersionDialog::Actions action, bool isRunning) { onUpdateFinished(action, isRunning); });

    qRegisterMetaType<ClientCommunication::ProtocolResult>("ClientCommunication::ProtocolResult");
    qRegisterMetaType<QList<ClientCommunication::ProtocolResult>>("QList<ClientCommunication::ProtocolResult>");
    const auto q = Qt::QueuedConnection;
    ServiceManager* s = &serviceManager_;
    connect(s, &ServiceManager::connectionConnecting, this, &AppLogic::onConnectionConnecting, q);
    connect(s, &ServiceManager::connectionConnected, this, &AppLogic::onConnectionConnected, q);
    connect(s, &ServiceManager::connectionDisconnecting, this, &AppLogic::onConnectionDisconnecting, q);
    connect(s, &ServiceManager::connectionDisconnected, this, &AppLogic::onConnectionDisconnected, q);
    connect(s, &ServiceManager::connectionReconnecting, this, &AppLogic::onConnectionReconnecting, q);
    connect(s, &ServiceManager::connectionError, this, &AppLogic::onConnectionError, q);
    connect(s, &ServiceManager::connectionCrash, this, &AppLogic::onConnectionCrash, q);
    connect(s, &ServiceManager::connectionSleeping, this, &AppLogic::onConnectionSleeping, q);
    connect(s, &ServiceManager::servicesError, this, &AppLogic::onServicesError, q);
    connect(s, &ServiceManager::initHelperFinished, this, &AppLogic::onInitHelperFinished, q);
    connect(s, &ServiceManager::failedConnectToHelper, this, &AppLogic::onFailedConnectToHelper, q);
    connect(s, &ServiceManager::networkStateChanged, this, &AppLogic::onNetworkStateChanged);
}

AppLogic::~AppLogic() {
    // The start's requests read the settings and post here: they end first.
    // quit() ends their waits at once, as it does any nested loop of that
    // thread, so the network is not waited for.
    if (startNetwork_) {
        startNetwork_->quit();
        startNetwork_->wait();
        delete startNetwork_;
    }
    configChecker_.removeWrittenCredentials();
    UIMessage::release();
}

void AppLogic::onObjectCreated() {
    const QList<QObject*> roots = engine_ ? engine_->rootObjects() : QList<QObject*>();
    mainWindow_ = qobject_cast<QQuickWindow*>(roots.isEmpty() ? nullptr : roots.first());
    mainWindowBackEnd_.setMainWindowPtr(mainWindow_);
    // Emitted on the render thread: taken to this one.
    if (mainWindow_ && !framed_)
        connect(mainWindow_, &QQuickWindow::frameSwapped, this, &AppLogic::onFrameSwapped, Qt::QueuedConnection);
}

void AppLogic::onFrameSwapped() {
    if (framed_) return;
    framed_ = true;
    if (mainWindow_) disconnect(mainWindow_, &QQuickWindow::frameSwapped, this, &AppLogic::onFrameSwapped);
    emit firstFrameDrawn();
}

void AppLogic::onPagesReady() {
    pagesReady_ = true;
    // Once the window's own loads are done: two loader threads that meet a
    // QML value type first at once lose one of the two (Qt's lookup takes no
    // lock there).
    UIMessage::prepare();
    if (startWanted_) beginStart();
}

void AppLogic::warn(const char* key) {
    UIMessage::warningInfo(applicationName_, QObject::tr(key));
}

// ---- Connection flow ----

void AppLogic::startProgram() {
    startWanted_ = true;
    // Nothing may hold the window's first frame back, and the start's answers
    // need the screens that show them.
    if (pagesReady_ || !mainWindow_) beginStart();
}

void AppLogic::beginStart() {
    if (startBegun_) return;
    startBegun_ = true;
    connect(&serviceManager_, &ServiceManager::helperChecked, this, &AppLogic::onStartChecked);
    serviceManager_.start();
}

void AppLogic::onStartChecked(bool passed) {
    if (startChecked_) return;
    startChecked_ = true;
    disconnect(&serviceManager_, &ServiceManager::helperChecked, this, &AppLogic::onStartChecked);
    qDebug() << "Check helper:" << boolText(passed);
    if (!passed && UIMessage::question(applicationName_, QObject::tr("question.service_not_detected_install_now")) ==
                       UIMessage::YES) {
        installService();
    }
    // The update manifest and, when the last profile is to reconnect, the
    // reachability probe are requested on a worker thread: the GUI thread
    // never waits on the network at start.
    const bool reconnect = settings_->isLaunchApp() && settings_->isAutoConnection();
    startNetwork_ = QThread::create([this, reconnect] {
        ServerApi api(*settings_, false);
        const LastVersionGettingResult version = api.receiveLastVersion();
        const bool online = reconnect && api.isThereInternet(2);
        ServerApi::releaseThreadNetwork();
        QMetaObject::invokeMethod(
            this, [this, version, online] { onStartAnswers(version, online); }, Qt::QueuedConnection);
    });
    startNetwork_->start();
}

void AppLogic::onStartAnswers(const LastVersionGettingResult& version, bool online) {
    startNetwork_->wait();
    delete startNetwork_;
    startNetwork_ = nullptr;
    newVersionDialog_.setIsRunningApp(false);
    // The worker's answer is offered as it is: asking again would wait on the
    // network here.
    newVersionDialog_.offerUpdate(version);
    newVersionDialog_.setIsRunningApp(true);
    // While a newer version is offered the last profile stays down.
    if (newVersionDialog_.checkUpdate(version)) return;
    if (online) reconnectLast();
}

bool AppLogic::isInstallService() {
    qWarning() << "\n\n\n\n\n - isInstallService disable";
    // A link that is up came from a check that passed: no second check here,
    // which would hash both helpers on the GUI thread.
    if (serviceManager_.initializeHelper()) return true;
    const bool checked = serviceManager_.checkHelper();
    qDebug() << "Check helper:" << boolText(checked);
    qDebug() << "Initialize helper:" << boolText(serviceManager_.initializeHelper());
    if (checked) return true;
    if (UIMessage::question(applicationName_, QObject::tr("question.service_not_detected_install_now")) ==
        UIMessage::YES) {
        return installService();
    }
    return false;
}

bool AppLogic::installService() {
    const bool installed = serviceManager_.installHelper();
    if (installed) {
        qWarning() << "Helper installed!!!";
        UIMessage::information(applicationName_, QObject::tr("question.service_installed"));
    } else {
        qWarning() << "Error install service";
        warn("warning.service_install_error");
    }
    return installed;
}

// Right after an installation, or while the start-up check still runs, the
// link to the helper comes up moments later. A connect waits for it rather
// than being refused (which would ask to install the helper once more), and
// for the reset of the daemon's state that follows it.
bool AppLogic::waitForHelperLink() {
    const auto ready = [this] { return serviceManager_.initializeHelper() && !serviceManager_.isLinkSettling(); };
    if (ready()) return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&serviceManager_, &ServiceManager::initHelperFinished, &loop, [&loop](HelperState state) {
        if (state == HelperState::Connected) loop.quit();
    });
    limit.start(helperLinkWaitMs_);
    loop.exec();
    return ready();
}

bool AppLogic::isInstallTapAdapter() {
    return false;
}

void AppLogic::onServicesError(ServiceError error) {
    qDebug() << "onServicesError";
    if (error != ServiceError::HelperLinkDown) return;
    if (HelperChecksPause::active()) {
        QTimer::singleShot(500, this, [this] { onServicesError(ServiceError::HelperLinkDown); });
        return;
    }
    installService();
}

void AppLogic::onFailedConnectToHelper() {
    qDebug() << "onFailedConnectToHelper";
    if (HelperChecksPause::active()) {
        QTimer::singleShot(500, this, &AppLogic::onFailedConnectToHelper);
        return;
    }
    static bool once = false;
    if (once) return;
    once = true;
    if (!isInstallService()) qWarning() << "Error install service";
}

void AppLogic::onInitHelperFinished(HelperState) {}

void AppLogic::onNetworkStateChanged(NetworkState state) {
    qDebug() << "state:" << stateName(state);
}

void AppLogic::doLastConnection() {
    // The settings first: without a reconnection to make, no request waits.
    if (!settings_->isLaunchApp() || !settings_->isAutoConnection()) return;
    if (serverApi_.isThereInternet(2)) reconnectLast();
}

void AppLogic::reconnectLast() {
    if (!settings_->isLaunchApp() || !settings_->isAutoConnection()) return;
    const QString path = settings_->getLastConnectionPath();
    qDebug() << "lastConnectionPath:" << path;
    if (QFileInfo::exists(path)) {
        connectToVpn(path);
    } else {
        warn("message.warning.reconnect");
    }
}

void AppLogic::connectToVpn(QString fileName) {
    qCritical() << "\n\n"
                << "connectToVpn" << fileName;
    Utils::ProcessingChecker checker(QStringLiteral("connectToVpn"));
    if (!checker.startProcessingIfIsnt()) return;
    if (!isInstallService()) return;
    waitForHelperLink();
    const ConnectionState state = serviceManager_.getConnectionState();
    if (state == ConnectionState::Connecting || state == ConnectionState::Connected) vpnManager_.disconnectVPN();
    // Looked up after the wait: the list may have changed meanwhile.
    VpnServerNodeItem* item = filesModel_.findChild_toFileName(fileName);
    if (!item) return;
    qDebug() << "start connectToVpn";
    currentItem_ = item;
    const QString path = item->filePath();
    settingsDialog_.sendSettings(item->protocolType());
    if (!vpnManager_.connectVPN(withCredentials(item), item->protocolType())) {
        // Refused: no state will come to remove the credentials file.
        configChecker_.deleteCredentialsFile(path);
    }
    if (!fileName.isEmpty()) settings_->setLastConnectionPath(fileName);
    qDebug() << "end connectToVpn";
}

VpnServerInformation AppLogic::withCredentials(VpnServerNodeItem* item) {
    VpnServerInformation info = item->serverInfo();
    // Only a file that was written is named: a profile with none stored
    // starts without, and openvpn asks for them only if it needs them.
    if (!configChecker_.writeCredentialsFile(item->filePath())) info.credentialsPath.clear();
    return info;
}

void AppLogic::disconnectToVpn(bool cleanServerInformation) {
    qCritical() << "\n\n"
                << "disconnectToVpn";
    Utils::ProcessingChecker checker(QStringLiteral("disconnectToVpn"));
    if (!checker.startProcessingIfIsnt()) return;
    qDebug() << "start disconnectToVpn";
    cleanServerInformation_ = cleanServerInformation;
    settingsDialog_.stopSP();
    vpnManager_.disconnectVPN();
    qDebug() << "end disconnectToVpn";
}

void AppLogic::reconnectToVpn() {
    qDebug() << "reconnectToVpn";
    if (!currentItem_) return;
    const bool lastConnected = vpnManager_.isLastConnected();
    const bool internet = vpnManager_.waitForInternetStarted(5);
    qDebug() << "isLastConnected" << boolText(lastConnected);
    qDebug() << "isThereInternet" << boolText(internet);
    // The wait ran the event loop: take the item as it is now.
    VpnServerNodeItem* item = currentItem_;
    if (lastConnected && internet && item) {
        settings_->setProtocolTypes(item->protocolType());
        const QString path = item->filePath();
        if (!vpnManager_.connectVPN(withCredentials(item), item->protocolType())) {
            configChecker_.deleteCredentialsFile(path);
        }
    }
    vpnManager_.setLastConnected(false);
}

void AppLogic::onConnectionConnecting(protocol::VpnProtocolType protocol) {
    qDebug() << "onConnectionConnecting";
    onUpdateStatusConnection(ConnectionState::Connecting, protocol);
}

void AppLogic::onConnectionConnected(ClientCommunication::ProtocolResult successfulProtocol,
                                     QList<ClientCommunication::ProtocolResult>, bool) {
    qDebug() << "onConnectionConnected";
    const bool started = settingsDialog_.startSP();
    qDebug() << "isStart:" << boolText(started);
    onUpdateStatusConnection(ConnectionState::Connected, successfulProtocol.protocol);
}

void AppLogic::onConnectionDisconnecting(protocol::VpnProtocolType protocol) {
    qDebug() << "onConnectionDisconnecting";
    onUpdateStatusConnection(ConnectionState::Disconnecting, protocol);
}

void AppLogic::onConnectionDisconnected(protocol::VpnProtocolType protocol) {
    qDebug() << "onConnectionDisconnected";
    onUpdateStatusConnection(ConnectionState::Disconnected, protocol);
}

void AppLogic::onConnectionReconnecting(protocol::VpnProtocolType protocol) {
    qDebug() << "onConnectionReconnecting";
    onUpdateStatusConnection(ConnectionState::Reconnecting, protocol);
}

void AppLogic::onConnectionError(QList<ClientCommunication::ProtocolResult> errorProtocols, bool) {
    qDebug() << "onConnectionError";
    for (const ClientCommunication::ProtocolResult& result : errorProtocols) {
        qDebug() << "error:" << QString::fromStdString(result.error.valueName());
    }
    const protocol::VpnProtocolType protocol = errorProtocols.isEmpty() ? protocol::VpnProtocolType::Undefined
                                                                        : errorProtocols.first().protocol;
    // The first attempt's error that says why.
    ErrorEnums why;
    for (const ClientCommunication::ProtocolResult& result : errorProtocols) {
        if (isOpenVpnError(result.error, vpn::protocols::OpenVPNError::CREDENTIALS_NOT_GIVEN) ||
            isOpenVpnError(result.error, vpn::protocols::OpenVPNError::TAP_PROFILE) ||
            !failureReason(result.error).isEmpty()) {
            why = result.error;
            break;
        }
    }
    onUpdateStatusConnection(ConnectionState::Error, protocol, why);
}

void AppLogic::onConnectionCrash(protocol::VpnProtocolType protocol, ErrorEnums error) {
    qDebug() << "onConnectionCrash";
    qDebug() << "error:" << QString::fromStdString(error.valueName());
    // An OpenVPN connection's end says whose it was; other tools' boxes stay as they are.
    const bool openvpn =
        protocol == protocol::VpnProtocolType::OpenVpnUdp || protocol == protocol::VpnProtocolType::OpenVpnTcp;
    onUpdateStatusConnection(ConnectionState::Error, protocol, openvpn ? error : ErrorEnums{});
}

// The daemon heard of the sleep before this program did: as its own sleep
// handler, also when the tunnel's end has been reported already.
void AppLogic::onConnectionSleeping() {
    qDebug() << "onConnectionSleeping";
    vpnManager_.setLastConnected(true);
    disconnectToVpn(false);
}

void AppLogic::onUpdateStatusConnection(ConnectionState state, protocol::VpnProtocolType protocol,
                                        const ErrorEnums& why) {
    const QString protocolName = nameOf(protocol);
    qDebug() << "\n"
             << "onUpdateStatusConnection";
    qDebug() << "AppLogic::onUpdateStatusConnection";
    qDebug() << "ConnectionState command:" << static_cast<int>(state);
    qDebug() << "protocolType:" << protocolName;
    VpnServerNodeItem* item = currentItem_;
    if (!item) return;
    switch (state) {
        case ConnectionState::Connecting:
            qDebug() << "ConnectionState::Connecting";
            wasActive_ = false;
            updateConnectionState(item, ConnectionState::Connecting);
            break;
        case ConnectionState::Connected:
            qDebug() << "ConnectionState::Connected";
            wasActive_ = true;
            updateConnectionState(item, ConnectionState::Connected);
            configChecker_.deleteCredentialsFile(item->filePath());
            break;
        case ConnectionState::Disconnecting:
            qDebug() << "ConnectionState::Disconnecting";
            updateConnectionState(item, ConnectionState::Disconnecting);
            break;
        case ConnectionState::Disconnected:
            qDebug() << "command == ConnectionState::Disconnected";
            wasActive_ = false;
            updateConnectionState(item, ConnectionState::Disconnected);
            configChecker_.deleteCredentialsFile(item->filePath());
            if (cleanServerInformation_) currentItem_ = nullptr;
            break;
        default: {
            qDebug() << "ConnectionState::Error";
            updateConnectionState(item, ConnectionState::Disconnected);
            configChecker_.deleteCredentialsFile(item->filePath());
            const QString name = item->fileName();
            currentItem_ = nullptr;
            QString text;
            if (isOpenVpnError(why, vpn::protocols::OpenVPNError::CREDENTIALS_NOT_GIVEN)) {
                // Not a fault of the connection: the box says where the missing credentials go.
                text = QObject::tr("label.msg.credentials_needed").arg(name);
            } else if (isOpenVpnError(why, vpn::protocols::OpenVPNError::TAP_PROFILE)) {
                // Nothing here can make it connect: the box says what to ask the server's administrator for.
                text = QObject::tr("label.msg.tap_profile").arg(name);
            } else {
                text = QObject::tr("label.msg.fail_conn_proto").arg(protocolDisplayName(protocol), name);
                QString reason = failureReason(why);
                // The tunnel was up and went: openvpn lost the server.
                if (reason.isEmpty() && wasActive_) reason = QObject::tr("label.msg.connection_dropped");
                if (!reason.isEmpty()) text += '\n' + reason;
            }
            wasActive_ = false;
            qWarning() << text;
            UIMessage::warningInfo(applicationName_, text);
            break;
        }
    }
}

void AppLogic::updateConnectionState(VpnServerNodeItem* item, ConnectionState state) {
    qDebug() << "updateConnectionState:"
             << "int:" << static_cast<int>(state);
    if (!item) {
        qDebug() << "vpnServerNodeItem == null (!!!!) -> skipped";
        return;
    }
    StatusRole role;
    bool othersEnabled;
    switch (state) {
        case ConnectionState::Connecting:
            qDebug() << "ConnectionState == ConnectionState::Connecting";
            role = Activating;
            othersEnabled = false;
            break;
        case ConnectionState::Connected:
            qDebug() << "ConnectionState == ConnectionState::Connected";
            role = Active;
            othersEnabled = true;
            break;
        case ConnectionState::Disconnecting:
            qDebug() << "ConnectionState == ConnectionState::Disconnecting";
            role = IsNotActive;
            othersEnabled = false;
            break;
        case ConnectionState::Disconnected:
            qDebug() << "ConnectionState == ConnectionState::Disconnected";
            role = NotActive;
            othersEnabled = true;
            break;
        default:
            return;
    }
    showTrayState(role);
    filesModel_.update(item->modelIndex(), static_cast<int>(role), VpnServerNodeItem::ConnectionStatus);
    filesModel_.updateExceptCurrent(item->modelIndex(), othersEnabled, VpnServerNodeItem::EnableRole);
}

void AppLogic::showTrayState(const StatusRole& role) {
    qDebug() << "showTrayState:" << statusRoleName(role);
    const QString text = trayText(role);
    if (!text.isEmpty()) emit setTrayState(text);
}

void AppLogic::onHandlerSigterm(int, QString, ISystemEventNotifier::OSPlatform) {
    MainWindow::takeWindowsDown();
    configChecker_.removeWrittenCredentials();
    serviceManager_.disconnectVPN();
    std::fflush(nullptr);
    // Other threads still run: no destructor may run under them. The daemon
    // takes the tunnel down once this client's connection closes.
    ::_exit(1);
}

void AppLogic::onKill() {
    if (vpnManager_.isConnected()) QObject::disconnect(&vpnManager_, nullptr, nullptr, nullptr);
}

void AppLogic::goToUpdate() {
    emit showUpdate(newVersionDialog_.checkForceUpdate());
}

// ---- Updates ----

void AppLogic::raiseMainWindow() {
    mainWindowBackEnd_.onRaiseWindow();
}

void AppLogic::disconnectWhenActive() {
    const ConnectionState state = serviceManager_.getConnectionState();
    if (state == ConnectionState::Connecting || state == ConnectionState::Connected) disconnectToVpn(true);
}

void AppLogic::onForceUpdates() {
    if (newVersionDialog_.checkUpdate()) emit showUpdate(true);
}

void AppLogic::onUpdateError(NewVersionDialog::Version version, bool, NewVersionDialog::Refusal cause) {
    // The update window goes before the box that tells the refusal: while
    // it stayed, frozen on its install panel, the box was never drawn.
    emit newVersionDialog_.onCloneWindow();
    const QString text = updateRefusalText(cause);
    switch (version) {
        case NewVersionDialog::Optional:
            UIMessage::warningInfo(applicationName_, text);
            raiseMainWindow();
            break;
        case NewVersionDialog::Required:
            UIMessage::warningInfo(applicationName_,
                                   text + QLatin1Char(' ') + QObject::tr("warning.update.will_close"));
            disconnectWhenActive();
            QCoreApplication::quit();
            break;
    }
}

void AppLogic::onUpdateFinished(NewVersionDialog::Actions action, bool isRunning) {
    qDebug() << "action:" << static_cast<int>(action);
    qDebug() << "isRunning:" << boolText(isRunning);
    switch (action) {
        case NewVersionDialog::DownloadEnded:
        case NewVersionDialog::ForcedUpdateDeclined:
            disconnectWhenActive();
            QCoreApplication::quit();
            break;
        case NewVersionDialog::OptionalUpdateDeclined:
            raiseMainWindow();
            doLastConnection();
            break;
    }
}

void AppLogic::exitProgram() {
    emit exitFromProgram();
}

void AppLogic::onShowSplashScreen() {
    emit showSplashScreen();
}

void AppLogic::onHideSplashScreen() {
    emit hideSplashScreen();
}

// ---- Profiles ----

bool AppLogic::isUpdateModel() {
    if (configChecker_.init()) {
        qWarning() << "Error create dir";
        warn("warning.have_not_create_dir");
        return true;
    }
    updateModel();
    return false;
}

void AppLogic::updateModel() {
    QDir dir(configChecker_.folderPath());
    if (!dir.exists() || !QFileInfo(dir.absolutePath()).isReadable()) {
        qWarning() << "Directory does not exist or is not readable.";
        return;
    }
    qDebug() << "nameFilters_:" << nameFilters_;
    dir.setNameFilters(nameFilters_);
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        qDebug() << "filePath:" << path;
        qDebug() << "fileName:" << file.fileName();
        ResultConfig result = configChecker_.loadFiles(path, file.fileName());
        if (result.status == ResultConfig::Accepted && result.node) filesModel_.insert(result.node, QModelIndex());
    }
}

bool AppLogic::importOutcome(const ResultConfig& result) {
    // A box whose text names the file, encoding, words or scheme at fault.
    const auto naming = [this, &result](const char* key) {
        UIMessage::warningInfo(applicationName_, QObject::tr(key).arg(result.detail));
    };
    switch (result.status) {
        case ResultConfig::Accepted:
            if (result.node) filesModel_.insert(result.node, QModelIndex());
            return false;
        case ResultConfig::Invalid:
            warn("warning.copy.file");
            break;
        case ResultConfig::SaveFailed:
            warn("warning.unknown.error");
            break;
        case ResultConfig::NameRefused:
            warn("warning.name.invalid");
            break;
        case ResultConfig::FileRefused:
            naming("warning.profile.file");
            break;
        case ResultConfig::FileTooLarge:
            UIMessage::warningInfo(applicationName_, QObject::tr("warning.profile.file_too_large")
                                                         .arg(result.detail)
                                                         .arg(openvpn_profile::kMaxFileBytes >> 20));
            break;
        case ResultConfig::EncodingRefused:
            naming("warning.profile.encoding");
            break;
        case ResultConfig::LinesMissing:
            naming("warning.profile.lines_missing");
            break;
        case ResultConfig::LinkNotFile:
            naming("warning.profile.is_link");
            break;
        case ResultConfig::KeyUnsupported:
            warn("warning.link.ss_password");
            break;
        case ResultConfig::KeyForm:
            warn("warning.link.ss_form");
            break;
        case ResultConfig::CredentialsRefused:
            warn("warning.credentials.invalid");
            break;
        case ResultConfig::LinkNotParsed:
            warn("warning.link.unreadable");
            break;
        case ResultConfig::LinkRefused:
            linkRefused(result);
            break;
        default:
            warn("warning.determinate.protocol");
            break;
    }
    return true;
}

void AppLogic::linkRefused(const ResultConfig& result) {
    const char* key = "warning.link.option";
    if (result.refusal == ShadowSocksConnectionResult::Ipv6Host)
        key = "warning.link.ipv6";
    else if (result.refusal == ShadowSocksConnectionResult::BadServer)
        key = "warning.link.server";
    UIMessage::warningInfo(applicationName_, QObject::tr(key).arg(result.detail));
}

bool AppLogic::copyConfigFile(QUrl fileUrl, QString fileName, QString userName, QString password) {
    qCritical() << "copyConfigFile";
    if (filesModel_.nameMatchingCheck(fileName)) {
        warn("warning.connection.same.name.alr.exist");
        return true;
    }
    // A link picked or dropped where a file goes: the box says where links go.
    if (!fileUrl.isLocalFile()) {
        ResultConfig link;
        // The scheme only: a key's Base64 makes many links invalid URLs.
        link.detail = ConfigChecker::linkScheme(fileUrl.scheme() + QLatin1String("://"));
        if (!link.detail.isEmpty()) {
            link.status = ResultConfig::LinkNotFile;
            return importOutcome(link);
        }
    }
    return importOutcome(configChecker_.checkFile(fileUrl.toLocalFile(), fileName, userName, password));
}

bool AppLogic::saveAccessKey(QString link, QString fileName) {
    qCritical() << "saveAccessKey";
    link = rewriteSsconf(link);
    if (filesModel_.nameMatchingCheck(fileName)) {
        warn("warning.connection.same.name.alr.exist");
        return true;
    }
    return importOutcome(configChecker_.checkLink(link, fileName));
}

bool AppLogic::setLocationTextFromSSconf(QString link, QObject* importLineEdit) {
    qCritical() << "setLocationTextFromSSconf";
    if (!importLineEdit) {
        qWarning() << "importLineEdit is null!";
        return false;
    }
    ResultConfig why;
    const auto [found, tag] = configChecker_.getSSconnectionInfoTag(rewriteSsconf(link), &why);
    if (found) {
        // Offered as the profile's name: what the name rule refuses is left out.
        QString name;
        for (const QChar c : tag)
            if (isValidProfileName(QString(c))) name += c;
        importLineEdit->setProperty("text", name);
        return true;
    }
    if (why.status == ResultConfig::LinkRefused)
        linkRefused(why);
    else if (why.status == ResultConfig::KeyForm)
        warn("warning.link.ss_form");
    else
        warn("warning.can_not_get_connection_info");
    return false;
}

bool AppLogic::removeFile(QString fileName) {
    const UIMessage::UserResponse answer = UIMessage::question(QObject::tr("label.msg.confitm"),
                                                               QObject::tr("label.msg.del_conn"));
    VpnServerNodeItem* item = filesModel_.findChild_toFileName(fileName);
    if (answer != UIMessage::YES) return false;
    if (!item) {
        UIMessage::warningInfo(applicationName_, QObject::tr("label.msg.del_file").arg(fileName));
        return false;
    }
    if (item == currentItem_) {
        // The profile being connected, connected or kept for a reconnect.
        qWarning() << "removeError: the profile is in use";
        warn("warning.remove.connected");
        return false;
    }
    configChecker_.removeConfig(item->filePath());
    const bool removed = filesModel_.remove(item->modelIndex());
    qDebug() << "removeError:" << boolText(removed);
    return removed;
}

bool AppLogic::renameFile(QString oldFileName, QString newFileName, QString userName, QString password) {
    VpnServerNodeItem* item = filesModel_.findChild_toFileName(oldFileName);
    if (!item) return false;
    if (!isValidProfileName(newFileName)) {
        warn("warning.name.invalid");
        return false;
    }
    if (!isCarriedCredential(userName) || !isCarriedCredential(password)) {
        warn("warning.credentials.invalid");
        return false;
    }
    if (!filesModel_.update(item->modelIndex(), newFileName, VpnServerNodeItem::FileName)) {
        warn("warning.file.same.name.alr.exist");
        return false;
    }
    if (item->serverInfo().profilePath == oldFileName) item->serverInfo().profilePath = item->filePath();
    configChecker_.removeHiddenFile(oldFileName);
    item->serverInfo().credentialsPath.clear();
    const QString credentials = configChecker_.saveCredentionFile(newFileName, userName, password,
                                                                  item->protocolType());
    if (!credentials.isEmpty()) item->serverInfo().credentialsPath = credentials;
    return true;
}

bool AppLogic::isAuthUserPass(QUrl fileUrl) {
    const QString path = fileUrl.isLocalFile() ? fileUrl.toLocalFile() : fileUrl.toString();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.contains(QLatin1String("auth-user-pass"))) return true;
    }
    return false;
}

void AppLogic::readCredentials(QString filePath, QObject* usernameField, QObject* passwordField) {
    const QPair<QString, QString> credentials = configChecker_.loadCredentials(filePath);
    if (credentials.first.isEmpty() && credentials.second.isEmpty()) return;
    if (usernameField && passwordField) {
        usernameField->setProperty("text", credentials.first);
        passwordField->setProperty("text", credentials.second);
    }
}

bool AppLogic::takesPastedCredential() {
    if (isCarriedCredential(QGuiApplication::clipboard()->text())) return true;
    warn("warning.credentials.invalid");
    return false;
}

bool AppLogic::isEmpty() {
    return filesModel_.root()->rowCount() == 0;
}

void AppLogic::showTray(bool visible) {
    qDebug() << "visible:" << boolText(visible);
}

void AppLogic::timeZoneLink() {
    static const QHash<QString, QString> pages{
        {QStringLiteral("RU"), QLatin1String(build::kSupportChatUrl)},
        {QStringLiteral("AR"), QLatin1String(build::kAccountArUrl)},
    };
    const QString code = vpnManager_.settings().timeZoneCode();
    QDesktopServices::openUrl(QUrl(pages.value(code, QLatin1String(build::kAccountUrl))));
}

void AppLogic::setLastConnectionPath(const QString& path) {
    if (!path.isEmpty()) settings_->setLastConnectionPath(path);
}

bool AppLogic::checkUpdateDlg() {
    return false;
}

QStringList getFilesInDirectory(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists() || !QFileInfo(folder).isReadable()) {
        qWarning() << "Directory does not exist or is not readable.";
        return {};
    }
    QStringList paths;
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files, QDir::NoSort)) paths << file.absoluteFilePath();
    return paths;
}

}  // namespace vpn

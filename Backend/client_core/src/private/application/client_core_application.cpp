#include "application/client_core_application.h"

#include <QMetaType>

#include "application/single_app_instance.h"
#include "common/handler/notify/system_event_notifier.h"
#include "common/utils/enum_name.h"
#include "logger/logger.h"
#include "platform/darwin/qt_main_run_loop.h"

namespace {

// The notifier's event, re-emitted as the application's Qt signal of the same name.
template <typename Signal>
void bridge(boost::signals2::signal<void()>& event, ClientCoreApplication* app, Signal signal) {
    event.connect([app, signal] { emit(app->*signal)(); });
}

}  // namespace

ClientCoreApplication::ClientCoreApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // On macOS the QApplication has made the system's application object and
    // runs the main run loop; the stand-in does that here.
    darwin::qt::attachMainRunLoop(*this);
    notifier_ = new SystemEventNotifier(true);
    singleAppInstance_ = new SingleAppInstance(this);
    LOG->debug("Start 'BUILD_URL_FLAG_CDN'");
    qRegisterMetaType<ISystemEventNotifier::OSPlatform>("ISystemEventNotifier::OSPlatform");
    qRegisterMetaType<ISystemEventNotifier::OSPlatform>("OSPlatform");
    // Only the tray icon may be left: closing the last window does not quit.
    setQuitOnLastWindowClosed(false);
    notifier_->init();
    notifier_->handlerSigterm.connect(
        [this](int code, const std::string& message, ISystemEventNotifier::OSPlatform platform) {
            onClientHandlerSigterm(code, message, platform);
        });

    bridge(notifier_->earlySystemCanSleep, this, &ClientCoreApplication::earlySystemCanSleep);
    bridge(notifier_->systemWillNotSleepVetoed, this, &ClientCoreApplication::systemWillNotSleepVetoed);
    bridge(notifier_->systemWillEnterSleep, this, &ClientCoreApplication::systemWillEnterSleep);
    bridge(notifier_->earlySystemWakeUpNotification, this, &ClientCoreApplication::earlySystemWakeUpNotification);
    bridge(notifier_->systemFullyAwakeNotification, this, &ClientCoreApplication::systemFullyAwakeNotification);
    bridge(notifier_->earlyRestartRequestInitiated, this, &ClientCoreApplication::earlyRestartRequestInitiated);
    bridge(notifier_->restartRequestConfirmed, this, &ClientCoreApplication::restartRequestConfirmed);
    bridge(notifier_->earlyShutdownRequestInitiated, this, &ClientCoreApplication::earlyShutdownRequestInitiated);
    bridge(notifier_->shutdownRequestConfirmed, this, &ClientCoreApplication::shutdownRequestConfirmed);
    bridge(notifier_->earlyLogoutRequestInitiated, this, &ClientCoreApplication::earlyLogoutRequestInitiated);
    bridge(notifier_->logoutRequestConfirmed, this, &ClientCoreApplication::logoutRequestConfirmed);
    bridge(notifier_->shutdownRequestCancelledByUser, this, &ClientCoreApplication::shutdownRequestCancelledByUser);
    bridge(notifier_->handleDockEventQuitApplication, this, &ClientCoreApplication::handleDockEventQuitApplication);
    notifier_->handleDockClickEvent.connect([this](bool isActiveWindow) { emit handleDockClickEvent(isActiveWindow); });
    // The five power-off events stay unconnected.
}

ClientCoreApplication::~ClientCoreApplication() {
    delete notifier_;
    delete singleAppInstance_;
}

bool ClientCoreApplication::tryRunningApp() {
    if (singleAppInstance_->tryRunningApp()) {
        LOG->info("The application is already running..");
        return true;
    }
    connect(singleAppInstance_, &SingleAppInstance::anotherInstanceRunning, this,
            &ClientCoreApplication::activateFromAnotherInstance);
    return false;
}

bool ClientCoreApplication::isRunningApp() const {
    return singleAppInstance_->isRunningApp();
}

bool ClientCoreApplication::isExitWithRestart() const {
    return notifier_->isExitWithRestart();
}

void ClientCoreApplication::release() {
    notifier_->release();
    singleAppInstance_->release();
}

void ClientCoreApplication::exit(int code) {
    release();
    QCoreApplication::exit(code);
}

void ClientCoreApplication::onClientHandlerSigterm(int code, const std::string& message,
                                                   ISystemEventNotifier::OSPlatform platform) {
    LOG->critical("Starting terminate the application");
    LOG->critical("code: {}, message: {}, platform: {}", code, message, enum_name::name(platform));
    // Not release(): the GUI thread goes on meanwhile, so nothing of its own is touched.
    singleAppInstance_->releaseForTermination();
    clientHandlerSigterm(code, QString::fromStdString(message), platform);
}

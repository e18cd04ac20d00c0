#include "gui/main_window/main_window.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

#include <cstdio>

#include "application/client_core_application.h"
#include "common/global/common_global.h"
#include "gui/ui_message/ui_message.h"
#include "platform_injector.h"
#include "server_api.h"
#include "vpn_manager.h"

namespace {

#ifdef KESTRAVA_TEST_HOOKS
std::function<void(int)>& exitHook() {
    static std::function<void(int)> hook;
    return hook;
}
#endif

// A confirmed quit ends the process at once. The single-instance lock goes
// first, so the next start is not refused.
void exitNow(int code) {
    if (auto* app = qobject_cast<ClientCoreApplication*>(QCoreApplication::instance())) app->release();
#ifdef KESTRAVA_TEST_HOOKS
    if (exitHook()) {
        exitHook()(code);
        return;
    }
#endif
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

#ifdef KESTRAVA_TEST_HOOKS
void MainWindow::setExitHook_test(std::function<void(int)> hook) {
    exitHook() = std::move(hook);
}
#endif

MainWindow::MainWindow(vpn::ServiceManager& serviceManager, vpn::VpnManager& vpnManager, QObject* parent)
    : QObject(parent),
      application_(QCoreApplication::instance()),
      vpnManager_(vpnManager),
      serviceManager_(serviceManager) {
    Q_UNUSED(application_)
    Q_UNUSED(serviceManager_)
}

void MainWindow::setMainWindowPtr(QObject* window) {
    mainWindow_ = qobject_cast<QQuickWindow*>(window);
    if (!mainWindow_) qWarning() << "ERROR: Set mainWindowPtr Failed!";
}

QQuickWindow* MainWindow::mainWindowPtr() const {
    return mainWindow_;
}

void MainWindow::takeWindowsDown() {
    vpn::ServerApi::abandonAll();
    for (QWindow* window : QGuiApplication::topLevelWindows()) window->hide();
}

void MainWindow::onProgramTermination() {
    if (vpnManager_.isConnected()) {
        vpnManager_.turnOnIsProgramTermination();
        vpnManager_.disconnectVPN();
    }
}

void MainWindow::onExitFromProgram() {
    qDebug() << "onExitFromProgram";
    qWarning() << "Raise window. Necessary to process this signal";
    if (mainWindow_) mainWindow_->show();
    const QString name = CommonGlobal::getAppName();
    const QString text = vpnManager_.isConnected() ? QObject::tr("warning.vpn_is_connected_confirm_exit").arg(name)
                                                   : QObject::tr("warning.confirm_exit").arg(name);
    if (UIMessage::question(QObject::tr("title.exit_confirmation"), text) != UIMessage::YES) return;
    emit leaving();
    takeWindowsDown();
    onProgramTermination();
    exitNow(1);
}

void MainWindow::forceExitFromProgram() {
    emit leaving();
    takeWindowsDown();
    vpnManager_.turnOnIsProgramTermination();
    vpnManager_.disconnectVPN();
    qDebug() << "Main window: exit program!";
    emit aboutToClose();
    QCoreApplication::quit();
}

void MainWindow::endExitProgram() {
    qDebug() << "Main window: exit program!";
    emit aboutToClose();
    QCoreApplication::quit();
}

void MainWindow::currentThemeMode() {
    vpn::PlatformInjector injector;
    emit setRunningInDarkMode(injector.platform()->isDarkTheme());
}

void MainWindow::onHandleDockClickEvent() {
    if (!mainWindow_) return;
    const bool visible = mainWindow_->isVisible();
    const bool active = mainWindow_->isActive();
    qDebug() << "Dock click: visible" << visible << "active" << active << "application active" << isApplicationActive_;
    if (visible && active && isApplicationActive_)
        mainWindow_->close();
    else
        mainWindow_->show();
}

void MainWindow::onHandleDockEventQuitApplication() {
    qDebug() << "App should terminate. Necessary to process this signal";
    if (forcedExit_)
        forceExitFromProgram();
    else
        onExitFromProgram();
}

void MainWindow::onRestartRequestConfirmed() {
    forceExitFromProgram();
}
void MainWindow::onShutdownRequestConfirmed() {
    forceExitFromProgram();
}
void MainWindow::onLogoutRequestConfirmed() {
    forceExitFromProgram();
}
void MainWindow::onEarlyLogoutRequestInitiated() {
    forcedExit_ = true;
}
void MainWindow::onEarlyRestartRequestInitiated() {
    forcedExit_ = true;
}
void MainWindow::onEarlyShutdownRequestInitiated() {
    forcedExit_ = true;
}
void MainWindow::onShutdownRequestCancelledByUser() {
    forcedExit_ = false;
}

void MainWindow::onSystemWillEnterSleep() {
    if (!vpnManager_.isConnected()) return;
    vpnManager_.setLastConnected(true);
    emit onDisconnect(false);
}

void MainWindow::onSystemWillPowerOn() {
    qDebug() << "System will power on. Necessary to process this signal";
}

void MainWindow::onSystemFullyAwakeNotification() {
    qDebug() << "System did power on. Necessary to process this signal";
    emit reconnected();
}

void MainWindow::onAppCloseRequest() {
    qDebug() << "onAppCloseRequest";
}
void MainWindow::onApplicationActive() {
    isApplicationActive_ = true;
}
void MainWindow::onApplicationInactive() {
    isApplicationActive_ = false;
}
void MainWindow::onConnectViaLink() {
    qDebug() << "onConnectViaLink";
}

void MainWindow::onRaiseWindow() {
    if (!mainWindow_) return;
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
}

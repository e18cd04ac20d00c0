#include "kestrava_application.h"

#include <QDebug>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QThread>

#include <chrono>
#include <thread>

namespace {

// How long the termination report waits for the GUI thread to end the
// process itself before the base ends it.
constexpr auto kSigtermGuiGrace = std::chrono::seconds(10);

const char* osPlatformName(ISystemEventNotifier::OSPlatform platform) {
    switch (platform) {
        case ISystemEventNotifier::OSPlatform::Windows:
            return "Windows";
        case ISystemEventNotifier::OSPlatform::Apple:
            return "Apple";
    }
    return "";
}

}  // namespace

KestravaApplication::KestravaApplication(int& argc, char** argv) : ClientCoreApplication(argc, argv) {
    connect(this, &ClientCoreApplication::activateFromAnotherInstance, this,
            &KestravaApplication::onActivateFromAnotherInstance);
}

KestravaApplication::~KestravaApplication() = default;

bool KestravaApplication::runningApp() {
    const bool running = tryRunningApp();
    qDebug() << "isRunningApp:" << (running ? "true" : "false");
    if (running) qDebug() << "Приложение уже запущенно";
    return running;
}

void KestravaApplication::onActivateFromAnotherInstance() {
    qDebug() << "Сигнал: Приложение уже запущенно";
    emit raise();
}

bool KestravaApplication::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Close:
            emit onAppCloseRequest();
            break;
        case QEvent::FileOpen: {
            const QString url = static_cast<QFileOpenEvent*>(e)->url().url().toLower();
            if (url == QLatin1String("zorvikvpn://"))
                emit raise();
            else if (url == QLatin1String("zorvikvpn:connect://"))
                emit connectViaLink();
            break;
        }
        case QEvent::ApplicationStateChange: {
            const Qt::ApplicationState state = QGuiApplication::applicationState();
            if (state == Qt::ApplicationInactive) {
                qDebug() << "Qt::ApplicationInactive";
                emit applicationInactive();
            } else if (state == Qt::ApplicationActive) {
                qDebug() << "Qt::ApplicationActive";
                emit applicationActive();
            }
            break;
        }
        default:
            break;
    }
    return QGuiApplication::event(e);
}

void KestravaApplication::clientHandlerSigterm(int code, const QString& message,
                                               ISystemEventNotifier::OSPlatform platform) {
    qDebug() << "code:" << code;
    qDebug() << "message:" << message;
    qDebug() << "platform:" << osPlatformName(platform);
    emit crashHandlerSigterm(code, message, platform);
    // The report runs off the GUI thread and the base ends the process once it
    // returns. A receiver on the GUI thread (queued) ends the process there;
    // give it that chance, unless the GUI thread itself is the one stopped.
    const bool queued = QThread::currentThread() != thread();
    if (queued && isSignalConnected(QMetaMethod::fromSignal(&KestravaApplication::crashHandlerSigterm))) {
        std::this_thread::sleep_for(kSigtermGuiGrace);
    }
}

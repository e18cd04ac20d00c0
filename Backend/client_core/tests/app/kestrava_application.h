#pragma once

#include <QString>

#include "application/client_core_application.h"
#include "logger/logger.h"

// Plays the client's own application class in tests: what the client adds
// to the application base, and no more.
class KestravaApplication : public ClientCoreApplication {
    Q_OBJECT
public:
    KestravaApplication(int& argc, char** argv) : ClientCoreApplication(argc, argv) {
        connect(this, &ClientCoreApplication::activateFromAnotherInstance, this,
                &KestravaApplication::onActivateFromAnotherInstance);
    }

    bool runningApp() {
        const bool running = tryRunningApp();
        LOG->debug("isRunningApp: {}", running);
        return running;
    }

    void clientHandlerSigterm(int code, const QString& message, ISystemEventNotifier::OSPlatform platform) override {
        LOG->debug("code: {}, message: {}, platform: {}", code, message.toStdString(), static_cast<int>(platform));
        emit crashHandlerSigterm(code, message, platform);
    }

signals:
    void raise();
    void crashHandlerSigterm(int code, const QString& message, ISystemEventNotifier::OSPlatform platform);

private slots:
    void onActivateFromAnotherInstance() {
        LOG->debug("onActivateFromAnotherInstance");
        emit raise();
    }
};

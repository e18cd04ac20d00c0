#pragma once

#include <QString>

#include "application/client_core_application.h"

class QEvent;

// The client's application object: turns application-level events into Qt
// signals for the hub and the window back-end.
class KestravaApplication : public ClientCoreApplication {
    Q_OBJECT
public:
    KestravaApplication(int& argc, char** argv);
    ~KestravaApplication() override;

    bool runningApp();

protected:
    bool event(QEvent* e) override;

public:
    void clientHandlerSigterm(int code, const QString& message, ISystemEventNotifier::OSPlatform platform) override;

signals:
    void onAppCloseRequest();
    void connectViaLink();
    void raise();
    void applicationActive();
    void applicationInactive();
    void exitProgramRequest();
    void crashHandlerSigterm(int code, QString message, ISystemEventNotifier::OSPlatform platform);

public slots:
    void onActivateFromAnotherInstance();
};

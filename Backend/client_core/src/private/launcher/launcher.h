#pragma once

#include <QObject>
#include <QTimer>

// Opens the client at login: adds the application package to the user's
// session login items or takes it out, and reports changes made elsewhere
// (e.g. in the system's settings), found by polling the list.
class Launcher : public QObject {
    Q_OBJECT
public:
    enum class AppServiceStatus : int {
        NotRegistered = 0,      // disable asked, but the package is not a login item
        AlreadyRegistered = 1,  // enable asked, but the package already is one
        EnableSuccess = 2,
        DisableSuccess = 3,  // every item that resolves to the package was removed
        NotFound = 4,        // disable asked, no item matched during removal
        AccessError = 5,     // package URL or login-item list unavailable, or insertion failed
        UnknownError = 6,
    };
    Q_ENUM(AppServiceStatus)

    explicit Launcher(int pollIntervalMs, QObject* parent = nullptr);
    ~Launcher() override;

    AppServiceStatus setLoginItemEnabled(bool enable);
    static bool isLoginItemEnabled();

signals:
    void autostartStatusChanged(bool enabled);

public slots:
    void checkStatus();

private:
    QTimer pollTimer_;
    bool lastState_ = false;
};

#pragma once

#include <QByteArray>
#include <QString>

#include "i_platform.h"

// Privileged runs of the menu bar popover. With the administrator's consent
// (the system's authorization) they run the command with the caller's own
// rights, never as root, from an argument vector without a shell.
class PopoverWindow {
public:
    virtual ~PopoverWindow() = default;

    // True when launchd's job list names the VPN service.
    bool isAppRun();
    // command: a program and its arguments as a command line's words; true
    // when it ran and exited with 0. text is not used.
    bool runAppScript(const QString& command, const QString& text);
    // Runs the tool at path with itself and argument as its arguments; true
    // when it ran and exited with 0.
    bool runC(const QString& path, const QString& argument);
    bool relaunchApp() { return true; }
    bool chechAdmin() { return true; }
};

// The standard output of a command line's words run without a shell; empty
// when the program cannot be started.
QString execCmd(const QString& command);
QByteArray getKastil();
QByteArray additionalData();
QByteArray primaryData();

namespace vpn {

class MacPlatform : public IPlatform {
    Q_OBJECT
public:
    // Longest store reply read; a real one is a few kilobytes.
    static constexpr qint64 kMaxStoreReplyBytes = 4 * 1024 * 1024;
    static constexpr int kStoreTimeoutMs = 10000;

    // storeHost: the store lookup's host (with a port, if any); the build's
    // setting unless given.
    explicit MacPlatform(const QString& storeHost = QString());

    LastVersionGettingResult receiveLastStoreVersion() override;
    // Adapter DNS overrides are another system's; nothing runs here.
    bool runSystemCommand(const QString& program, const QStringList& arguments) override;
    QVector<NetworkAdapterSettings> networkAdapterSettings() override;
    bool isDarkTheme() override;

private:
    QString storeHost_;
    PopoverWindow popover_;
};

}  // namespace vpn

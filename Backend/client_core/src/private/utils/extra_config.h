#pragma once

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

// The user's extra options file "zorvikvpn_extra.conf" in the application
// data folder; read anew on every call, never written.
class ExtraConfig {
public:
    static ExtraConfig& instance();

    QString getExtraConfig(bool log);
    QStringList extraConfigEntries();
    // The value of the first line that is exactly the keyword "remote", one
    // blank and one value; may be a host name.
    QString getRemoteIpFromExtraConfig();

    const QString& path() const { return path_; }

private:
    ExtraConfig();

    QRecursiveMutex mutex_;
    QString path_;
};

#pragma once

#include <QByteArray>
#include <QString>

// Small helpers both programs share.
class Utils {
public:
    static const QString REG_EXP_URL;

    static QString getRandomString(int count);
    // Uniform in [lowest, highest]; not for cryptography.
    static int generateIntegerRandom(int lowest, int highest);
    static QString toBase64(const QString& text);
    static QString fromBase64(const QString& text);
    static bool isUrlValid(const QString& url);
    static bool isRunningAsAdministrator();
    static QString userName(const QByteArray& variable);
    static QString systemLogPath();
    static bool initializePath(const QString& folder);
    static bool createEmptyFile(const QString& path);
    static QString executable(const QString& name, bool withFolder);
    static QString usrExecutable(const QString& name);
    static bool processIsRunning(const QString& name);
    static void killProcessByName(const QString& name);
    static bool copyDirectoryRecursive(QString source, QString target);
};

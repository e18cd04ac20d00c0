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

    // Defined by the client library, the only user of the two below.

    // Keeps one named operation from running twice at once, across threads
    // and nested event loops: build one on the stack and go on only when
    // startProcessingIfIsnt() answers true. An empty name never runs.
    class ProcessingChecker {
    public:
        explicit ProcessingChecker(const QString& name);
        ~ProcessingChecker();
        ProcessingChecker(const ProcessingChecker&) = delete;
        ProcessingChecker& operator=(const ProcessingChecker&) = delete;

        bool startProcessingIfIsnt();

    private:
        QString name_;
        bool startedHere_ = false;
    };

    // Releases a Core Foundation object; null is ignored.
    static void CFRelease(const void* object);
};

// Shared by the service API's tests: the application object, a folder under
// the build tree, and update manifests made with the openssl program.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace apitest {

// One application object for the whole program, gone before exit so that
// the network stack's threads and caches end with it.
class AppEnvironment : public ::testing::Environment {
public:
    static QCoreApplication*& instance() {
        static QCoreApplication* app = nullptr;
        return app;
    }
    void TearDown() override {
        delete instance();
        instance() = nullptr;
    }
};

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "Kestrava";
    static char* argv[] = {name, nullptr};
    if (AppEnvironment::instance() == nullptr) {
        AppEnvironment::instance() = new QCoreApplication(argc, argv);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.32.6"));
        ::testing::AddGlobalTestEnvironment(new AppEnvironment);
    }
    return *AppEnvironment::instance();
}

// This program's own folder under the build tree.
inline QString dir(const QString& sub) {
    const QString path = QStringLiteral(API_TEST_DIR "/") + sub;
    QDir().mkpath(path);
    return path;
}

// The value NAME of the build's keys file.
inline QByteArray buildKey(const char* name) {
    QFile f(QStringLiteral(API_KEYS_FILE));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const auto& line : f.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name) + '=')) {
            return line.mid(static_cast<int>(qstrlen(name)) + 1).trimmed();
        }
    }
    return {};
}

// AES-256-CBC by the openssl program (hex key and IV).
inline QByteArray opensslEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv) {
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
             QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())});
    p.waitForStarted();
    p.write(plain);
    p.closeWriteChannel();
    p.waitForFinished();
    return p.readAllStandardOutput();
}

// The manifest's two wrappers around a plain text, encrypted with keyB64.
inline QByteArray manifest(const QByteArray& plain, const QByteArray& keyB64, bool flipCipherByte = false) {
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QByteArray cipher = opensslEncrypt(plain, QByteArray::fromBase64(keyB64), iv);
    if (flipCipherByte && !cipher.isEmpty()) {
        cipher[cipher.size() - 1] = static_cast<char>(cipher[cipher.size() - 1] ^ 0x5a);
    }
    const QJsonObject inner{{QStringLiteral("iv"), QString::fromLatin1(iv.toBase64())},
                            {QStringLiteral("value"), QString::fromLatin1(cipher.toBase64())}};
    const QJsonObject envelope{
        {QStringLiteral("payload"), QString::fromLatin1(QJsonDocument(inner).toJson().toBase64())}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

}  // namespace apitest

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include "client_mac_platform.h"
#include "test_limits.h"

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "Kestrava";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// A loopback HTTPS peer that answers every request with one scripted reply
// and keeps the request lines.
class StorePeer : public QTcpServer {
public:
    StorePeer(const QSslCertificate& certificate, const QSslKey& key) : certificate_(certificate), key_(key) {
        listen(QHostAddress::LocalHost);
    }
    int status = 200;
    QByteArray body;
    QByteArray location;  // sent with a redirect
    QList<QByteArray> requests;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        auto* received = new QByteArray;
        connect(socket, &QObject::destroyed, [received] { delete received; });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const int end = received->indexOf("\r\n\r\n");
            if (end < 0) return;
            requests.append(received->left(received->indexOf("\r\n")));
            const QByteArray moved = location.isEmpty() ? QByteArray() : "Location: " + location + "\r\n";
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" + moved +
                          "Content-Type: application/json\r\n" + "Content-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

// A test CA made by openssl, trusted by default, and a server certificate
// for "localhost" that it signed.
class StoreLookupTest : public ::testing::Test {
protected:
    // Once per process; a failure here fails the test.
    void SetUp() override {
        static bool made = false;
        if (!made) {
            ASSERT_NO_FATAL_FAILURE(makePki());
        }
        made = true;
    }
    static void TearDownTestSuite() { QDir(pkiDir()).removeRecursively(); }
    // CTest runs the tests side by side: each process has its own.
    static QString pkiDir() {
        return QStringLiteral(APP_LOGIC_TEST_DIR "/pki-%1").arg(QCoreApplication::applicationPid());
    }
    static void makePki() {
        app();
        const QString dir = pkiDir();
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile ext(dir + "/server.ext");
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
        ext.close();
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        for (const QStringList& args :
             {QStringList{"req", "-x509"} + ec +
                  QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kestrava Test CA"},
              QStringList{"req"} + ec +
                  QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
              QStringList{"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}}) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir);
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start("openssl", args);
            ASSERT_TRUE(openssl.waitForFinished(test_limits::scaled(60000)));
            ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(dir + "/ca.pem");
        QSslConfiguration::setDefaultConfiguration(tls);
        certificate() = QSslCertificate::fromPath(dir + "/server.pem").value(0);
        QFile key(dir + "/server.key");
        ASSERT_TRUE(key.open(QIODevice::ReadOnly));
        privateKey() = QSslKey(&key, QSsl::Ec);
        ASSERT_FALSE(certificate().isNull());
        ASSERT_FALSE(privateKey().isNull());
    }
    static QSslCertificate& certificate() {
        static QSslCertificate c;
        return c;
    }
    static QSslKey& privateKey() {
        static QSslKey k;
        return k;
    }
};

QByteArray answer(int count, const char* version = "1.2.3") {
    return "{\"resultCount\":" + QByteArray::number(count) + ",\"results\":[{\"version\":\"" + version +
           "\",\"trackName\":\"Kestrava\"}]}";
}

TEST_F(StoreLookupTest, VersionFromTheStore) {
    StorePeer peer(certificate(), privateKey());
    ASSERT_TRUE(peer.isListening());
    const QString localhost = QStringLiteral("localhost:%1").arg(peer.serverPort());
    const QString byAddress = QStringLiteral("127.0.0.1:%1").arg(peer.serverPort());
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        QString host;
        int result;
        QString version;
    };
    const Case cases[] = {
        {"one result", 200, answer(1), localhost, 0, "1.2.3"},
        {"two results", 200, answer(2), localhost, 1, ""},
        {"no result", 200, "{\"resultCount\":0,\"results\":[]}", localhost, 1, ""},
        {"count as text", 200, "{\"resultCount\":\"1\",\"results\":[{\"version\":\"1.2.3\"}]}", localhost, 1, ""},
        {"not found", 404, answer(1), localhost, 1, ""},
        {"redirect, not followed", 302, answer(1), localhost, 1, ""},
        {"not JSON", 200, "<html>1.2.3</html>", localhost, 1, ""},
        {"empty body", 200, "", localhost, 1, ""},
        {"oversized", 200, answer(1) + QByteArray(6 * 1024 * 1024, ' '), localhost, 1, ""},
        {"certificate of another name", 200, answer(1), byAddress, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.status = c.status;
        peer.body = c.body;
        peer.location = c.status == 302 ? "https://" + localhost.toUtf8() + "/elsewhere" : QByteArray();
        peer.requests.clear();
        vpn::MacPlatform platform(c.host);
        const LastVersionGettingResult result = platform.receiveLastStoreVersion();
        EXPECT_EQ(result.status, c.result);
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.version_int, 0);
        if (c.host == localhost) {
            EXPECT_EQ(peer.requests.size(), 1);
            EXPECT_EQ(peer.requests.value(0).toStdString(),
                      "GET /lookup?bundleId=com.example.kestrava%2Bfixture&entity=desktopSoftware HTTP/1.1");
        }
    }
}

TEST_F(StoreLookupTest, NoPeer) {
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    vpn::MacPlatform platform(QStringLiteral("localhost:%1").arg(port));
    const LastVersionGettingResult result = platform.receiveLastStoreVersion();
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.version.isEmpty());
}

}  // namespace

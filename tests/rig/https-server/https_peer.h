// The tests' HTTPS peer (server.py) from C++: certificates, start and stop,
// the script, and the log of what the client sent. Link a test with
// kestrava_use_https_peer (https_peer.cmake).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <utility>

#include "test_limits.h"

#ifndef KESTRAVA_HTTPS_PEER_DIR
#error "KESTRAVA_HTTPS_PEER_DIR is set by kestrava_use_https_peer"
#endif

namespace testpeer {

inline QString peerFile(const char* name) {
    return QStringLiteral(KESTRAVA_HTTPS_PEER_DIR "/") + QLatin1String(name);
}

// Makes (once) the test CA and the peer's certificates for these host names
// in dir (one folder per set of names, under the build tree). Returns false
// when openssl failed.
inline bool ensureCerts(const QString& dir, const QStringList& names) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/bash"), QStringList{peerFile("make-certs.sh"), dir} + names);
    return p.waitForFinished(test_limits::scaled(120000)) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// Lets this process's TLS trust the test CA, beside the system's CAs.
inline bool trustTestCa(const QString& caPem) {
    const auto certs = QSslCertificate::fromPath(caPem, QSsl::Pem);
    if (certs.isEmpty()) {
        return false;
    }
    auto conf = QSslConfiguration::defaultConfiguration();
    auto cas = conf.caCertificates();
    cas += certs;
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    return true;
}

// Points host names at an address through /etc/hosts. Only inside the
// sandbox, whose /etc is a throw-away copy; anywhere else it refuses.
inline bool pointHostsAt(const QStringList& names, const QString& address) {
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        return false;
    }
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::Append | QIODevice::Text)) {
        return false;
    }
    for (const auto& name : names) {
        hosts.write(QStringLiteral("%1 %2\n").arg(address, name).toUtf8());
    }
    return hosts.flush();
}

// One request the peer read, as its log holds it.
struct Request {
    QString listener;  // "https" or "http"
    QString method;
    QString target;  // path with query
    QString path;
    QList<QPair<QString, QString>> headers;
    QString body;

    bool hasHeader(const QString& name) const {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }
    QString header(const QString& name) const {
        for (const auto& h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                return h.second;
            }
        }
        return {};
    }
};

// The certificate the peer shows (see make-certs.sh).
enum class PeerCert { Good, Expired, WrongName, Untrusted };

struct PeerOptions {
    QString bind = QStringLiteral("127.0.0.1");
    int httpsPort = 0;  // 0: a free port
    int httpPort = -1;  // -1: no plain listener; 0: a free port
    PeerCert cert = PeerCert::Good;
};

class HttpsPeer {
public:
    using Cert = PeerCert;
    using Options = PeerOptions;

    // workDir: this peer's own folder (script, log); certDir: from ensureCerts.
    HttpsPeer(QString workDir, QString certDir) : work_(std::move(workDir)), certs_(std::move(certDir)) {
        QDir().mkpath(work_);
        setScript(QJsonObject{});
    }
    ~HttpsPeer() { stop(); }
    HttpsPeer(const HttpsPeer&) = delete;
    HttpsPeer& operator=(const HttpsPeer&) = delete;

    QString caPem() const { return certs_ + QStringLiteral("/ca.pem"); }

    bool start(const Options& options = Options{}) {
        stop();
        QFile::remove(path("ready"));
        clearLog();
        static const char* const certNames[] = {"server.pem", "expired.pem", "wrongname.pem", "untrusted.pem"};
        const QString cert = certs_ + QLatin1Char('/') + QLatin1String(certNames[static_cast<int>(options.cert)]);
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(QStringLiteral("python3"),
                    {peerFile("server.py"), QStringLiteral("--cert"), cert, QStringLiteral("--key"),
                     certs_ + QStringLiteral("/server.key"), QStringLiteral("--script"), path("script.json"),
                     QStringLiteral("--log"), path("log"), QStringLiteral("--ready"), path("ready"),
                     QStringLiteral("--bind"), options.bind, QStringLiteral("--https-port"),
                     QString::number(options.httpsPort), QStringLiteral("--http-port"),
                     QString::number(options.httpPort)});
        if (!proc_.waitForStarted(test_limits::scaled(30000))) {
            return false;
        }
        QDeadlineTimer deadline(test_limits::scaled(60000));
        while (!deadline.hasExpired()) {
            QFile ready(path("ready"));
            if (ready.open(QIODevice::ReadOnly)) {
                const auto o = QJsonDocument::fromJson(ready.readAll()).object();
                httpsPort_ = o.value(QStringLiteral("https")).toInt();
                httpPort_ = o.value(QStringLiteral("http")).toInt(-1);
                return httpsPort_ > 0;
            }
            if (proc_.state() == QProcess::NotRunning) {
                return false;
            }
            QThread::msleep(20);
        }
        return false;
    }

    void stop() {
        if (proc_.state() == QProcess::NotRunning) {
            return;
        }
        proc_.terminate();
        if (!proc_.waitForFinished(test_limits::scaled(15000))) {
            proc_.kill();
            proc_.waitForFinished(test_limits::scaled(15000));
        }
    }

    int httpsPort() const { return httpsPort_; }
    int httpPort() const { return httpPort_; }

    // The whole script: {"routes": {...}, "default": {...}} (see server.py).
    void setScript(const QJsonObject& script) {
        QSaveFile f(path("script.json"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QJsonDocument(script).toJson(QJsonDocument::Compact));
            f.commit();
        }
    }
    // Scripts one path (a rule object, or an array of rules answered in turn).
    void route(const QString& target, const QJsonValue& rule) {
        routes_.insert(target, rule);
        setScript(QJsonObject{{QStringLiteral("routes"), routes_}});
    }
    void clearRoutes() {
        routes_ = QJsonObject{};
        setScript(QJsonObject{});
    }

    void clearLog() { QFile::remove(path("log")); }

    QVector<Request> requests() const {
        QVector<Request> out;
        for (const auto& o : logEntries()) {
            if (!o.contains(QStringLiteral("method"))) {
                continue;
            }
            Request r;
            r.listener = o.value(QStringLiteral("listener")).toString();
            r.method = o.value(QStringLiteral("method")).toString();
            r.target = o.value(QStringLiteral("target")).toString();
            r.path = o.value(QStringLiteral("path")).toString();
            r.body = o.value(QStringLiteral("body")).toString();
            for (const auto& h : o.value(QStringLiteral("headers")).toArray()) {
                const auto pair = h.toArray();
                r.headers.append({pair.at(0).toString(), pair.at(1).toString()});
            }
            out.append(r);
        }
        return out;
    }

    // Failed TLS handshakes, with OpenSSL's reason.
    QStringList tlsErrors() const {
        QStringList out;
        for (const auto& o : logEntries()) {
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("tls_error")) {
                out.append(o.value(QStringLiteral("reason")).toString());
            }
        }
        return out;
    }

    // Log entries of one event ("tls_error", "sent"; see server.py).
    QVector<QJsonObject> events(const QString& name) const {
        QVector<QJsonObject> out;
        for (const auto& o : logEntries()) {
            if (o.value(QStringLiteral("event")).toString() == name) {
                out.append(o);
            }
        }
        return out;
    }

    // Waits (running the caller's events) until the log holds n requests.
    bool waitForRequests(int n, int ms = 30000) const {
        QDeadlineTimer deadline(ms);
        while (requests().size() < n) {
            if (deadline.hasExpired()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

private:
    QString path(const char* name) const { return work_ + QLatin1Char('/') + QLatin1String(name); }

    QVector<QJsonObject> logEntries() const {
        QVector<QJsonObject> out;
        QFile f(path("log"));
        if (!f.open(QIODevice::ReadOnly)) {
            return out;
        }
        for (const auto& line : f.readAll().split('\n')) {
            const auto doc = QJsonDocument::fromJson(line);
            if (doc.isObject()) {
                out.append(doc.object());
            }
        }
        return out;
    }

    QString work_;
    QString certs_;
    QProcess proc_;
    QJsonObject routes_;
    int httpsPort_ = -1;
    int httpPort_ = -1;
};

}  // namespace testpeer

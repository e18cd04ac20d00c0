#pragma once

// The service's content-delivery host inside the sandbox: an HTTPS server on
// loopback port 443 (Python's standard library) serving "status.json", with a
// certificate for the host from a test CA of its own. The host name reaches it
// through the sandbox's /etc/hosts; the client trusts the CA through
// KESTRAVA_EXTRA_CA.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include "tunnel_rig.h"

class StatusServer {
public:
    // Only ever called inside the sandbox, where /etc is a throw-away overlay.
    StatusServer(const QString& dir, const QString& host) : dir_(dir) {
        QDir().mkpath(dir_ + "/www");
        ok_ = tunnel_rig::run("bash", {"-c", R"(set -e
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Test CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$2" -keyout host.key -out host.csr 2>/dev/null
printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$2" > host.ext
openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile host.ext -out host.pem 2>/dev/null
chmod 0644 ca.pem
echo "127.0.0.1 $2" >> /etc/hosts)", "status", dir_, host}, &error_);
        tunnel_rig::writeText(dir_ + "/www/status.json", "{\"status\": \"ok\"}\n");
        tunnel_rig::writeText(dir_ + "/serve.py", R"(import http.server, functools, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1] + "/www")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + "/host.pem", sys.argv[1] + "/host.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print("serving", flush=True)
server.serve_forever()
)");
    }
    ~StatusServer() { stop(); }
    bool prepared() const { return ok_; }
    QString error() const { return error_; }
    QString caFile() const { return dir_ + "/ca.pem"; }

    // True once it serves.
    bool start() {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("python3", {dir_ + "/serve.py", dir_});
        return process_.waitForReadyRead(30000) && process_.readLine().startsWith("serving");
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

private:
    QString dir_;
    QString error_;
    bool ok_ = false;
    QProcess process_;
};

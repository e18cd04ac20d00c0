#include "tls_trust.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

#include <mutex>

namespace vpn {

int trustExtraCa() {
    const QString path = qEnvironmentVariable(kExtraCaVariable);
    if (path.isEmpty()) return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Extra CA file not readable:" << path;
        return 0;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning() << "No certificate in the extra CA file:" << path;
        return 0;
    }
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    int added = 0;
    for (const QSslCertificate& cert : extra) {
        if (trusted.contains(cert)) continue;
        // Setting a configuration's CA list, or adding to it, ends the
        // system store's loading on demand, so only the whole store listed
        // beside the extra CA would keep it trusted. Adding to the default
        // list keeps that loading: the one call for it is deprecated.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QSslSocket::addDefaultCaCertificate(cert);
        QT_WARNING_POP
        ++added;
    }
    return added;
}

QSslConfiguration serviceTlsConfiguration() {
    static std::mutex mutex;
    static bool trusted = false;
    {
        // A request on another thread waits until the certificate is in.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!trusted && !qEnvironmentVariableIsEmpty(kExtraCaVariable)) {
            trusted = true;
            const int added = trustExtraCa();
            if (added > 0) qDebug() << "Extra CA certificates trusted:" << added;
        }
    }
    return QSslConfiguration::defaultConfiguration();
}

}  // namespace vpn

#include "tls_trust.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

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
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Setting a list ends the system's CAs loading on demand: keep them in it.
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate& cert : config.caCertificates()) {
        if (!cas.contains(cert)) cas << cert;
    }
    cas += extra;
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    return extra.size();
}

}  // namespace vpn

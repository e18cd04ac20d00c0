// The update manifest: a Base64 envelope around an AES-256-CBC encrypted
// document whose "data" -> "macos" -> "cdn" entry names the newest version.
#include <QDebug>

#include "aes_cbc.h"
#include "app_build_settings.h"
#include "pretty_print.h"
#include "server_api.h"

namespace vpn {

LastVersionGettingResult ServerApi::receiveLastVersionOffGuiThread() {
    // Over the same settings, as the start's worker asks.
    ServerApi own(settings_, false);
    return own.receiveLastVersion();
}

LastVersionGettingResult ServerApi::receiveLastVersion() {
    const QString url = QStringLiteral("%1/update/%2/%3")
                            .arg(QStringLiteral("https://%1").arg(QLatin1String(build::kCdnHost)),
                                 QStringLiteral("kestrava/v1"), QStringLiteral("versions.json"));
    refreshTokenIfNeed();
    const QByteArray body = makeRequestAndSend(url, OperationType::Get, QJsonObject(), false, true);
    const DecodedData decoded = decodeCryptedData(body, 1);

    LastVersionGettingResult result;
    QJsonDocument document;
    if (!tryParseJson(decoded.data, document, result)) {
        return result;
    }
    const QJsonObject data = document.object().value(QLatin1String("data")).toObject();
    if (data.isEmpty()) {
        qWarning() << "No updates for devices";
        result.status = 8;
        return result;
    }
    const QJsonObject macos = data.value(QLatin1String("macos")).toObject();
    if (macos.isEmpty()) {
        qWarning() << "No update for current device";
        result.status = 8;
        return result;
    }
    qDebug() << "store id:"
             << "cdn";
    const QJsonObject cdn = macos.value(QLatin1String("cdn")).toObject();
    if (cdn.isEmpty()) {
        qWarning() << "No update for current store";
        result.status = 8;
        return result;
    }
    result.version = cdn.value(QLatin1String("version")).toString();
    result.version_int = cdn.value(QLatin1String("version_int")).toInt();
    result.url = cdn.value(QLatin1String("url")).toString();
    result.status = 0;
    return result;
}

ServerApi::DecodedData ServerApi::decodeCryptedData(const QByteArray& body, int /*type: one key for both*/) {
    DecodedData result;
    const B64Envelope envelope = tryParseB64Encoded(body);
    if (envelope.status != 0) {
        result.status = envelope.status;
        result.message = envelope.message;
        qDebug() << "Get Base64 encoded data error:" << envelope.status << envelope.message;
        return result;
    }
    const AesEnvelope aes = tryParseAESEncoded(QJsonDocument(envelope.inner).toJson());
    if (aes.status != 0) {
        result.status = aes.status;
        result.message = aes.message;
        qDebug() << "Get AES encoded data error:" << aes.status << aes.message;
        return result;
    }
    const QByteArray cipher = QByteArray::fromBase64(aes.value.toLocal8Bit());
    const QByteArray iv = QByteArray::fromBase64(aes.iv.toLocal8Bit());
    const QByteArray key = QByteArray::fromBase64(QByteArray(build::kManifestKey));
    result.data = aes::decrypt256Cbc(cipher, key, iv);
    if (result.data.isEmpty()) {
        result.status = 1;
        result.message = QStringLiteral("AES Decrypt ERROR!");
    } else {
        result.status = 0;
        result.message.clear();
    }
    return result;
}

ServerApi::B64Envelope ServerApi::tryParseB64Encoded(const QByteArray& body) {
    B64Envelope result;
    result.status = 1;
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return result;
    }
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result;
    }
    const QByteArray payload = QByteArray::fromBase64(object.value(QLatin1String("payload")).toString().toLocal8Bit());
    result.inner = QJsonDocument::fromJson(payload).object();
    if (result.inner.isEmpty()) {
        result.status = 4;
        qCritical() << "ERROR: Node Info Incorrect Json Format!";
    } else {
        result.status = 0;
    }
    return result;
}

ServerApi::AesEnvelope ServerApi::tryParseAESEncoded(const QByteArray& body) {
    AesEnvelope result;
    result.status = 1;
    QJsonDocument document;
    if (!tryParseJson(body, document, result)) {
        return result;
    }
    const QJsonObject object = document.object();
    if (!parseResponseStatus(object, result)) {
        return result;
    }
    result.iv = object.value(QLatin1String("iv")).toString();
    result.value = object.value(QLatin1String("value")).toString();
    return result;
}

}  // namespace vpn

#include "xray_config_check.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace xray_config {

namespace {

using Refusal = std::optional<std::string>;

// Services the client never needs, each a listener or a door into xray.
const QSet<QString> kRefusedSections{"api", "stats", "metrics", "reverse"};
// Inbounds a client uses: a local proxy for the tunnel bridge or apps.
const QSet<QString> kInboundProtocols{"socks", "http", "mixed", "dokodemo-door", "tunnel"};
// Keys whose value is a file or folder xray would open or create.
const QSet<QString> kFileKeys{"certificateFile", "keyFile", "masterKeyLog", "dsSettings"};
// Transports over a Unix socket, whose path xray creates or follows.
const QSet<QString> kSocketNetworks{"domainsocket", "ds", "unix"};
constexpr int kFirstUnprivilegedPort = 1024;

std::string text(const QString& s) {
    return s.toStdString();
}

Refusal refuse(const QString& field, const std::string& why) {
    return text(field) + ": " + why;
}

bool isNothing(const QJsonValue& value) {
    return value.isUndefined() || value.isNull() ||
           (value.isString() && (value.toString().isEmpty() || value.toString() == "none"));
}

// A port, or a range "A-B", or a list "A,B-C", all above the privileged ones.
bool unprivilegedPorts(const QJsonValue& value) {
    if (value.isDouble()) {
        const double port = value.toDouble();
        return port == static_cast<int>(port) && port >= kFirstUnprivilegedPort && port <= 65535;
    }
    if (!value.isString() || value.toString().isEmpty()) return false;
    for (const QString& part : value.toString().split(',')) {
        const QStringList ends = part.trimmed().split('-');
        if (ends.size() > 2) return false;
        for (const QString& end : ends) {
            bool ok = false;
            const int port = end.trimmed().toInt(&ok);
            if (!ok || port < kFirstUnprivilegedPort || port > 65535) return false;
        }
    }
    return true;
}

Refusal checkInbound(const QJsonValue& value, const QString& field) {
    if (!value.isObject()) return refuse(field, "is not an object");
    const QJsonObject inbound = value.toObject();
    const QString listen = inbound.value("listen").toString();
    const QHostAddress address(listen);
    if (!inbound.value("listen").isString() || address.isNull() || !address.isLoopback())
        return refuse(field + ".listen", "an inbound listens on a loopback address only");
    if (!unprivilegedPorts(inbound.value("port")))
        return refuse(field + ".port", "an inbound listens on ports from 1024 to 65535 only");
    const QString protocol = inbound.value("protocol").toString();
    if (!kInboundProtocols.contains(protocol))
        return refuse(field + ".protocol", "\"" + text(protocol) + "\" is no local proxy a client needs");
    return std::nullopt;
}

// Geo data from a file of the configuration's choosing ("ext:FILE:TAG").
bool namesGeoFile(const QString& s) {
    return s.startsWith("ext:") || s.startsWith("ext-domain:") || s.startsWith("ext-ip:");
}

// Every field at any depth: no file, folder or Unix socket named anywhere.
// Geo data is named in the rules of routing and DNS only.
Refusal checkTree(const QJsonValue& value, const QString& field) {
    const bool geoScope = field.startsWith("routing") || field.startsWith("dns");
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            if (auto why = checkTree(array.at(i), field + "[" + QString::number(i) + "]")) return why;
        return std::nullopt;
    }
    if (value.isString()) {
        if (geoScope && namesGeoFile(value.toString())) return refuse(field, "names a file");
        return std::nullopt;
    }
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const QString sub = field.isEmpty() ? key : field + "." + key;
        if (kFileKeys.contains(key) && !isNothing(it.value())) return refuse(sub, "names a file or folder");
        if (geoScope && namesGeoFile(key)) return refuse(sub, "names a file");
        if ((key == "network" || key == "transport") && kSocketNetworks.contains(it.value().toString()))
            return refuse(sub, "a Unix socket transport is not allowed");
        if (key == "listen" && field != "inbounds" && !field.startsWith("inbounds["))
            return refuse(sub, "only an inbound may listen");
        if (auto why = checkTree(it.value(), sub)) return why;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const QString& configText) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(configText.toUtf8(), &parseError);
    if (!document.isObject()) return "the configuration is not a JSON object";
    const QJsonObject root = document.object();
    for (const QString& section : kRefusedSections)
        if (root.contains(section)) return refuse(section, "no such service is allowed");
    const QJsonObject log = root.value("log").toObject();
    for (const char* key : {"access", "error"})
        if (!isNothing(log.value(key)))
            return refuse(QString("log.") + key, "log file \"" + std::string(key) + "\" is not allowed");
    const QJsonValue inbounds = root.value("inbounds");
    if (!inbounds.isUndefined() && !inbounds.isArray()) return refuse("inbounds", "is not a list");
    const QJsonArray list = inbounds.toArray();
    for (int i = 0; i < list.size(); ++i)
        if (auto why = checkInbound(list.at(i), "inbounds[" + QString::number(i) + "]")) return why;
    return checkTree(root, QString());
}

}  // namespace xray_config

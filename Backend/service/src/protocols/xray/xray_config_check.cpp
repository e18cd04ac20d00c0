#include "xray_config_check.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <vector>

namespace xray_config {

namespace {

using Refusal = std::optional<std::string>;

// Names below are as folded(): xray matches a key to its field whatever the
// letter case, so every comparison here does too.

// Services the client never needs, each a listener or a door into xray.
const QSet<QString> kRefusedSections{"api", "stats", "metrics", "reverse"};
// The older spellings of "inbounds", which xray still reads (an inbound
// there listens on every address unless told otherwise).
const QSet<QString> kOldInbounds{"inbound", "inbounddetour"};
// Inbounds a client uses: a local proxy for the tunnel bridge or apps.
const QSet<QString> kInboundProtocols{"socks", "http", "mixed", "dokodemo-door", "tunnel"};
// Keys whose value is a file or folder xray would open or create.
const QSet<QString> kFileKeys{"certificatefile", "keyfile", "masterkeylog", "dssettings"};
// Transports over a Unix socket, whose path xray creates or follows.
const QSet<QString> kSocketNetworks{"domainsocket", "ds", "unix"};
constexpr int kFirstUnprivilegedPort = 1024;

// Which part of the configuration a value sits in.
enum class Scope { Other, Inbounds, GeoRules };

std::string text(const QString& s) {
    return s.toStdString();
}

Refusal refuse(const QString& field, const std::string& why) {
    return text(field) + ": " + why;
}

QString join(const QString& field, const QString& key) {
    return field.isEmpty() ? key : field + "." + key;
}

// A name as xray's reader (Go's encoding/json) matches it to a field:
// letter case folded. Only ASCII names come here for a field (see
// unreadableName); a data key keeps its other characters as they are.
QString folded(const QString& name) {
    QString out = name;
    for (QChar& c : out)
        if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

struct Member {
    QString key;  // as the configuration spells it, for a refusal
    QJsonValue value;
};

// The member whose name folds to `name` (at most one: see repeatedKey).
Member member(const QJsonObject& object, const QString& name) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (folded(it.key()) == name) return {it.key(), it.value()};
    return {name, QJsonValue(QJsonValue::Undefined)};
}

// The string that starts at text[at] (a quote), with its escapes undone;
// `at` ends on the closing quote. The text is known to be valid JSON.
QString unquoted(const QString& text, int& at) {
    QString out;
    for (++at; at < text.size() && text.at(at) != '"'; ++at) {
        if (text.at(at) != '\\' || at + 1 >= text.size()) {
            out += text.at(at);
            continue;
        }
        const QChar e = text.at(++at);
        if (e == 'u') {
            out += QChar(text.mid(at + 1, 4).toUShort(nullptr, 16));
            at += 4;
        } else {
            const int simple = QString("bfnrt").indexOf(e);
            out += simple < 0 ? e : QLatin1Char("\b\f\n\r\t"[simple]);
        }
    }
    return out;
}

// xray's reader takes every copy of a repeated key (objects merged, the last
// value otherwise) where a parsed document keeps only the last: a key that
// repeats another of its object, in whatever letter case, is refused.
Refusal repeatedKey(const QString& text) {
    struct Level {
        bool object;
        QSet<QString> names;
        QString key;
        int index;
    };
    std::vector<Level> levels;
    // The path is spelled out only for a refusal: most configurations have none.
    const auto fieldOf = [&levels](const QString& key) {
        QString field;
        for (size_t i = 0; i + 1 < levels.size(); ++i)
            field = levels[i].object ? join(field, levels[i].key)
                                     : field + "[" + QString::number(levels[i].index) + "]";
        return join(field, key);
    };
    bool keyNext = false;
    for (int at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', {}, {}, 0});
            keyNext = c == '{';
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty()) {
            keyNext = levels.back().object;
            if (!keyNext) ++levels.back().index;
        } else if (c == '"') {
            const QString s = unquoted(text, at);
            if (!keyNext || levels.empty()) continue;
            Level& level = levels.back();
            const QString name = folded(s);
            if (level.names.contains(name))
                return refuse(fieldOf(s), "repeats another key of its object (xray ignores letter case)");
            level.names.insert(name);
            level.key = s;
            keyNext = false;
        }
    }
    return std::nullopt;
}

bool isAscii(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Objects whose keys are data that xray takes as they stand (a Go map), not
// names of its fields: HTTP headers wherever they are, DNS hosts, the
// policy's levels, a routing rule's attributes. `where` holds the folded keys
// down to the object, lists left out.
bool keysAreData(const QStringList& where) {
    static const QList<QStringList> kDataMaps{{"dns", "hosts"}, {"policy", "levels"}, {"routing", "rules", "attrs"}};
    return (!where.isEmpty() && where.last() == "headers") || kDataMaps.contains(where);
}

// Which characters beyond ASCII Go's JSON reader takes for ASCII letters in a
// field's name differs between Go versions (the Kelvin sign and the long s in
// all of them, the Turkish i's and more in newer ones), so no list of them
// fits every xray build. A name with any such character is refused wherever
// xray looks for a field: what this check reads is then what xray uses.
Refusal unreadableName(const QJsonValue& value, const QString& field, QStringList& where) {
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            if (auto why = unreadableName(array.at(i), field + "[" + QString::number(i) + "]", where)) return why;
        return std::nullopt;
    }
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const bool data = keysAreData(where);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString sub = join(field, it.key());
        if (!data && !isAscii(it.key()))
            return refuse(sub, "a name with a character outside ASCII, which xray may read as another field's or none");
        where.push_back(folded(it.key()));
        auto why = unreadableName(it.value(), sub, where);
        where.pop_back();
        if (why) return why;
    }
    return std::nullopt;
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
    const Member listen = member(inbound, "listen");
    const QHostAddress address(listen.value.toString());
    if (!listen.value.isString() || address.isNull() || !address.isLoopback())
        return refuse(join(field, listen.key), "an inbound listens on a loopback address only");
    const Member port = member(inbound, "port");
    if (!unprivilegedPorts(port.value))
        return refuse(join(field, port.key), "an inbound listens on ports from 1024 to 65535 only");
    const Member protocol = member(inbound, "protocol");
    if (!kInboundProtocols.contains(folded(protocol.value.toString())))
        return refuse(join(field, protocol.key),
                      "\"" + text(protocol.value.toString()) + "\" is no local proxy a client needs");
    return std::nullopt;
}

// Geo data from a file of the configuration's choosing ("ext:FILE:TAG").
bool namesGeoFile(const QString& s) {
    return s.startsWith("ext:") || s.startsWith("ext-domain:") || s.startsWith("ext-ip:");
}

Scope scopeOf(const QString& section) {
    const QString name = folded(section);
    if (name == "inbounds") return Scope::Inbounds;
    if (name == "routing" || name == "dns") return Scope::GeoRules;
    return Scope::Other;
}

// Every field at any depth: no file, folder or Unix socket named anywhere.
// Geo data is named in the rules of routing and DNS only.
Refusal checkTree(const QJsonValue& value, const QString& field, Scope scope) {
    const bool geoScope = scope == Scope::GeoRules;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            if (auto why = checkTree(array.at(i), field + "[" + QString::number(i) + "]", scope)) return why;
        return std::nullopt;
    }
    if (value.isString()) {
        if (geoScope && namesGeoFile(value.toString())) return refuse(field, "names a file");
        return std::nullopt;
    }
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = folded(it.key());
        const QString sub = join(field, it.key());
        const Scope inner = field.isEmpty() ? scopeOf(it.key()) : scope;
        if (kFileKeys.contains(name) && !isNothing(it.value())) return refuse(sub, "names a file or folder");
        if (geoScope && namesGeoFile(it.key())) return refuse(sub, "names a file");
        if (name == "network" || name == "transport") {
            // xray lowers a transport's name with Go's Unicode rules (the
            // Kelvin sign becomes k), which an ASCII fold does not follow.
            const QString network = it.value().toString();
            if (!isAscii(network))
                return refuse(sub, "a transport with a character outside ASCII, which xray may read as another");
            if (kSocketNetworks.contains(folded(network))) return refuse(sub, "a Unix socket transport is not allowed");
        }
        if (name == "listen" && inner != Scope::Inbounds) return refuse(sub, "only an inbound may listen");
        if (auto why = checkTree(it.value(), sub, inner)) return why;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> refusal(const QString& configText) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(configText.toUtf8(), &parseError);
    if (!document.isObject()) return "the configuration is not a JSON object";
    if (auto why = repeatedKey(configText)) return why;
    QStringList where;
    if (auto why = unreadableName(document.object(), QString(), where)) return why;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (kRefusedSections.contains(folded(it.key()))) return refuse(it.key(), "no such service is allowed");
        if (kOldInbounds.contains(folded(it.key()))) return refuse(it.key(), "inbounds are given in \"inbounds\" only");
    }
    const Member log = member(root, "log");
    for (const char* name : {"access", "error"}) {
        const Member file = member(log.value.toObject(), name);
        if (!isNothing(file.value))
            return refuse(join(log.key, file.key), "log file \"" + std::string(name) + "\" is not allowed");
    }
    const Member inbounds = member(root, "inbounds");
    if (!inbounds.value.isUndefined() && !inbounds.value.isArray()) return refuse(inbounds.key, "is not a list");
    const QJsonArray list = inbounds.value.toArray();
    for (int i = 0; i < list.size(); ++i)
        if (auto why = checkInbound(list.at(i), inbounds.key + "[" + QString::number(i) + "]")) return why;
    return checkTree(root, QString(), Scope::Other);
}

}  // namespace xray_config

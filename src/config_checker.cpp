#include "config_checker.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>

#include "common/global/application_paths.h"
#include "openvpn_profile.h"
#include "platform/darwin/keychain.h"
#include "vpn_manager.h"

namespace vpn {

namespace {

namespace kc = darwin::keychain;
using Type = protocol::VpnProtocolType;

const char kCredentialsService[] = "Kestrava profile credentials";

const QStringList kOpenVpnWords = {"client", "dev", "remote", "ca", "cert", "key", "cipher"};
const QStringList kXorWords = {"scramble obfuscate"};
// Words without which a text is no OpenVPN profile at all.
const QStringList kOpenVpnCore = {"client", "remote"};

// The encoding of a profile's first bytes when it shows to be other than
// UTF-8: a UTF-16 or UTF-32 byte order mark, or UTF-16 text without one.
QString foreignEncoding(const QByteArray& head) {
    const auto starts = [&head](std::initializer_list<unsigned char> bytes) {
        if (head.size() < static_cast<int>(bytes.size())) return false;
        int i = 0;
        for (unsigned char b : bytes)
            if (static_cast<unsigned char>(head[i++]) != b) return false;
        return true;
    };
    if (starts({0xFF, 0xFE, 0, 0}) || starts({0, 0, 0xFE, 0xFF})) return QStringLiteral("UTF-32");
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) return QStringLiteral("UTF-16");
    // Latin letters in UTF-16, either byte order: one byte of each pair zero.
    if (head.size() >= 4 && (head[0] == '\0') != (head[1] == '\0') && (head[2] == '\0') != (head[3] == '\0'))
        return QStringLiteral("UTF-16");
    return {};
}

QByteArray headOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

const char* yesNo(bool value) {
    return value ? "true" : "false";
}

kc::Query credentialsQuery(const QString& account) {
    kc::Query query;
    query.itemClass = kc::ItemClass::GenericPassword;
    query.service = kCredentialsService;
    query.account = account.toStdString();
    return query;
}

bool storeCredentials(const QString& account, const QString& userName, const QString& password) {
    const QByteArray data = userName.toUtf8() + '\n' + password.toUtf8() + '\n';
    const kc::Query query = credentialsQuery(account);
    kc::PersistentRef existing;
    if (kc::copyFirstMatching(query, existing) == kc::errSecSuccess)
        return kc::updateFirst(query, data, account.toStdString()) == kc::errSecSuccess;
    kc::Keychain keychain;
    if (kc::copyDomainDefault(kc::Domain::User, keychain) != kc::errSecSuccess) return false;
    if (kc::unlock(keychain) != kc::errSecSuccess) return false;
    kc::TrustedApplication self;
    if (kc::createTrustedApplication(nullptr, self) != kc::errSecSuccess) return false;
    kc::Access access;
    if (kc::createAccess(kCredentialsService, {self}, access) != kc::errSecSuccess) return false;
    kc::Item item;
    item.itemClass = kc::ItemClass::GenericPassword;
    item.label = kCredentialsService;
    item.service = kCredentialsService;
    item.account = account.toStdString();
    item.data = data;
    return kc::createItem(keychain, item, access) == kc::errSecSuccess;
}

std::optional<QPair<QString, QString>> readCredentials(const QString& account) {
    kc::Item item;
    if (kc::copyFirstItem(credentialsQuery(account), item) != kc::errSecSuccess) return std::nullopt;
    const QList<QByteArray> lines = item.data.split('\n');
    if (lines.size() < 2) return std::nullopt;
    return qMakePair(QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]));
}

bool forgetCredentials(const QString& account) {
    const kc::OSStatus status = kc::deleteMatching(credentialsQuery(account));
    return status == kc::errSecSuccess || status == kc::errSecItemNotFound;
}

// The import's status for a link the service API did not accept.
int unreadStatus(ShadowSocksConnectionResult::Refusal refusal) {
    switch (refusal) {
        case ShadowSocksConnectionResult::NotRefused:
            return ResultConfig::LinkNotParsed;
        case ShadowSocksConnectionResult::UnreadForm:
            return ResultConfig::KeyForm;
        default:
            return ResultConfig::LinkRefused;
    }
}

// ".<F>.pass" beside the stored file F.
QString passPathOf(const QString& profilePath) {
    const QFileInfo info(profilePath);
    return QStringLiteral("%1/.%2.pass").arg(info.absolutePath(), info.fileName());
}

QJsonObject inboundOf(const ShadowSocksConnectionResult& info) {
    // Only the local tun-to-SOCKS bridge may use the proxy: it has no password.
    return QJsonObject{{"listen", "127.0.0.1"},
                       {"port", info.inboundPort},
                       {"protocol", info.inboundProtocol},
                       {"settings", QJsonObject{{"udp", info.inboundIsUdp}}}};
}

// xray refuses an empty network; a link without a transport means TCP.
QString networkOf(const ShadowSocksConnectionResult& info) {
    return info.type.isEmpty() ? QStringLiteral("tcp") : info.type;
}

// The transport's own settings as the link gave them, in xray's names.
void addTransport(const ShadowSocksConnectionResult& info, QJsonObject& stream) {
    const QString transport = info.type.toLower();
    if (info.type == QLatin1String("xhttp"))
        stream.insert("xhttpSettings", QJsonObject{{"host", info.sni}, {"mode", info.mode}, {"path", info.path}});
    else if (transport == QLatin1String("ws"))
        stream.insert("wsSettings", QJsonObject{{"host", info.host}, {"path", info.path}});
    else if (transport == QLatin1String("grpc"))
        stream.insert("grpcSettings", QJsonObject{{"multiMode", info.multiMode}, {"serviceName", info.serviceName}});
}

QJsonObject tlsOf(const ShadowSocksConnectionResult& info) {
    QJsonObject tls{{"serverName", info.sni.isEmpty() ? info.host : info.sni}};
    if (!info.fingerprint.isEmpty()) tls.insert("fingerprint", info.fingerprint);
    return tls;
}

QString compact(const QJsonObject& root) {
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

bool parseXray(const QString& text, QJsonObject& root) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "JSON parse error:" << error.errorString();
        return false;
    }
    root = doc.object();
    return doc.isObject() && root.contains("inbounds") && root.contains("outbounds");
}

}  // namespace

ConfigChecker::ConfigChecker(VpnManager& manager, QObject* parent)
    : QObject(parent), folderPath_(global::ApplicationSettingPaths::configsDir()), manager_(manager) {
    qDebug() << "FolderPath:" << folderPath_;
}

bool ConfigChecker::init() {
    if (createConfigDir()) return true;
    sweepCredentialsFiles();
    return false;
}

bool ConfigChecker::createConfigDir() {
    QDir dir(folderPath_);
    if (!dir.exists() && !dir.mkpath(".")) {
        qWarning() << "Failed to create folder:" << folderPath_;
        return true;
    }
    // Credentials files appear here while a connection starts.
    if (::chmod(QFile::encodeName(folderPath_).constData(), 0700) != 0) {
        qWarning() << "Failed to create folder:" << folderPath_;
        return true;
    }
    return false;
}

const QString& ConfigChecker::folderPath() const {
    return folderPath_;
}

ResultConfig ConfigChecker::checkFile(const QString& filePath, const QString& fileName, const QString& userName,
                                      const QString& password) {
    ResultConfig result;
    if (!isValidProfileName(fileName)) {
        result.status = ResultConfig::NameRefused;
        return result;
    }
    if (!isCarriedCredential(userName) || !isCarriedCredential(password)) {
        result.status = ResultConfig::CredentialsRefused;
        return result;
    }
    result.node = new VpnServerNodeItem(nullptr);
    result.node->setFileName(fileName);
    auto fail = [&result](int status) {
        delete result.node.data();
        result.status = status;
        return result;
    };
    QString text;
    if (readFile(filePath, text)) return fail(ResultConfig::Invalid);
    result.detail = foreignEncoding(headOf(filePath));
    if (!result.detail.isEmpty()) return fail(ResultConfig::EncodingRefused);
    result.detail = linkScheme(text);
    if (!result.detail.isEmpty()) return fail(ResultConfig::LinkNotFile);
    if (checkConfig(result, text, fileName)) {
        qWarning() << "Error parser config";
        // An OpenVPN profile without a line the detection asks for: named.
        if (containsKeywords(text, kOpenVpnCore)) {
            QStringList missing;
            for (const QString& word : kOpenVpnWords)
                if (!text.contains(word, Qt::CaseInsensitive)) missing << word;
            result.detail = missing.join(QLatin1String(", "));
            return fail(ResultConfig::LinesMissing);
        }
        return fail(ResultConfig::Invalid);
    }
    const Type type = result.node->protocolType();
    QString user = userName, pass = password;
    QString newPath;
    bool copyFailed = false;
    if (type == Type::XRay) {
        copyFailed = copyFile(filePath, newPath, fileName, type);
    } else {
        // The daemon takes files by absolute path only: the files beside
        // the picked profile go inside the stored copy.
        const bool haveCredentials = !userName.isEmpty() && !password.isEmpty();
        const openvpn_profile::SelfContained own =
            openvpn_profile::makeSelfContained(text, QFileInfo(filePath).absolutePath(), haveCredentials);
        if (own.outcome == openvpn_profile::SelfContained::FileRefused ||
            own.outcome == openvpn_profile::SelfContained::FileTooLarge) {
            qWarning() << "A file the profile names cannot be read";
            result.detail = own.file;
            return fail(own.outcome == openvpn_profile::SelfContained::FileTooLarge ? ResultConfig::FileTooLarge
                                                                                    : ResultConfig::FileRefused);
        }
        if (!haveCredentials && !own.userName.isEmpty()) {
            if (!isCarriedCredential(own.userName) || !isCarriedCredential(own.password))
                return fail(ResultConfig::CredentialsRefused);
            user = own.userName;
            pass = own.password;
        }
        if (own.outcome == openvpn_profile::SelfContained::Inlined) {
            result.node->serverInfo().openVpnConfig.clear();
            result.node->serverInfo().openVpnConfigTcp.clear();
            if (checkConfig(result, own.text, fileName)) return fail(ResultConfig::Invalid);
            copyFailed = saveFile(newPath, fileName, own.text, result.node->protocolType());
        } else {
            copyFailed = copyFile(filePath, newPath, fileName, type);
        }
    }
    result.node->setFilePath(newPath);
    if (copyFailed) return fail(ResultConfig::SaveFailed);
    qDebug() << "filePath:" << filePath;
    result.node->serverInfo().profilePath = filePath;
    const QString passPath = saveCredentionFile(fileName, user, pass, result.node->protocolType());
    qDebug() << "newFilePath" << passPath;
    result.status = ResultConfig::Accepted;
    return result;
}

ResultConfig ConfigChecker::checkLink(const QString& link, const QString& fileName) {
    ResultConfig result;
    if (!isValidProfileName(fileName)) {
        result.status = ResultConfig::NameRefused;
        return result;
    }
    result.node = new VpnServerNodeItem(nullptr);
    result.node->setFileName(fileName);
    auto fail = [&result](int status) {
        delete result.node.data();
        result.status = status;
        return result;
    };
    const ShadowSocksConnectionResult info = manager_.getAPIService().getSSConnect(link);
    if (info.status != 0) {
        result.refusal = info.refusal;
        result.detail = info.detail;
        return fail(unreadStatus(info.refusal));
    }
    const QString document = info.outboundProtocol == QLatin1String("vless") ? generateVlessConfig(info)
                                                                             : generateXRayShadowsocksConfig(info);
    if (checkConfig(result, document, QString())) {
        qWarning() << "Error parser config";
        // xray's Shadowsocks outbound here takes only passwords with a ":".
        const bool shadowsocks = info.outboundProtocol == QLatin1String("shadowsocks");
        if (!shadowsocks || info.password.contains(':')) return fail(ResultConfig::Invalid);
        // Only the 2022 ciphers' keys carry their method and password unencoded.
        const bool plainForm = info.userInfoPlain && !info.method.startsWith(QLatin1String("2022-"));
        return fail(plainForm ? ResultConfig::KeyForm : ResultConfig::KeyUnsupported);
    }
    QString newPath;
    if (saveFile(newPath, fileName, document, Type::XRay)) return fail(ResultConfig::SaveFailed);
    result.node->setFilePath(newPath);
    result.status = ResultConfig::Accepted;
    return result;
}

ResultConfig ConfigChecker::loadFiles(const QString& filePath, const QString& fileName) {
    ResultConfig result;
    result.node = new VpnServerNodeItem(nullptr);
    qDebug() << "filePath:" << filePath;
    result.node->serverInfo().profilePath = filePath;
    result.node->setFilePath(filePath);
    const int dot = fileName.indexOf('.');
    result.node->setFileName(dot < 0 ? fileName : fileName.left(dot));
    auto fail = [&result](int status) {
        delete result.node.data();
        result.status = status;
        return result;
    };
    QString text;
    if (readFile(filePath, text)) return fail(ResultConfig::Invalid);
    const QString passPath = passPathOf(filePath);
    if (QFileInfo::exists(passPath)) moveOldCredentials(passPath);
    if (checkConfig(result, text, QString())) return fail(ResultConfig::UnknownFormat);
    const Type type = result.node->protocolType();
    if (type == Type::Undefined || type == Type::OpenVpnTcp || type == Type::OpenVpnUdp)
        result.node->serverInfo().credentialsPath = passPath;
    result.status = ResultConfig::Accepted;
    return result;
}

bool ConfigChecker::checkConfig(ResultConfig& result, const QString& text, const QString& profileName) {
    qDebug() << "fileName:" << profileName;
    VpnServerNodeItem* node = result.node.data();
    Type type = Type::Undefined;
    const bool xor_ = isOpenVPNXorConfig(text, type);
    if (xor_ || isOpenVPNConfig(text, type)) {
        VpnServerInformation& info = node->serverInfo();
        if (type == Type::OpenVpnTcp)
            info.openVpnConfigTcp = text;
        else
            info.openVpnConfig = text;
        if (!profileName.isEmpty())
            info.credentialsPath =
                QStringLiteral("%1/.%2.%3.%4").arg(folderPath_, profileName, protocolTypeName(type), "pass");
        if (xor_) info.extensionName = true;  // the XOR-patch flag
    } else if (isXRayShadowsocksConfig(text, type) || isXRayVlessConfig(text, type)) {
        node->serverInfo().xrayConfig = text;
    } else {
        result.status = ResultConfig::UnknownFormat;
        return true;
    }
    node->setProtocolType(type);
    result.status = ResultConfig::Accepted;
    return false;
}

bool ConfigChecker::isOpenVPNXorConfig(const QString& text, Type& type) const {
    const bool found = isOpenVPNConfig(text, type) && containsKeywords(text, kXorWords);
    qDebug() << "isOpenVPNType" << yesNo(found);
    return found;
}

bool ConfigChecker::isOpenVPNConfig(const QString& text, Type& type) const {
    type = Type::Undefined;
    const bool openVpn = containsKeywords(text, kOpenVpnWords);
    qDebug() << "isOpenVPNProtocol" << yesNo(openVpn);
    if (!openVpn) return false;
    // As openvpn reads it: "tcp" in a comment or a key's Base64 does not count.
    const bool tcp = openvpn_profile::firstTransportIsTcp(text);
    qDebug() << "isOpenVPNProtocolTCP" << yesNo(tcp);
    qDebug() << "isOpenVPNProtocolUDP" << yesNo(!tcp);
    type = tcp ? Type::OpenVpnTcp : Type::OpenVpnUdp;
    return true;
}

bool ConfigChecker::isXRayShadowsocksConfig(const QString& text, Type& type) const {
    type = Type::Undefined;
    QJsonObject root;
    if (!parseXray(text, root)) return false;
    for (const QJsonValue& outbound : root.value("outbounds").toArray()) {
        const QJsonObject object = outbound.toObject();
        if (object.value("protocol").toString() != QLatin1String("shadowsocks")) continue;
        const QJsonArray servers = object.value("settings").toObject().value("servers").toArray();
        if (servers.isEmpty()) continue;
        if (!servers.first().toObject().value("password").toString().contains(':')) {
            qWarning() << "Password format invalid, missing ':'";
            return false;
        }
        type = Type::XRay;
        return true;
    }
    return false;
}

bool ConfigChecker::isXRayVlessConfig(const QString& text, Type& type) const {
    type = Type::Undefined;
    QJsonObject root;
    if (!parseXray(text, root)) return false;
    const QJsonArray outbounds = root.value("outbounds").toArray();
    if (outbounds.isEmpty()) {
        qWarning() << "Outbounds array is empty";
        return false;
    }
    const QJsonObject first = outbounds.first().toObject();
    if (first.value("protocol").toString() != QLatin1String("vless")) return false;
    const QJsonArray vnext = first.value("settings").toObject().value("vnext").toArray();
    if (vnext.isEmpty()) {
        qWarning() << "Vnext array is empty";
        return false;
    }
    const QJsonArray users = vnext.first().toObject().value("users").toArray();
    if (users.isEmpty()) {
        qWarning() << "Users array is empty";
        return false;
    }
    if (users.first().toObject().value("id").toString().isEmpty()) {
        qWarning() << "No valid User ID found";
        return false;
    }
    type = Type::XRay;
    return true;
}

bool ConfigChecker::containsKeywords(const QString& text, const QStringList& words) const {
    for (const QString& word : words) {
        if (!text.contains(word, Qt::CaseInsensitive)) return false;
    }
    return true;
}

QString ConfigChecker::linkScheme(const QString& text) {
    static const QRegularExpression link(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://\\S*$"));
    const QRegularExpressionMatch match = link.match(text.trimmed());
    if (!match.hasMatch()) return {};
    const QString scheme = match.captured(1).toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file"))
        return {};
    return scheme + QLatin1String("://");
}

bool ConfigChecker::readFile(const QString& path, QString& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot open file for reading:" << path;
        return true;
    }
    out = QString::fromUtf8(file.readAll());
    return false;
}

bool ConfigChecker::copyFile(const QString& source, QString& newPath, const QString& fileName, Type type) {
    newPath = QStringLiteral("%1/%2.%3").arg(folderPath_, fileName, protocolTypeName(type));
    qDebug() << "newFilePath" << newPath;
    if (!QFile::copy(source, newPath)) {  // never overwrites
        qCritical() << "Error copying file:" << source;
        return true;
    }
    qDebug() << "File successfully copied to:" << newPath;
    return false;
}

bool ConfigChecker::saveFile(QString& newPath, const QString& fileName, const QString& text, Type type) {
    newPath = QStringLiteral("%1/%2.%3").arg(folderPath_, fileName, protocolTypeName(type));
    // A link never replaces a stored profile, listed or not.
    if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink()) return true;
    return saveFile(newPath, text);
}

bool ConfigChecker::saveFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return true;
    file.write(text.toUtf8());
    return !file.commit();
}

QString ConfigChecker::saveCredentionFile(const QString& fileName, const QString& userName, const QString& password,
                                          Type type) {
    if (userName.isEmpty() || password.isEmpty()) return {};
    if (!isCarriedCredential(userName) || !isCarriedCredential(password)) return {};
    const QString stored = QStringLiteral("%1.%2").arg(fileName, protocolTypeName(type));
    if (!storeCredentials(stored, userName, password)) return {};
    return QStringLiteral("%1/.%2.%3.%4").arg(folderPath_, fileName, protocolTypeName(type), "pass");
}

QPair<QString, QString> ConfigChecker::loadCredentials(const QString& profilePath) {
    return readCredentials(QFileInfo(profilePath).fileName()).value_or(QPair<QString, QString>());
}

bool ConfigChecker::writeCredentialsFile(const QString& profilePath) {
    const auto credentials = readCredentials(QFileInfo(profilePath).fileName());
    if (!credentials) return false;
    const QString path = passPathOf(profilePath);
    std::lock_guard<std::mutex> lock(writtenMutex_);
    if (!createHiddenFile(path, credentials->first, credentials->second)) return false;
    written_ = QFile::encodeName(path);
    return true;
}

void ConfigChecker::deleteCredentialsFile(const QString& profilePath) {
    const QString path = passPathOf(profilePath);
    std::lock_guard<std::mutex> lock(writtenMutex_);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) QFile::remove(path);
    if (written_ == QFile::encodeName(path)) written_.clear();
}

void ConfigChecker::removeWrittenCredentials() {
    std::lock_guard<std::mutex> lock(writtenMutex_);
    if (!written_.isEmpty()) ::unlink(written_.constData());
    written_.clear();
}

bool ConfigChecker::createHiddenFile(const QString& path, const QString& userName, const QString& password) {
    // Each on its one line, or the file would say something else to openvpn.
    if (!isCarriedCredential(userName) || !isCarriedCredential(password)) return false;
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absolutePath() + '/' + info.fileName());
    // A fresh file, owner-only from its first byte; a left-over is replaced.
    ::unlink(target.constData());
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray content = userName.toUtf8() + '\n' + password.toUtf8() + '\n';
    qint64 done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    if (done != content.size()) {
        ::unlink(target.constData());
        return false;
    }
    return true;
}

bool ConfigChecker::removeHiddenFile(const QString& profilePath) {
    bool ok = forgetCredentials(QFileInfo(profilePath).fileName());
    const QString path = passPathOf(profilePath);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) ok = QFile::remove(path) && ok;
    return ok;
}

bool ConfigChecker::removeConfig(const QString& profilePath) {
    bool ok = true;
    for (const QString& path : {profilePath, passPathOf(profilePath)}) {
        QFile file(path);
        if (!file.exists()) continue;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!file.remove()) {
            qWarning() << "Failed to remove main file:" << path << file.errorString();
            ok = false;
        }
    }
    forgetCredentials(QFileInfo(profilePath).fileName());
    return ok;
}

std::pair<bool, QString> ConfigChecker::getSSconnectionInfoTag(const QString& link, ResultConfig* why) {
    const ShadowSocksConnectionResult info = manager_.getAPIService().getSSConnect(link);
    if (info.status != 0) {
        if (why) {
            why->status = unreadStatus(info.refusal);
            why->refusal = info.refusal;
            why->detail = info.detail;
        }
        return {false, QString()};
    }
    return {true, info.tag};
}

QString ConfigChecker::generateXRayShadowsocksConfig(const ShadowSocksConnectionResult& info) {
    const QJsonObject server{{"address", info.address},
                             {"method", info.method},
                             {"password", info.password},
                             {"port", info.serverPort},
                             {"remark", info.tag}};
    QJsonObject stream{{"network", networkOf(info)}};
    addTransport(info, stream);
    if (info.security == QLatin1String("tls")) {
        stream.insert("security", info.security);
        stream.insert("tlsSettings", tlsOf(info));
    }
    const QJsonObject outbound{{"protocol", info.outboundProtocol},
                               {"settings", QJsonObject{{"servers", QJsonArray{server}}}},
                               {"streamSettings", stream}};
    return compact(QJsonObject{{"inbounds", QJsonArray{inboundOf(info)}}, {"outbounds", QJsonArray{outbound}}});
}

QString ConfigChecker::generateVlessConfig(const ShadowSocksConnectionResult& info) {
    const QJsonObject user{{"encryption", "none"}, {"flow", info.flow}, {"id", info.uuid}};
    const QJsonObject vnext{{"address", info.address}, {"port", info.serverPort}, {"users", QJsonArray{user}}};
    QJsonObject stream{{"network", networkOf(info)}, {"security", info.security}};
    if (info.security == QLatin1String("tls"))
        stream.insert("tlsSettings", tlsOf(info));
    else
        stream.insert("realitySettings", QJsonObject{{"fingerprint", info.fingerprint},
                                                     {"publicKey", info.pbk},
                                                     {"serverName", info.sni},
                                                     {"shortId", info.sid},
                                                     {"show", false}});
    addTransport(info, stream);
    const QJsonObject outbound{{"protocol", info.outboundProtocol},
                               {"settings", QJsonObject{{"vnext", QJsonArray{vnext}}}},
                               {"streamSettings", stream}};
    return compact(QJsonObject{{"inbounds", QJsonArray{inboundOf(info)}}, {"outbounds", QJsonArray{outbound}}});
}

void ConfigChecker::moveOldCredentials(const QString& passPath) {
    const QString name = QFileInfo(passPath).fileName();  // ".<F>.pass"
    const QString account = name.mid(1, name.size() - 6);
    if (!readCredentials(account)) {
        QFile file(passPath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        if (lines.size() < 2 || lines[0].isEmpty() || lines[1].isEmpty()) return;
        if (!storeCredentials(account, QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]))) return;
    }
    QFile::remove(passPath);
}

void ConfigChecker::sweepCredentialsFiles() {
    const QStringList names =
        QDir(folderPath_).entryList({QStringLiteral(".*.pass")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) moveOldCredentials(QDir(folderPath_).filePath(name));
}

}  // namespace vpn

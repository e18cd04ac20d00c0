// Profile import, detection, credentials, access links and the generated
// Xray documents, over a profile folder under the build tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "user_folders.h"
#include "common/global/application_paths.h"
#include "config_checker.h"
#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"
#include "server_api.h"
#include "service_manager/service_manager.h"
#include "settings.h"
#include "vpn_manager.h"

using vpn::ConfigChecker;
using vpn::ResultConfig;
using vpn::ServerApi;
using Type = protocol::VpnProtocolType;

namespace {

const QString& base() {
    return apptest::userBase();
}

const char kInline[] =
    "client\ndev tun\nproto udp\nremote vpn.example.net 1194\nresolv-retry infinite\n"
    "cipher AES-256-GCM\nauth-user-pass\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n"
    "-----END CERTIFICATE-----\n</ca>\n<cert>\nMIIBazCCARGg\n</cert>\n<key>\nMIGHAgEAMBMG\n</key>\n";

QString write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return path;
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

QString ssLink(const QByteArray& userInfo, const QString& rest, bool urlSafe = false) {
    const auto opts = urlSafe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                              : QByteArray::Base64Encoding;
    return "ss://" + QString::fromLatin1(userInfo.toBase64(opts)) + "@" + rest;
}

const char kVless[] =
    "vless://0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3@edge.example.net:443?type=tcp&security=reality"
    "&fp=chrome&sni=www.example.com&pbk=PUBKEY_abc&sid=6ba8&flow=xtls-rprx-vision#Berlin";

class ConfigCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        base();
        folder_ = global::ApplicationSettingPaths::configsDir();
        QDir(folder_).removeRecursively();
        darwin::keychain::test::reset();
        for (const char* account : {"Office.OpenVpnUdp", "Old.OpenVpnUdp", "Kept.OpenVpnUdp"}) {
            darwin::keychain::Query q;
            q.service = "Kestrava profile credentials";
            q.account = std::string(account);
            darwin::keychain::deleteMatching(q);
        }
        checker_ = std::make_unique<ConfigChecker>(manager_);
        ASSERT_FALSE(checker_->init());
    }
    void TearDown() override { darwin::keychain::test::reset(); }

    QStringList stored() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    ResultConfig importText(const QByteArray& text, const QString& name, const QString& user = {},
                            const QString& pass = {}) {
        const QString src = write(base() + "/picked/" + name + ".ovpn", text);
        return checker_->checkFile(src, name, user, pass);
    }
    void restart() {
        checker_ = std::make_unique<ConfigChecker>(manager_);
        ASSERT_FALSE(checker_->init());
    }

    QString folder_;
    ServerApi api_{vpn::Settings::getInstance(), false};
    vpn::ServiceManager services_;
    vpn::VpnManager manager_{services_, api_, vpn::Settings::getInstance()};
    std::unique_ptr<ConfigChecker> checker_;
};

}  // namespace

TEST_F(ConfigCheckerTest, DetectsProfileShapesAndReloadsThem) {
    QByteArray crlf = QByteArray(kInline).replace("proto udp", "proto tcp-client").replace("\n", "\r\n");
    const QByteArray ssJson =
        R"({"inbounds":[{"port":1080}],"outbounds":[{"protocol":"freedom"},)"
        R"({"protocol":"shadowsocks","settings":{"servers":[]}},)"
        R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"h","password":"a:b"}]}}]})";
    const QByteArray vlessSecond = R"({"inbounds":[],"outbounds":[{"protocol":"freedom"},)"
                                   R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]}}]})";
    struct Case {
        const char* name;
        QByteArray text;
        int status;
        Type type;
        bool xorFlag;
    };
    const std::vector<Case> cases = {
        {"Inline", kInline, 1, Type::OpenVpnUdp, false},
        {"Crlf", crlf, 1, Type::OpenVpnTcp, false},
        {"Commented", QByteArray(kInline) + "# fallback tcp\n;proto tcp\n", 1, Type::OpenVpnUdp, false},
        {"RemoteTcp", QByteArray(kInline).replace("1194", "443 tcp"), 1, Type::OpenVpnTcp, false},
        {"Xor", QByteArray(kInline) + "ScRaMbLe OBFUSCATE s3cret\n", 1, Type::OpenVpnUdp, true},
        {"NoProto", QByteArray(kInline).replace("proto udp\n", ""), 1, Type::OpenVpnUdp, false},
        {"NoCipher", QByteArray(kInline).replace("cipher AES-256-GCM\n", ""), 10, Type::Undefined, false},
        {"Ss", ssJson, 1, Type::XRay, false},
        {"SsNoColon", QByteArray(ssJson).replace("a:b", "ab"), 3, Type::Undefined, false},
        {"VlessSecond", vlessSecond, 3, Type::Undefined, false},
        {"Garbage", "{ not json", 3, Type::Undefined, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResultConfig r = importText(c.text, c.name);
        ASSERT_EQ(r.status, c.status);
        const QString path = folder_ + "/" + c.name + "." + vpn::protocolTypeName(c.type);
        if (c.status != 1) {
            EXPECT_TRUE(r.node.isNull());
            EXPECT_FALSE(QFile::exists(path));
            continue;
        }
        ASSERT_FALSE(r.node.isNull());
        EXPECT_EQ(r.node->protocolType(), c.type);
        EXPECT_EQ(r.node->filePath(), path);
        EXPECT_EQ(r.node->fileName(), c.name);
        EXPECT_EQ(read(path), c.text);  // stored unchanged
        const VpnServerInformation& info = r.node->serverInfo();
        EXPECT_EQ(info.extensionName, c.xorFlag);
        if (c.type == Type::XRay) {
            EXPECT_FALSE(info.xrayConfig.isEmpty());
            EXPECT_TRUE(info.credentialsPath.isEmpty());
        } else {
            EXPECT_EQ((c.type == Type::OpenVpnTcp ? info.openVpnConfigTcp : info.openVpnConfig).isEmpty(), false);
            EXPECT_FALSE(info.openVpnConfig.contains('\r') || info.openVpnConfigTcp.contains('\r'));
            EXPECT_EQ(info.credentialsPath, folder_ + "/." + QFileInfo(path).fileName() + ".pass");
        }
        delete r.node.data();
    }

    // A new checker over the same folder finds the same profiles.
    restart();
    for (const Case& c : cases) {
        if (c.status != 1) continue;
        SCOPED_TRACE(c.name);
        const QString file = QString(c.name) + "." + vpn::protocolTypeName(c.type);
        const ResultConfig r = checker_->loadFiles(folder_ + "/" + file, file);
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(r.node->protocolType(), c.type);
        EXPECT_EQ(r.node->fileName(), c.name);
        EXPECT_EQ(r.node->serverInfo().extensionName, c.xorFlag);
        delete r.node.data();
    }
    const QString unknown = write(folder_ + "/Bad.OpenVpnUdp", "remote only");
    EXPECT_EQ(checker_->loadFiles(unknown, "Bad.OpenVpnUdp").status, 7);
    EXPECT_EQ(checker_->loadFiles(folder_ + "/Gone.XRay", "Gone.XRay").status, 3);
}

TEST_F(ConfigCheckerTest, RefusedNamesAndExistingFilesTouchNothing) {
    const QString link = ssLink("aes-256-gcm:pa:ss", "10.0.0.1:8388#x");
    ASSERT_EQ(importText(kInline, "Office").status, 1);
    const QStringList before = stored();
    for (const QString bad : {"", "a b", "a.b", "../up", "a/b", "a\\b", "x:y", "t\tab", "q?"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(checker_->checkFile(base() + "/picked/Office.ovpn", bad, "u", "p").status, 4);
        EXPECT_EQ(checker_->checkLink(link, bad).status, 4);
        EXPECT_EQ(stored(), before);
    }
    EXPECT_FALSE(QFile::exists(base() + "/data/up.XRay"));

    // An existing stored file is never replaced, by a file or by a link.
    EXPECT_EQ(importText(QByteArray(kInline).replace("proto udp", "proto tcp"), "Office").status, 1);  // other suffix
    EXPECT_EQ(importText(QByteArray(kInline) + "\n", "Office").status, 2);
    EXPECT_EQ(read(folder_ + "/Office.OpenVpnUdp"), QByteArray(kInline));
    ASSERT_EQ(checker_->checkLink(link, "Link").status, 1);
    const QByteArray first = read(folder_ + "/Link.XRay");
    EXPECT_EQ(checker_->checkLink(ssLink("aes-256-gcm:other:pw", "10.0.0.2:1#y"), "Link").status, 2);
    EXPECT_EQ(read(folder_ + "/Link.XRay"), first);
}

TEST_F(ConfigCheckerTest, CredentialsLiveInTheKeychain) {
    const ResultConfig r = importText(kInline, "Office", "alice", "s3cr:et");
    ASSERT_EQ(r.status, 1);
    const QString profile = r.node->filePath();
    const QString pass = r.node->serverInfo().credentialsPath;
    delete r.node.data();
    EXPECT_EQ(pass, folder_ + "/.Office.OpenVpnUdp.pass");
    EXPECT_FALSE(QFile::exists(pass));
    EXPECT_EQ(mode(folder_), 0700);
    EXPECT_EQ(checker_->loadCredentials(profile), qMakePair(QString("alice"), QString("s3cr:et")));

    ASSERT_TRUE(checker_->writeCredentialsFile(profile));
    EXPECT_EQ(read(pass), "alice\ns3cr:et\n");
    EXPECT_EQ(mode(pass), 0600);
    write(pass, "stale\n");  // a crash's left-over is replaced
    ASSERT_TRUE(checker_->writeCredentialsFile(profile));
    EXPECT_EQ(read(pass), "alice\ns3cr:et\n");
    checker_->deleteCredentialsFile(profile);
    EXPECT_FALSE(QFile::exists(pass));

    // Left behind by a crash: swept at the next start.
    ASSERT_TRUE(checker_->writeCredentialsFile(profile));
    restart();
    EXPECT_FALSE(QFile::exists(pass));
    EXPECT_EQ(checker_->loadCredentials(profile).first, "alice");

    // A user name without a password stores nothing.
    const ResultConfig half = importText(kInline, "Half", "bob", "");
    ASSERT_EQ(half.status, 1);
    EXPECT_FALSE(checker_->writeCredentialsFile(half.node->filePath()));
    delete half.node.data();

    EXPECT_TRUE(checker_->removeConfig(profile));
    EXPECT_FALSE(QFile::exists(profile));
    EXPECT_EQ(checker_->loadCredentials(profile), qMakePair(QString(), QString()));
}

TEST_F(ConfigCheckerTest, OldCredentialsFilesMoveOnlyOnceTheKeychainHasThem) {
    write(folder_ + "/Old.OpenVpnUdp", kInline);
    write(folder_ + "/Kept.OpenVpnUdp", kInline);
    const QString oldPass = write(folder_ + "/.Old.OpenVpnUdp.pass", "olduser\nold:pw\n");
    const QString keptPass = write(folder_ + "/.Kept.OpenVpnUdp.pass", "keptuser\nkeptpw\n");

    // The keychain refuses the first item: that file stays.
    darwin::keychain::test::failNext(darwin::keychain::test::Step::CopyDefault, darwin::keychain::errSecIO);
    restart();
    EXPECT_EQ(QFile::exists(keptPass) + QFile::exists(oldPass), 1);
    restart();
    EXPECT_FALSE(QFile::exists(keptPass));
    EXPECT_FALSE(QFile::exists(oldPass));
    EXPECT_EQ(checker_->loadCredentials(folder_ + "/Old.OpenVpnUdp"), qMakePair(QString("olduser"), QString("old:pw")));
    EXPECT_EQ(checker_->loadCredentials(folder_ + "/Kept.OpenVpnUdp").second, "keptpw");
}

TEST(LinkGrammar, Shadowsocks) {
    struct Case {
        QString link;
        int status;
        QString method, password, address;
        int port;
        QString type, security, tag;
    };
    const QByteArray info = "aes-256-gcm:pa:ss";
    // "?>?>" encodes with "/" and "+" in the standard alphabet.
    const QByteArray awkward = "chacha20-ietf-poly1305:k?>?>?~";
    ASSERT_TRUE(awkward.toBase64(QByteArray::Base64UrlEncoding).contains('_'));
    const std::vector<Case> cases = {
        {ssLink(info, "1.2.3.4:8388/?type=tcp#Office"), 0, "aes-256-gcm", "pa:ss", "1.2.3.4", 8388, "tcp", "",
         "Office"},
        {ssLink(info, "h.example:8388#Office?type=tcp"), 0, "aes-256-gcm", "pa:ss", "h.example", 8388, "", "",
         "Office?type=tcp"},
        {ssLink(info, "h:443?security=tls&type=ws%20x"), 0, "aes-256-gcm", "pa:ss", "h", 443, "ws x", "tls", ""},
        {ssLink(info, "h:port"), 1, "", "", "", -1, "", "", ""},
        {ssLink(info, "h:0"), 1, "", "", "", -1, "", "", ""},
        {ssLink(info, "h:65535/?plugin=#%20x"), 0, "aes-256-gcm", "pa:ss", "h", 65535, "", "", " x"},
        {ssLink(awkward, "h:1", true), 0, "chacha20-ietf-poly1305", "k?>?>?~", "h", 1, "", "", ""},
        {ssLink(awkward, "h:1"), 0, "chacha20-ietf-poly1305", "k?>?>?~", "h", 1, "", "", ""},
        {"ss://" + QString::fromLatin1(QByteArray(info + "@h:1").toBase64()), 1, "", "", "", -1, "", "", ""},
        {ssLink("nocolon", "h:1"), 1, "", "", "", -1, "", "", ""},
        {ssLink(info, "h"), 1, "", "", "", -1, "", "", ""},
        {"SS://" + ssLink(info, "h:1").mid(5), 1, "", "", "", -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        const auto r = ServerApi::tryParseSSConnection(c.link.toUtf8());
        EXPECT_EQ(r.status, c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.password, c.password);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.serverPort, c.port);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.security, c.security);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.outboundProtocol, "shadowsocks");
    }
}

TEST(LinkGrammar, Vless) {
    const auto ok = ServerApi::tryParseVlessConnection(kVless);
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(ok.outboundProtocol, "vless");
    EXPECT_EQ(ok.uuid, "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3");
    EXPECT_EQ(ok.address, "edge.example.net");
    EXPECT_EQ(ok.serverPort, 443);
    EXPECT_EQ(ok.flow, "xtls-rprx-vision");
    EXPECT_EQ(ok.fingerprint, "chrome");
    EXPECT_EQ(ok.sni, "www.example.com");
    EXPECT_EQ(ok.pbk, "PUBKEY_abc");
    EXPECT_EQ(ok.sid, "6ba8");
    EXPECT_EQ(ok.tag, "Berlin");

    const QString base = "vless://id@h.example:443?security=reality&sni=s&pbk=k";
    const std::vector<std::pair<QString, int>> cases = {
        {base, 0},
        {"vless://id@h.example?security=reality&sni=s&pbk=k", 1},  // no port
        {"vless://h.example:443?sni=s&pbk=k", 1},                  // no user id
        {"vless://id@h.example:443?security=reality&pbk=k", 1},
        {"vless://id@h.example:443?security=reality&sni=s", 1},
        {base + "&type=xhttp&mode=auto", 1},
        {base + "&type=xhttp&mode=auto&path=%2Fa%2Fb", 0},
        {base + "&type=XHTTP", 0},
    };
    for (const auto& [link, status] : cases) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_EQ(ServerApi::tryParseVlessConnection(link.toUtf8()).status, status);
    }
    EXPECT_TRUE(ServerApi::tryParseVlessConnection("vless://id@h:1?sni=s").uuid.isEmpty());
    EXPECT_EQ(ServerApi::tryParseVlessConnection((base + "&type=xhttp&mode=m&path=%2Fa%20b").toUtf8()).path, "/a b");

    ServerApi api{vpn::Settings::getInstance(), false};
    // Only https addresses are fetched (tests against a peer: server_api_*_test).
    EXPECT_EQ(api.getSSConnect("http://keys.example.invalid/k").status, 8);
    EXPECT_EQ(api.getSSConnect("trojan://x@h:1").status, 8);
}

// Every message the parsing writes, whatever handler is attached: none may
// name where a link leads or how it is keyed.
QStringList loggedWhile(const std::function<void()>& work) {
    static QStringList lines;
    lines.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    work();
    qInstallMessageHandler(previous);
    return lines;
}

TEST(LinkGrammar, ParsedLinksAreNotLogged) {
    ServerApi api{vpn::Settings::getInstance(), false};
    const QString ss = ssLink("aes-256-gcm:pa:ss", "198.51.100.7:8388/?type=tcp&security=tls#Office");
    const QStringList lines = loggedWhile([&] {
        EXPECT_EQ(api.getSSConnect(ss).status, 0);
        EXPECT_EQ(api.getSSConnect(QString::fromLatin1(kVless)).status, 0);
        EXPECT_EQ(ServerApi::tryParseSSConnection(ssLink("aes-256-gcm:pa:ss", "h:1?x").toUtf8()).status, 0);
    });
    const QString all = lines.join('\n');
    for (const char* secret : {"198.51.100.7", "8388", "aes-256-gcm", "pa:ss", "Office", "edge.example.net", "443",
                               "0b7c1d2e", "www.example.com", "PUBKEY_abc", "6ba8", "xtls-rprx-vision"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret << " in:\n" << all.toStdString();
}

TEST_F(ConfigCheckerTest, GeneratedDocumentsAreExactAndReload) {
    const QString ss = ssLink("2022-blake3-aes-128-gcm:k1:k2", "198.51.100.7:8388#Office");
    const QString ssDoc =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}}],)"
        R"("outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"198.51.100.7",)"
        R"("method":"2022-blake3-aes-128-gcm","password":"k1:k2","port":8388,"remark":"Office"}]},)"
        R"("streamSettings":{"network":"tcp"}}]})";
    const QString vlessDoc =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}}],)"
        R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"edge.example.net","port":443,)"
        R"("users":[{"encryption":"none","flow":"xtls-rprx-vision","id":"0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3"}]}]},)"
        R"("streamSettings":{"network":"tcp","realitySettings":{"fingerprint":"chrome","publicKey":"PUBKEY_abc",)"
        R"("serverName":"www.example.com","shortId":"6ba8","show":false},"security":"reality"}}]})";
    const QString xhttpLink = "vless://id@h:443?type=xhttp&security=reality&sni=s&pbk=k&mode=auto&path=%2Fp#X";
    const QString xhttpDoc =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}}],)"
        R"("outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"h","port":443,)"
        R"("users":[{"encryption":"none","flow":"","id":"id"}]}]},)"
        R"("streamSettings":{"network":"xhttp","realitySettings":{"fingerprint":"","publicKey":"k",)"
        R"("serverName":"s","shortId":"","show":false},"security":"reality",)"
        R"("xhttpSettings":{"host":"s","mode":"auto","path":"/p"}}}]})";
    const std::vector<std::pair<QString, QString>> cases = {{ss, ssDoc}, {kVless, vlessDoc}, {xhttpLink, xhttpDoc}};
    int n = 0;
    for (const auto& [link, doc] : cases) {
        SCOPED_TRACE(link.toStdString());
        const QString name = QString("L%1").arg(n++);
        EXPECT_EQ(checker_->getSSconnectionInfoTag(link).first, true);
        const ResultConfig r = checker_->checkLink(link, name);
        ASSERT_EQ(r.status, 1);
        EXPECT_EQ(r.node->protocolType(), Type::XRay);
        EXPECT_EQ(r.node->filePath(), folder_ + "/" + name + ".XRay");
        EXPECT_TRUE(r.node->serverInfo().credentialsPath.isEmpty());
        EXPECT_EQ(read(r.node->filePath()), doc.toUtf8());
        delete r.node.data();
        const ResultConfig again = checker_->loadFiles(folder_ + "/" + name + ".XRay", name + ".XRay");
        ASSERT_EQ(again.status, 1);
        EXPECT_EQ(again.node->serverInfo().xrayConfig, doc);
        delete again.node.data();
    }
    EXPECT_EQ(checker_->getSSconnectionInfoTag(ss), std::make_pair(true, QString("Office")));
    EXPECT_EQ(checker_->getSSconnectionInfoTag("ss://bad"), std::make_pair(false, QString()));
    EXPECT_EQ(checker_->checkLink(ssLink("aes-256-gcm:nocolon", "h:1"), "NoColon").status, 12);
    EXPECT_EQ(checker_->checkLink("ss://bad", "Bad").status, ResultConfig::KeyForm);   // no "@": not the form read
    EXPECT_EQ(checker_->checkLink("http://keys.example.invalid/k", "Web").status, 0);  // never fetched
    EXPECT_EQ(stored(), (QStringList{"L0.XRay", "L1.XRay", "L2.XRay"}));
}

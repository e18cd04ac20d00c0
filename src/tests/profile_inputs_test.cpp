// Profiles and access links as users have them, through the hub's import and
// link operations: the type detected, the name offered, what is stored, and
// the box of each refusal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTranslator>

#include <functional>
#include <memory>
#include <vector>

#include "user_folders.h"
#include "app_logic.h"
#include "common/global/application_paths.h"
#include "gui/ui_message/ui_message.h"
#include "kestrava_application.h"
#include "openvpn_profile.h"
#include "platform/darwin/keychain.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString& base() {
    return apptest::userBase();
}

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

QString tr(const char* key) {
    return QObject::tr(key);
}

// The parts of a download: PEM-looking certificates and keys.
const QByteArray kCa = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUca\n-----END CERTIFICATE-----\n";
const QByteArray kCert = "-----BEGIN CERTIFICATE-----\nMIIBtDCCAVqgAwIBAgIUcl\n-----END CERTIFICATE-----\n";
const QByteArray kKey = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n";
// A static key whose Base64 happens to hold "tcP".
const QByteArray kTa =
    "-----BEGIN OpenVPN Static key V1-----\n6f1c0e8d2a4b9tcP3e7a1d5c8b2f4e6a\n-----END OpenVPN Static key V1-----\n";

const QByteArray kHead =
    "client\ndev tun\nproto udp\nremote vpn.example.net 1194\nnobind\npersist-key\nremote-cert-tls server\n"
    "cipher AES-256-GCM\n";

QByteArray inlined(const QByteArray& head) {
    return head + "auth-user-pass\n<ca>\n" + kCa + "</ca>\n<cert>\n" + kCert + "</cert>\n<key>\n" + kKey +
           "</key>\n<tls-auth>\n" + kTa + "</tls-auth>\nkey-direction 1\n";
}

const QByteArray kWithFiles =
    kHead + "ca ca.crt\ncert client.crt\nkey client.key\ntls-auth ta.key 1\nauth-user-pass credentials.txt\n";
const QMap<QString, QByteArray> kFiles = {
    {"ca.crt", kCa}, {"client.crt", kCert}, {"client.key", kKey}, {"ta.key", kTa}, {"credentials.txt", "file\npw\n"}};

QString ss(const QByteArray& userInfo, const QString& rest) {
    return "ss://" + QString::fromLatin1(userInfo.toBase64()) + "@" + rest;
}

const QString kVless = "vless://0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3@edge.example.net:443?";
const QString kReality = "security=reality&fp=chrome&sni=www.example.com&pbk=PUBKEY_abc&sid=6ba8";

class ProfileInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_profile_inputs_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<KestravaApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }
    void SetUp() override {
        folder_ = global::ApplicationSettingPaths::configsDir();
        QDir(folder_).removeRecursively();
        darwin::keychain::test::reset();
        UIMessage::setBoxHook_test([this](int, const QString&, const QString& text) {
            boxes_ << text;
            return UIMessage::OK;
        });
        logic_ = std::make_unique<vpn::AppLogic>(nullptr, nullptr);
        ASSERT_FALSE(logic_->isUpdateModel());
    }
    void TearDown() override {
        logic_.reset();
        UIMessage::setBoxHook_test({});
        darwin::keychain::test::reset();
    }

    static std::unique_ptr<KestravaApplication> app_;
    QString folder_;
    QStringList boxes_;
    std::unique_ptr<vpn::AppLogic> logic_;
};

std::unique_ptr<KestravaApplication> ProfileInputs::app_;

struct Input {
    const char* what;
    QByteArray profile;               // a profile file, with the files beside it
    QMap<QString, QByteArray> files;  // or, when profile is empty, a link
    QString link;
    QString name;     // typed (files) or expected to be offered (links)
    QString type;     // the stored file's suffix; empty when refused
    QStringList has;  // what the stored file holds
    QStringList lacks;
    QString box;  // the refusal's box
};

}  // namespace

TEST_F(ProfileInputs, ImportAndLinkTable) {
    QByteArray big(vpn::openvpn_profile::kMaxFileBytes + 1, 'A');
    const QString creds = "auth-user-pass\n";
    const std::vector<Input> inputs = {
        // OpenVPN profiles.
        {"provider profile, all inline", inlined(kHead), {}, {}, "Inline", "OpenVpnUdp", {"<tls-auth>"}, {}, {}},
        {"files beside it",
         kWithFiles,
         kFiles,
         {},
         "Folder",
         "OpenVpnUdp",
         {"<ca>\n" + kCa + "</ca>", "<cert>\n", "<key>\n", "<tls-auth>\n" + kTa + "</tls-auth>\nkey-direction 1",
          creds},
         {"ca.crt", "client.key", "credentials.txt"},
         {}},
        {"files in a subfolder",
         kHead + "ca keys/ca.crt\ncert ./keys/c.crt\nkey keys/c.key\n",
         {{"keys/ca.crt", kCa}, {"keys/c.crt", kCert}, {"keys/c.key", kKey}},
         {},
         "Sub",
         "OpenVpnUdp",
         {"<ca>\n" + kCa},
         {"keys/"},
         {}},
        {"a missing key file",
         kWithFiles,
         {{"ca.crt", kCa}, {"client.crt", kCert}, {"ta.key", kTa}},
         {},
         "NoKey",
         {},
         {},
         {},
         tr("warning.profile.file").arg("client.key")},
        // A file line that a block of the same option further down
        // replaces: openvpn takes the block, and the file need not be there.
        {"file lines that inline blocks replace",
         kHead + "ca ca.crt\ntls-auth ta.key 1\n" + inlined(""),
         {},
         {},
         "Phone",
         "OpenVpnUdp",
         {"<ca>\n" + kCa + "</ca>", "key-direction 1\n"},
         {"ca.crt", "ta.key"},
         {}},
        {"a file line after the block",
         inlined(kHead) + "ca ca.crt\n",
         {},
         {},
         "After",
         {},
         {},
         {},
         tr("warning.profile.file").arg("ca.crt")},
        {"a file above the folder",
         kHead + "ca ../ca.crt\n",
         {{"../ca.crt", kCa}},
         {},
         "Up",
         {},
         {},
         {},
         tr("warning.profile.file").arg("../ca.crt")},
        {"a file too large",
         kHead + "ca ca.crt\n",
         {{"ca.crt", big}},
         {},
         "Big",
         {},
         {},
         {},
         tr("warning.profile.file_too_large").arg("ca.crt").arg(1)},
        {"a PKCS#12 file",
         kHead + "ca ca.crt\npkcs12 id.p12\n",
         {{"ca.crt", kCa}, {"id.p12", QByteArray("\x30\x82\x01\x00\x02", 5)}},
         {},
         "P12",
         "OpenVpnUdp",
         {"<pkcs12>\nMIIBAAI=\n</pkcs12>"},
         {"id.p12"},
         {}},
        {"absolute paths stay",
         kHead + "ca /etc/ssl/certs/ca.pem\n",
         {},
         {},
         "Abs",
         "OpenVpnUdp",
         {"ca /etc/ssl/certs/ca.pem"},
         {},
         {}},
        {"stock sample: tcp commented out",
         "client\ndev tun\n;proto tcp\nproto udp\nremote my-server-1 1194\nca ca.crt\ncert c.crt\nkey c.key\n"
         "cipher AES-256-CBC\n# tcp\n",
         {{"ca.crt", kCa}, {"c.crt", kCert}, {"c.key", kKey}},
         {},
         "Sample",
         "OpenVpnUdp",
         {},
         {},
         {}},
        {"remote with its own tcp",
         inlined(kHead).replace("1194", "443 tcp"),
         {},
         {},
         "RemoteTcp",
         "OpenVpnTcp",
         {},
         {},
         {}},
        {"proto tcp-client",
         inlined(kHead).replace("proto udp", "proto tcp-client"),
         {},
         {},
         "Tcp",
         "OpenVpnTcp",
         {},
         {},
         {}},
        {"connection blocks, tcp first",
         inlined("client\ndev tun\n<connection>\nremote a.example.net 443 tcp\n</connection>\n<connection>\n"
                 "remote b.example.net 1194 udp\n</connection>\ncipher AES-256-GCM\n"),
         {},
         {},
         "Blocks",
         "OpenVpnTcp",
         {},
         {},
         {}},
        {"a name with a space", inlined(kHead), {}, {}, "a b", {}, {}, {}, tr("warning.name.invalid")},
        {"not a profile", "{ not a profile", {}, {}, "Garbage", {}, {}, {}, tr("warning.copy.file")},

        // Access links.
        {"ss, SIP002",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "198.51.100.7:8388#Office"),
         "Office",
         "XRay",
         {R"("password":"pa:ss")", R"("port":8388)"},
         {},
         {}},
        {"ss, percent-encoded padding",
         {},
         {},
         "ss://" + QString::fromLatin1(QByteArray("aes-128-gcm:test:pass1").toBase64()).replace("=", "%3D") +
             "@198.51.100.7:8388#Pad",
         "Pad",
         "XRay",
         {R"("password":"test:pass1")"},
         {},
         {}},
        {"ss 2022, plain user info",
         {},
         {},
         "ss://2022-blake3-aes-128-gcm:k1%3Ak2@198.51.100.7:8388/#Plain",
         "Plain",
         "XRay",
         {R"("method":"2022-blake3-aes-128-gcm")", R"("password":"k1:k2")"},
         {},
         {}},
        {"ss, Cyrillic tag",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "198.51.100.7:8388#%D0%9E%D1%84%D0%B8%D1%81"),
         QString::fromUtf8("Офис"),
         "XRay",
         {},
         {},
         {}},
        {"ss, tag with spaces and brackets",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "h.example:8388#DE 1 (fast)"),
         "DE1fast",
         "XRay",
         {},
         {},
         {}},
        {"ss, v2ray-plugin",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "h.example:443/?plugin=v2ray-plugin%3Bpath%3D%2Fws%3Bhost%3Dcdn.example.com%3Btls#W"),
         "W",
         "XRay",
         {R"("network":"ws")", R"("wsSettings":{"host":"cdn.example.com","path":"/ws"})", R"("security":"tls")",
          R"("serverName":"cdn.example.com")"},
         {},
         {}},
        {"ss, bracketed IPv6",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "[2001:db8::53]:8388#V6"),
         {},
         {},
         {},
         {},
         tr("warning.link.ipv6").arg("[2001:db8::53]")},
        {"ss, port 99999",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "h.example:99999#P"),
         {},
         {},
         {},
         {},
         tr("warning.link.server").arg("h.example:99999")},
        {"ss, no host",
         {},
         {},
         ss("aes-256-gcm:pa:ss", ":8388#E"),
         {},
         {},
         {},
         {},
         tr("warning.link.server").arg(":8388")},
        {"ss, obfs-local",
         {},
         {},
         ss("aes-256-gcm:pa:ss", "h.example:8388/?plugin=obfs-local%3Bobfs%3Dhttp#O"),
         {},
         {},
         {},
         {},
         tr("warning.link.option").arg("plugin=obfs-local")},
        {"vless, REALITY",
         {},
         {},
         kVless + "type=tcp&" + kReality + "&flow=xtls-rprx-vision#Berlin",
         "Berlin",
         "XRay",
         {R"("realitySettings")"},
         {},
         {}},
        {"vless, grpc",
         {},
         {},
         kVless + "type=grpc&serviceName=tun%2Fsvc&" + kReality + "#G",
         "G",
         "XRay",
         {R"("grpcSettings":{"multiMode":false,"serviceName":"tun/svc"})"},
         {},
         {}},
        {"vless, ws over TLS",
         {},
         {},
         kVless + "type=ws&security=tls&sni=edge.example.net&host=cdn.example.net&path=%2Fray#Ws",
         "Ws",
         "XRay",
         {R"("wsSettings":{"host":"cdn.example.net","path":"/ray"})",
          R"("tlsSettings":{"serverName":"edge.example.net"})"},
         {"realitySettings"},
         {}},
        {"vless, ws with REALITY",
         {},
         {},
         kVless + "type=ws&path=%2F&" + kReality + "#R",
         {},
         {},
         {},
         {},
         tr("warning.link.option").arg("type=ws&security=reality")},
        {"vless, kcp",
         {},
         {},
         kVless + "type=kcp&" + kReality + "#K",
         {},
         {},
         {},
         {},
         tr("warning.link.option").arg("type=kcp")},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.what);
        boxes_.clear();
        QString name = in.name;
        bool failed;
        if (in.link.isEmpty()) {
            const QString dir = base() + "/downloads/" + QString(in.what).replace(' ', '_');
            for (auto f = in.files.begin(); f != in.files.end(); ++f) write(dir + "/" + f.key(), f.value());
            failed = logic_->copyConfigFile(QUrl::fromLocalFile(write(dir + "/profile.ovpn", in.profile)), name,
                                            in.name == "Folder" ? "alice" : "", in.name == "Folder" ? "s3cret" : "");
        } else {
            QObject field;
            const bool offered = logic_->setLocationTextFromSSconf(in.link, &field);
            EXPECT_EQ(offered, !in.type.isEmpty());
            EXPECT_EQ(field.property("text").toString(), offered ? in.name : QString());
            if (!offered) {
                EXPECT_EQ(boxes_, QStringList{in.box});
                boxes_.clear();
                name = "Given";
            }
            failed = logic_->saveAccessKey(in.link, name);
        }
        const QString stored = folder_ + "/" + name + "." + in.type;
        if (in.type.isEmpty()) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(boxes_, QStringList{in.box});
            EXPECT_EQ(QDir(folder_).entryList({name + ".*"}, QDir::Files), QStringList());
            continue;
        }
        EXPECT_FALSE(failed);
        EXPECT_EQ(boxes_, QStringList());
        ASSERT_TRUE(QFileInfo::exists(stored)) << QDir(folder_).entryList().join(' ').toStdString();
        const QString text = QString::fromUtf8(read(stored));
        for (const QString& part : in.has)
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
        for (const QString& part : in.lacks) EXPECT_FALSE(text.contains(part)) << part.toStdString();
        if (in.profile == inlined(kHead)) {
            EXPECT_EQ(text.toUtf8(), in.profile);  // nothing to inline: kept as it came
        }
    }

    // The form's credentials replace the profile's credentials file; without
    // them, that file's are kept.
    ASSERT_FALSE(
        logic_->copyConfigFile(QUrl::fromLocalFile(base() + "/downloads/files_beside_it/profile.ovpn"), "FromFile"));
    QObject user, pass;
    logic_->readCredentials(folder_ + "/Folder.OpenVpnUdp", &user, &pass);
    EXPECT_EQ(user.property("text").toString(), "alice");
    EXPECT_EQ(pass.property("text").toString(), "s3cret");
    logic_->readCredentials(folder_ + "/FromFile.OpenVpnUdp", &user, &pass);
    EXPECT_EQ(user.property("text").toString(), "file");
    EXPECT_EQ(pass.property("text").toString(), "pw");

    // A link out of the folder is not followed.
    const QString dir = base() + "/downloads/linked";
    write(base() + "/elsewhere/ca.crt", kCa);
    write(dir + "/profile.ovpn", kHead + "ca ca.crt\n");
    ASSERT_TRUE(QFile::link(base() + "/elsewhere/ca.crt", dir + "/ca.crt"));
    boxes_.clear();
    EXPECT_TRUE(logic_->copyConfigFile(QUrl::fromLocalFile(dir + "/profile.ovpn"), "Linked"));
    EXPECT_EQ(boxes_, QStringList{tr("warning.profile.file").arg("ca.crt")});
}

// Refusals whose box once named another cause, in each catalogue as shown.
TEST_F(ProfileInputs, RefusalBoxesNameTheCauseInEachLanguage) {
    const auto file = [this](const char* folder, const QByteArray& profile,
                             const QMap<QString, QByteArray>& files = {}) {
        return [=] {
            const QString dir = base() + "/refusals/" + folder;
            for (auto f = files.begin(); f != files.end(); ++f) write(dir + "/" + f.key(), f.value());
            return logic_->copyConfigFile(QUrl::fromLocalFile(write(dir + "/profile.ovpn", profile)), "Refused");
        };
    };
    // An import with the credentials typed beside it.
    const auto login = [this](const char* folder, const QString& user, const QString& password) {
        return [=] {
            const QString profile = write(base() + "/refusals/" + folder + "/profile.ovpn", inlined(kHead));
            return logic_->copyConfigFile(QUrl::fromLocalFile(profile), "Refused", user, password);
        };
    };
    // A pasted key, whose tag the page would offer as the name.
    const auto offered = [this](const QString& link) {
        return [=] {
            QObject field;
            return !logic_->setLocationTextFromSSconf(link, &field);
        };
    };
    const auto picked = [this](const QString& link) {
        return [=] { return logic_->copyConfigFile(QUrl(link), "Refused"); };
    };
    const auto key = [this](const QString& link) { return [=] { return logic_->saveAccessKey(link, "Refused"); }; };
    NewVersionDialog& dialog = logic_->newVersionDialog();
    const auto update = [&dialog](NewVersionDialog::Refusal cause, NewVersionDialog::Version version) {
        return [&dialog, cause, version] {
            emit dialog.updateError(version, true, cause);
            return true;
        };
    };
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : QString::fromLatin1(inlined(kHead))) utf16 += QByteArray(1, char(c.unicode())) + '\0';
    const QString vmess = "vmess://eyJhZGQiOiIxOTguNTEuMTAwLjciLCJwb3J0Ijo0NDN9";
    const QString legacy = "ss://" + QString::fromLatin1(QByteArray("aes-256-gcm:pass@198.51.100.7:8388").toBase64()) +
                           "#Old";
    const QString keyPrefix =
        "Access keys (ss://, vless://, ssconf://) go into the \"Access key\" field on the \"URL\" tab.";
    const QString keyPrefixRu =
        "Ключи доступа (ss://, vless://, ssconf://) вставляются в поле «Ключ доступа» на вкладке «URL».";
    const QString stopped = "The update was stopped: ", stoppedRu = "Обновление остановлено: ";
    const QString ssForm =
        "This ss:// key is not in the form that is read: the method and password must stand Base64-encoded before the "
        "server, as in ss://BASE64(method:password)@host:port (SIP002); only keys of the 2022 ciphers may carry them "
        "unencoded. Keys that are Base64-encoded as a whole are not read.";
    const QString ssFormRu =
        "Этот ключ ss:// записан в форме, которая не читается: метод и пароль должны стоять перед сервером в кодировке "
        "Base64, как в ss://BASE64(метод:пароль)@узел:порт (SIP002); без кодирования их могут нести только ключи "
        "шифров 2022. Ключи, целиком закодированные в Base64, не читаются.";
    const QString credentials =
        "The user name and the password may hold any characters but line breaks and other control characters, and "
        "each at most 254 bytes.";
    const QString credentialsRu =
        "Имя пользователя и пароль могут содержать любые символы, кроме переносов строк и других управляющих символов, "
        "и каждый не длиннее 254 байт.";
    struct Refusal {
        const char* what;
        std::function<bool()> refuse;
        QString english;
        QString russian;
    };
    const std::vector<Refusal> refusals = {
        {"a CRL over the bound",
         file("crl", kHead + "ca ca.crt\ncrl-verify crl.pem\n",
              {{"ca.crt", kCa}, {"crl.pem", QByteArray(1572864, 'C')}}),
         "The profile refers to the file \"crl.pem\", which is too large: a file a profile names may hold at most 1 MiB.",
         "Профиль ссылается на файл «crl.pem», который слишком велик: файл, указанный в профиле, может занимать не больше "
         "1 МиБ."},
        {"a missing file", file("missing", kHead + "ca ca.crt\n"),
         "The profile refers to the file \"ca.crt\", which cannot be read. Keep it as a regular file in the profile's "
         "folder, or remove the line that names it if the profile does without it, then import the profile again.",
         "Профиль ссылается на файл «ca.crt», который не удаётся прочитать. Положите его обычным файлом в папку профиля "
         "или, если профиль обходится без него, удалите строку, которая его называет, и импортируйте профиль снова."},
        {"a profile in UTF-16", file("utf16", utf16),
         "The profile is saved as UTF-16, an encoding that is not supported. Save it as UTF-8 and import it again.",
         "Профиль сохранён в кодировке UTF-16, которая не поддерживается. Сохраните его в UTF-8 и импортируйте снова."},
        {"pkcs12 without a ca line", file("p12", kHead + "pkcs12 id.p12\n", {{"id.p12", QByteArray("\x30\x82", 2)}}),
         "The OpenVPN profile lacks lines the client requires: ca. Add them and import the profile again.",
         "В профиле OpenVPN нет обязательных строк: ca. Добавьте их и импортируйте профиль снова."},
        {"a vmess link in the file", file("vmess", vmess.toLatin1() + "\n"),
         "This is a vmess:// link, not a profile file. " + keyPrefix,
         "Это ссылка vmess://, а не файл профиля. " + keyPrefixRu},
        {"a trojan link picked", picked("trojan://secret@198.51.100.7:443#T"),
         "This is a trojan:// link, not a profile file. " + keyPrefix,
         "Это ссылка trojan://, а не файл профиля. " + keyPrefixRu},
        {"an SS link picked", picked("SS://" + legacy.mid(5)), "This is a ss:// link, not a profile file. " + keyPrefix,
         "Это ссылка ss://, а не файл профиля. " + keyPrefixRu},
        {"a legacy ss link picked", picked(legacy), "This is a ss:// link, not a profile file. " + keyPrefix,
         "Это ссылка ss://, а не файл профиля. " + keyPrefixRu},
        {"a vmess link as a key", key(vmess),
         "The access key could not be read. Keys that start with ss://, vless:// or ssconf:// are supported.",
         "Не удалось прочитать ключ доступа. Поддерживаются ключи, начинающиеся с ss://, vless:// или ssconf://."},
        {"an ss key whose password has no colon", key(ss("chacha20-ietf-poly1305:single", "198.51.100.7:8388#One")),
         "This kind of Shadowsocks key is not supported: its password has no \":\".",
         "Такие ключи Shadowsocks не поддерживаются: в их пароле нет «:»."},
        {"a 2022 key, unencoded, whose password has no colon",
         key("ss://2022-blake3-aes-128-gcm:c2luZ2xlLWtleQ==@198.51.100.7:8388#One"),
         "This kind of Shadowsocks key is not supported: its password has no \":\".",
         "Такие ключи Shadowsocks не поддерживаются: в их пароле нет «:»."},
        {"an ss key Base64-encoded as a whole", key(legacy), ssForm, ssFormRu},
        {"an ss key Base64-encoded as a whole, pasted", offered(legacy), ssForm, ssFormRu},
        {"an ss key with its method and password unencoded", key("ss://aes-256-gcm:secret@198.51.100.7:8388#Plain"),
         ssForm, ssFormRu},
        {"an ss key whose server has no port", key(ss("aes-256-gcm:a:b", "198.51.100.7#NoPort")), ssForm, ssFormRu},
        {"a user name with a line break", login("nl", "jane\nroute 0.0.0.0 0.0.0.0", "pw"), credentials, credentialsRu},
        {"a password with a tab", login("tab", "jane", "p\tw"), credentials, credentialsRu},
        {"a password over 254 bytes", login("long", "jane", QString(128, QChar(0x0436))), credentials, credentialsRu},
        {"a compressed update", update(NewVersionDialog::Compressed, NewVersionDialog::Optional),
         stopped + "the server sent the image compressed, and only an uncompressed image is accepted.",
         stoppedRu + "сервер прислал образ в сжатом виде, а принимается только несжатый."},
        {"an update over 1 GiB", update(NewVersionDialog::TooLarge, NewVersionDialog::Optional),
         stopped + "the image is larger than 1 GiB.", stoppedRu + "образ больше 1 ГиБ."},
        {"a redirected update", update(NewVersionDialog::Redirected, NewVersionDialog::Optional),
         stopped + "the server redirected the download to another address, and redirects are not followed.",
         stoppedRu + "сервер перенаправил загрузку на другой адрес, а перенаправления не выполняются."},
        {"an untrusted update server, forced", update(NewVersionDialog::UntrustedServer, NewVersionDialog::Required),
         stopped + "the update server's certificate is not trusted. The application will be closed.",
         stoppedRu + "сертификат сервера обновлений не вызывает доверия. Приложение будет закрыто."},
    };
    for (const char* language : {"eng", "rus"}) {
        QTranslator catalogue;
        ASSERT_TRUE(catalogue.load(QStringLiteral(":/translations/") + language));
        QCoreApplication::installTranslator(&catalogue);
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(language) + ": " + r.what);
            boxes_.clear();
            EXPECT_TRUE(r.refuse());
            EXPECT_EQ(boxes_, QStringList{qstrcmp(language, "eng") == 0 ? r.english : r.russian});
        }
        QCoreApplication::removeTranslator(&catalogue);
    }
    EXPECT_EQ(QDir(folder_).entryList({"Refused.*"}, QDir::Files), QStringList());
}

TEST_F(ProfileInputs, RenameAndRemoveNameTheirCause) {
    ASSERT_FALSE(
        logic_->copyConfigFile(QUrl::fromLocalFile(write(base() + "/p/Office.ovpn", inlined(kHead))), "Office"));
    ASSERT_FALSE(logic_->copyConfigFile(QUrl::fromLocalFile(write(base() + "/p/Home.ovpn", inlined(kHead))), "Home"));
    const QString office = folder_ + "/Office.OpenVpnUdp";
    for (const QString bad : {"../evil", "a b", ""}) {
        boxes_.clear();
        EXPECT_FALSE(logic_->renameFile(office, bad));
        EXPECT_EQ(boxes_, QStringList{tr("warning.name.invalid")}) << bad.toStdString();
    }
    boxes_.clear();
    EXPECT_FALSE(logic_->renameFile(office, "Office2", "jane", "a\rb"));
    EXPECT_EQ(boxes_, QStringList{tr("warning.credentials.invalid")});
    boxes_.clear();
    EXPECT_FALSE(logic_->renameFile(office, "Home"));
    EXPECT_EQ(boxes_, QStringList{tr("warning.file.same.name.alr.exist")});
    EXPECT_TRUE(QFileInfo::exists(office));
}

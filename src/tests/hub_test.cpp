// The hub, the application object and the message boxes without a daemon:
// what QML sees, opened URLs, the time zone, and the profile operations.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

#include "test_limits.h"
#include "user_folders.h"
#include "app_logic.h"
#include "common/global/application_paths.h"
#include "gui/settings/settings_split_tunnel_controller.h"
#include "gui/ui_message/ui_message.h"
#include "kestrava_application.h"
#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"
#include "settings.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString& base() {
    return apptest::userBase();
}

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        base();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_hub_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<KestravaApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<KestravaApplication> app_;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

KestravaApplication& app() {
    return *static_cast<KestravaApplication*>(QCoreApplication::instance());
}

const char kProfile[] =
    "client\ndev tun\nproto udp\nremote vpn.example.net 1194\nresolv-retry infinite\n"
    "cipher AES-256-GCM\nauth-user-pass\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIBfzCCASWg\n"
    "-----END CERTIFICATE-----\n</ca>\n<cert>\nMIIBazCCARGg\n</cert>\n<key>\nMIGHAgEAMBMG\n</key>\n";

QString write(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return path;
}

struct Box {
    int kind;
    QString title;
    QString text;
};

// Records every message box and answers it.
class Boxes {
public:
    explicit Boxes(UIMessage::UserResponse answer = UIMessage::OK) : answer_(answer) {
        UIMessage::setBoxHook_test([this](int kind, const QString& title, const QString& text) {
            seen.push_back({kind, title, text});
            return answer_;
        });
    }
    ~Boxes() { UIMessage::setBoxHook_test({}); }
    void answer(UIMessage::UserResponse a) { answer_ = a; }
    QStringList texts() const {
        QStringList out;
        for (const Box& b : seen) out << b.text;
        return out;
    }

    std::vector<Box> seen;

private:
    UIMessage::UserResponse answer_;
};

// The hub's boxes show their keys in the language it chose.
QString tr(const QString& key) {
    return QObject::tr(key.toUtf8().constData());
}

QVariant evaluate(QQmlApplicationEngine& engine, const QString& expression) {
    QQmlExpression e(engine.rootContext(), nullptr, expression);
    bool undefined = false;
    const QVariant value = e.evaluate(&undefined);
    EXPECT_FALSE(e.hasError()) << expression.toStdString() << ": " << e.error().toString().toStdString();
    return value;
}

}  // namespace

TEST(Hub, QmlSeesTheContextPropertiesAndConstants) {
    QQmlApplicationEngine engine;
    vpn::AppLogic logic(&engine, nullptr);
    const std::vector<std::pair<const char*, QVariant>> cases = {
        {"typeof kestravaApplication.exitProgramRequest", "function"},
        {"typeof cppLogic.connectToVpn", "function"},
        {"typeof cppLogic.copyConfigFile", "function"},
        {"cppLogic.isEmpty()", true},
        {"typeof cppVpnFilesModel.rowCount", "function"},
        {"typeof cppSettingsDialog", "object"},
        {"IS_SPLIT_TUNNEL === false && IS_STORE === false && IS_LITE === false", true},
        {"IS_OS_WINDOWS === false && SHOULD_SHOW_SHADOW === false && IS_DEBUG === false", true},
        {"APPLICATION_NAME", "Kestrava"},
        {"APPLICATION_VERSION", "1.0.32.6"},
        {"BUILD_YEAR", "2025"},
        {"COUNTRY_NAME === '' ? 'empty text' : typeof COUNTRY_NAME", "empty text"},
    };
    for (const auto& [expression, expected] : cases) {
        EXPECT_EQ(evaluate(engine, expression), expected) << expression;
    }
    EXPECT_EQ(engine.rootContext()->contextProperty("kestravaApplication").value<QObject*>(), &app());
    EXPECT_EQ(engine.rootContext()->contextProperty("cppLogic").value<QObject*>(), &logic);
}

TEST(KestravaApplication, OpenedUrlsOfTheSchemeRaiseOrConnect) {
    QSignalSpy raised(&app(), &KestravaApplication::raise);
    QSignalSpy viaLink(&app(), &KestravaApplication::connectViaLink);
    struct Case {
        const char* url;
        int raise;
        int connect;
    };
    const std::vector<Case> cases = {
        {"zorvikvpn://", 1, 0},          {"ZorvikVPN://", 1, 0},        {"zorvikvpn:connect://", 0, 1},
        {"ZorvikVPN:Connect://", 0, 1},  {"zorvikvpn://connect", 0, 0}, {"zorvikvpn://x", 0, 0},
        {"zorvikvpn:connect://x", 0, 0}, {"zorvikvpn://?q", 0, 0},      {"zorvikvpn://#f", 0, 0},
        {"https://zorvikvpn/", 0, 0},
    };
    for (const Case& c : cases) {
        raised.clear();
        viaLink.clear();
        QFileOpenEvent event{QUrl(QString::fromLatin1(c.url))};
        QCoreApplication::sendEvent(&app(), &event);
        EXPECT_EQ(raised.count(), c.raise) << c.url;
        EXPECT_EQ(viaLink.count(), c.connect) << c.url;
    }

    QSignalSpy closing(&app(), &KestravaApplication::onAppCloseRequest);
    QCloseEvent close;
    QCoreApplication::sendEvent(&app(), &close);
    EXPECT_EQ(closing.count(), 1);
}

TEST(Hub, TimeZoneCountryRuAloneTurnsTheCorrectionOn) {
    struct Case {
        const char* tz;
        const char* code;
        bool correction;
    };
    const std::vector<Case> cases = {
        {"Europe/Moscow", "RU", true},
        {"Asia/Vladivostok", "RU", true},
        {"Europe/Berlin", "DE", false},
        {"America/New_York", "US", false},
    };
    vpn::Settings& settings = vpn::Settings::getInstance();
    for (const Case& c : cases) {
        qputenv("TZ", c.tz);
        { vpn::AppLogic logic(nullptr, nullptr); }
        EXPECT_EQ(settings.timeZoneCode(), QString::fromLatin1(c.code)) << c.tz;
        EXPECT_EQ(settings.useTimeZoneCorrection(), c.correction) << c.tz;
    }
    qunsetenv("TZ");
}

TEST(UIMessage, EveryKindReachesTheHookAndAnswersOkWithoutIt) {
    EXPECT_EQ(UIMessage::question("t", "q"), UIMessage::OK);  // no window, no hook: OK, never YES
    Boxes boxes(UIMessage::YES);
    using Fn = UIMessage::UserResponse (*)(const QString&, const QString&);
    const std::vector<std::pair<Fn, int>> kinds = {
        {&UIMessage::information, 0}, {&UIMessage::warningInfo, 1}, {&UIMessage::warning, 2},
        {&UIMessage::question, 3},    {&UIMessage::critical, 4},
    };
    for (const auto& [fn, kind] : kinds) {
        EXPECT_EQ(fn("Title", QString("text %1").arg(kind)), UIMessage::YES);
        ASSERT_FALSE(boxes.seen.empty());
        EXPECT_EQ(boxes.seen.back().kind, kind);
        EXPECT_EQ(boxes.seen.back().title, "Title");
        EXPECT_EQ(boxes.seen.back().text, QString("text %1").arg(kind));
    }
    EXPECT_EQ(UIMessage::customMessage("qrc:/img/x.svg", "C", "T", {UIMessage::getButton(UIMessage::Ok)}),
              UIMessage::YES);
    EXPECT_EQ(boxes.seen.back().kind, -1);
    EXPECT_EQ(UIMessage::decodeResponse("NO"), UIMessage::NO);
    EXPECT_EQ(UIMessage::decodeResponse("no"), UIMessage::NOTHING);
    EXPECT_EQ(UIMessage::selectIcon(UIMessage::Question), "qrc:/img/message-question.svg");
}

class HubProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        base();
        folder_ = global::ApplicationSettingPaths::configsDir();
        QDir(folder_).removeRecursively();
        darwin::keychain::test::reset();
        logic_ = std::make_unique<vpn::AppLogic>(nullptr, nullptr);
        ASSERT_FALSE(logic_->isUpdateModel());
    }
    void TearDown() override {
        logic_.reset();
        darwin::keychain::test::reset();
    }
    QUrl picked(const QString& name, const QByteArray& text = kProfile) {
        return QUrl::fromLocalFile(write(base() + "/picked/" + name + ".ovpn", text));
    }
    QStringList stored() const { return QDir(folder_).entryList(QDir::Files, QDir::Name); }
    QString storedPath(const QString& name) const { return folder_ + "/" + name + ".OpenVpnUdp"; }
    void restart() {
        logic_ = std::make_unique<vpn::AppLogic>(nullptr, nullptr);
        ASSERT_FALSE(logic_->isUpdateModel());
    }

    QString folder_;
    std::unique_ptr<vpn::AppLogic> logic_;
};

TEST_F(HubProfiles, ImportsAndRefusalsShowTheirBoxes) {
    Boxes boxes;
    EXPECT_FALSE(logic_->copyConfigFile(picked("Office"), "Office", "alice", "s3cret"));
    EXPECT_FALSE(logic_->isEmpty());
    EXPECT_EQ(stored(), QStringList{"Office.OpenVpnUdp"});
    EXPECT_TRUE(boxes.seen.empty());

    struct Case {
        QUrl url;
        QString name;
        QString box;
    };
    const std::vector<Case> cases = {
        {picked("Other"), "Office", "warning.connection.same.name.alr.exist"},
        {picked("Garbage", "{ not a profile"), "Garbage", "warning.copy.file"},
        {picked("Slash"), "a/b", "warning.name.invalid"},
        {QUrl("https://example.net/p.ovpn"), "Remote", "warning.copy.file"},
    };
    for (const Case& c : cases) {
        boxes.seen.clear();
        EXPECT_TRUE(logic_->copyConfigFile(c.url, c.name)) << c.name.toStdString();
        EXPECT_EQ(boxes.texts(), QStringList{tr(c.box)}) << c.name.toStdString();
    }
    EXPECT_EQ(stored(), QStringList{"Office.OpenVpnUdp"});
    EXPECT_EQ(logic_->filesModel().rowCount(), 1);

    boxes.seen.clear();
    const QString ss = "ss://" + QString::fromLatin1(QByteArray("aes-256-gcm:pa:ss").toBase64()) +
                       "@ss.example.net:8388#My Server 1";
    QObject field;
    EXPECT_TRUE(logic_->setLocationTextFromSSconf(ss, &field));
    EXPECT_EQ(field.property("text").toString(), "MyServer1");
    EXPECT_FALSE(logic_->setLocationTextFromSSconf(ss, nullptr));
    EXPECT_FALSE(logic_->saveAccessKey(ss, "MyServer1"));
    EXPECT_TRUE(logic_->saveAccessKey(ss, "MyServer1"));
    EXPECT_EQ(boxes.texts(), QStringList{tr("warning.connection.same.name.alr.exist")});
    EXPECT_EQ(stored(), (QStringList{"MyServer1.XRay", "Office.OpenVpnUdp"}));

    restart();
    EXPECT_EQ(logic_->filesModel().rowCount(), 2);
    EXPECT_NE(logic_->filesModel().findChild_toFileName(storedPath("Office")), nullptr);
}

TEST_F(HubProfiles, RenameMovesFileAndCredentialsAndRemoveAsksFirst) {
    Boxes boxes;
    ASSERT_FALSE(logic_->copyConfigFile(picked("Office"), "Office", "alice", "s3cret"));
    ASSERT_FALSE(logic_->copyConfigFile(picked("Home"), "Home"));

    EXPECT_FALSE(logic_->renameFile(storedPath("Office"), "Home", "bob", "pw"));
    EXPECT_EQ(boxes.texts(), QStringList{tr("warning.file.same.name.alr.exist")});
    EXPECT_FALSE(logic_->renameFile(storedPath("Nowhere"), "X"));

    ASSERT_TRUE(logic_->renameFile(storedPath("Office"), "Work", "bob", "pw"));
    EXPECT_EQ(stored(), (QStringList{"Home.OpenVpnUdp", "Work.OpenVpnUdp"}));
    QObject user, pass;
    user.setProperty("text", "untouched");
    logic_->readCredentials(storedPath("Office"), &user, &pass);
    EXPECT_EQ(user.property("text").toString(), "untouched");  // the old name's credentials are gone
    logic_->readCredentials(storedPath("Work"), &user, &pass);
    EXPECT_EQ(user.property("text").toString(), "bob");
    EXPECT_EQ(pass.property("text").toString(), "pw");

    ASSERT_TRUE(logic_->renameFile(storedPath("Work"), "Job"));  // empty fields store none
    user.setProperty("text", "untouched");
    logic_->readCredentials(storedPath("Job"), &user, &pass);
    EXPECT_EQ(user.property("text").toString(), "untouched");

    boxes.seen.clear();
    boxes.answer(UIMessage::NO);
    EXPECT_FALSE(logic_->removeFile(storedPath("Job")));
    boxes.answer(UIMessage::CANCEL);
    EXPECT_FALSE(logic_->removeFile(storedPath("Job")));
    EXPECT_TRUE(QFileInfo::exists(storedPath("Job")));
    boxes.answer(UIMessage::YES);
    EXPECT_TRUE(logic_->removeFile(storedPath("Job")));
    EXPECT_FALSE(QFileInfo::exists(storedPath("Job")));
    EXPECT_FALSE(logic_->removeFile(storedPath("Job")));
    ASSERT_EQ(boxes.seen.size(), 5u);
    EXPECT_EQ(boxes.seen.back().text, tr("label.msg.del_file").arg(storedPath("Job")));
    EXPECT_EQ(boxes.seen.front().kind, UIMessage::Question);
    EXPECT_EQ(logic_->filesModel().rowCount(), 1);
}

TEST_F(HubProfiles, AuthUserPassLinesCountOnlyAsWritten) {
    struct Case {
        const char* text;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"client\nauth-user-pass\n", true},
        {"client\nauth-user-pass creds.txt\n", true},
        {"client\r\n  auth-user-pass\r\n", true},
        {"client\nAUTH-USER-PASS\n", false},
        {"client\n", false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QUrl url = picked(QString("auth%1").arg(i++), c.text);
        EXPECT_EQ(logic_->isAuthUserPass(url), c.expected) << c.text;
        EXPECT_EQ(logic_->isAuthUserPass(QUrl(url.toLocalFile())), c.expected) << c.text;
    }
    EXPECT_FALSE(logic_->isAuthUserPass(QUrl::fromLocalFile(base() + "/missing.ovpn")));
}

TEST(HubStartUp, AnUncreatableProfileFolderFailsWithOneBox) {
    base();
    const QString folder = global::ApplicationSettingPaths::configsDir();
    QDir(folder).removeRecursively();
    write(folder, "a file where the folder belongs");
    Boxes boxes;
    QString expected;
    {
        vpn::AppLogic logic(nullptr, nullptr);
        EXPECT_TRUE(logic.isUpdateModel());
        expected = tr("warning.have_not_create_dir");
    }
    EXPECT_EQ(boxes.texts(), QStringList{expected});
    QFile::remove(folder);
}

TEST(VpnManager, LocationFlagsTokenAndTheIdleEngine) {
    base();
    darwin::keychain::test::reset();
    vpn::Settings& settings = vpn::Settings::getInstance();
    vpn::ServiceManager engine;
    vpn::ServerApi api(settings, false);
    vpn::VpnManager manager(engine, api, settings);

    struct Case {
        int status;
        bool hasIp;
        const char* country;
        bool specialLocation;
        bool specProto;
    };
    const std::vector<Case> cases = {
        {0, false, "UA", true, false},  {0, false, "RU", true, true},  {0, false, "ru", true, true},
        {0, false, "DE", false, false}, {0, true, "RU", false, false}, {8, false, "RU", false, false},
    };
    for (const Case& c : cases) {
        settings.setIsSpecLocation(false);
        settings.setIsSpecLocationProto(false);
        IpGettingResult result;
        result.status = c.status;
        result.hasIp = c.hasIp;
        result.countryCode = c.country;
        manager.onIpRefreshed(result);
        EXPECT_EQ(settings.isSpecLocation(), c.specialLocation) << c.country << " " << c.status << c.hasIp;
        EXPECT_EQ(settings.isSpecLocationProto(), c.specProto) << c.country << " " << c.status << c.hasIp;
    }

    emit api.tokenRefreshed("fresh-token");  // stored before the emitter goes on
    EXPECT_EQ(settings.token(), "fresh-token");

    // Nothing connected: no wait, and "connected" only ever means Connected.
    EXPECT_FALSE(manager.isConnected());
    QElapsedTimer t;
    t.start();
    manager.disconnectVPN();
    EXPECT_LT(t.elapsed(), test_limits::scaled(5000));
    // The address lookup answers at once with its fixed record, whose
    // address leaves the location flags as they were.
    settings.setIsSpecLocation(true);
    EXPECT_TRUE(manager.receiveIp(1200));
    EXPECT_TRUE(settings.isSpecLocation());
    darwin::keychain::test::reset();
}

TEST(SplitTunnelController, EveryCallWaitsForTheHelperLink) {
    base();
    vpn::ServiceManager engine;  // never started: the link is down
    SettingsSplitTunnelController controller(engine);
    QSignalSpy refused(&controller, &SettingsSplitTunnelController::errorConnect);
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"isStEnabled", [&] { return controller.isStEnabled(); }},
        {"start", [&] { return controller.start(); }},
        {"stop", [&] { return controller.stop(); }},
        {"getHosts", [&] { return !controller.getHosts().isEmpty(); }},
        {"getAppPaths", [&] { return !controller.getAppPaths().isEmpty(); }},
        {"setSettings",
         [&] {
             return controller.setSettings(vpn::SplitTunnelingMode::Inclusive, protocol::VpnProtocolType::OpenVpnUdp,
                                           {"a.example", "a.example"}, {});
         }},
        {"enableSt", [&] { return controller.enableSt(); }},
        {"disableSt", [&] { return controller.disableSt(); }},
    };
    vpn::Settings::getInstance().setSplitTunnelUrls({"kept.example"});
    for (const auto& [name, call] : calls) {
        refused.clear();
        EXPECT_FALSE(call()) << name;
        ASSERT_EQ(refused.count(), 1) << name;
        EXPECT_EQ(refused.at(0).at(0).value<vpn::ServiceError>(), vpn::ServiceError::HelperLinkDown) << name;
    }
    // Refused before anything was stored.
    EXPECT_EQ(vpn::Settings::getInstance().getSplitTunnelUrls(), QStringList{"kept.example"});
}

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include <functional>

#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"
#include "settings.h"

namespace kc = darwin::keychain;

namespace {

const QString kSecret = QStringLiteral("tok-5ecret-0xA1");
QStringList logged;

void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged.append(message);
}

// Preferences and keychain in a folder of the build tree; nothing logged may
// carry the secret.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = QStringLiteral(APP_LOGIC_TEST_DIR "/%1.%2").arg(info->test_suite_name(), info->name());
        QDir(home_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home_));
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/config").toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_ + "/config");
        darwin::user_store::test::setFolder(home_ + "/keychain");
        kc::test::reset();
        logged.clear();
        qInstallMessageHandler(capture);
    }
    void TearDown() override {
        qInstallMessageHandler(nullptr);
        kc::test::reset();
        for (const QString& line : logged) EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
        EXPECT_FALSE(prefsFile().contains(kSecret.toUtf8()));
    }

    QString prefsPath() const { return home_ + "/config/Kestrava/Kestrava.ini"; }
    QByteArray prefsFile() const {
        QFile f(prefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QSettings store() const { return QSettings(prefsPath(), QSettings::IniFormat); }
    static QString keychainToken() {
        kc::Query q;
        q.service = vpn::Settings::kTokenService;
        q.account = vpn::Settings::kTokenAccount;
        kc::Item item;
        return kc::copyFirstItem(q, item) == kc::errSecSuccess ? QString::fromUtf8(item.data) : QString("<none>");
    }

    QString home_;
};

TEST_F(SettingsTest, DefaultsWithoutAStore) {
    vpn::Settings s;
    EXPECT_TRUE(s.isFirstRun());
    EXPECT_FALSE(s.isAutoConnection());
    EXPECT_FALSE(s.isLaunchApp());
    EXPECT_FALSE(s.getStIsOn());
    EXPECT_EQ(s.getStMode(), vpn::SplitTunnelingMode::Exclusive);
    EXPECT_EQ(s.protocolTypes(), protocol::VpnProtocolType::Undefined);
    EXPECT_EQ(s.getAutoConnecionType(), AutoConnectionType::LastServer);
    EXPECT_EQ(s.getZoom(), Zoom::Unset);
    EXPECT_EQ(s.getFirstRunEpoch(), 0);
    EXPECT_TRUE(s.getLastConnectionPath().isEmpty());
    EXPECT_TRUE(s.getSplitTunnelUrls().isEmpty());
    EXPECT_TRUE(s.token().isEmpty());
    EXPECT_FALSE(QFile::exists(prefsPath()));  // loading writes nothing
}

TEST_F(SettingsTest, MissingKeysReadAsDefaults) {
    {
        QSettings old = store();
        old.setValue("is_auto_connection", true);
        old.setValue("is_first_run", "false");
        old.setValue("zoom", "2");
    }
    vpn::Settings s;
    EXPECT_TRUE(s.isAutoConnection());
    EXPECT_FALSE(s.isLaunchApp());
    EXPECT_FALSE(s.isFirstRun());
    EXPECT_EQ(s.getZoom(), Zoom::Large);
}

TEST_F(SettingsTest, EveryPreferenceRoundTrips) {
    {
        vpn::Settings s;
        s.setServerName("srv");
        s.setLoginnedServerName("login-srv");
        s.setAutoConnection(true);
        s.setLaunchApp(true);
        s.setLastConnectionPath("/Users/u/configs/Home.OpenVpnUdp");
        s.setAutoConnecionType(static_cast<AutoConnectionType>(2));
        s.setIsFirstRun(false);
        s.setDedicatedServer(true);
        s.setProtocolTypes(protocol::VpnProtocolType::XRay);
        s.setIsArabApp(true);
        s.setEmail("a@example.org");
        s.setSelectedLanguage("rus");
        s.setNoticeID("n-7");
        s.setFirstRunEpoch(1700000000123LL);
        s.setNegativeFeedbackEpoch(-5);
        s.setHavePositiveFeedback(true);
        s.setLaunchVersion("1.0.32.6");
        s.setZoom(Zoom::Largest);
        s.setPrevAdShowedEpoch(4102444800000LL);
        s.setAdShowedToday(3);
        s.setApiKey("0cc175b9c0f1b6a831c399e269772661");
        s.setPrivacyAgree(true);
        s.setTgApiLastUpdated("2025-12-12");
        s.setTgApiKey("tg");
        s.setIsSpecLocation(true);
        s.setIsSpecLocationProto(true);
        s.setFirstRunLocation("RU");
        s.setStMode(vpn::SplitTunnelingMode::Inclusive);
        s.setStIsOn(true);
        s.setSplitTunnelUrls({"example.org", "a, b", "x=y;z"});
        s.setSplitTunnelApps({"/Applications/Safari.app"});
        s.setTimeZoneCode("RU");
        s.setUseTimeZoneCorrection(true);
    }
    QStringList keys = store().allKeys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"ad_showed_today",
                                 "email",
                                 "first_run_epoch",
                                 "fr_location",
                                 "have_positive_feedback",
                                 "install_ext",
                                 "is_arab_app",
                                 "is_auto_connection",
                                 "is_auto_location",
                                 "is_dedicated_server",
                                 "is_first_run",
                                 "is_launch_app",
                                 "is_privacy_agree",
                                 "is_spec_locaiton",
                                 "is_spec_locaiton_proto",
                                 "last_connection_path",
                                 "launch_version",
                                 "list_split_tunnel_apps",
                                 "list_split_tunnel_urls",
                                 "loginned_server_name",
                                 "negative_feedback_epoch",
                                 "popup_apps_id",
                                 "prev_ad_show_epoch",
                                 "protocol_type",
                                 "selected_language",
                                 "server_name",
                                 "split_tunneling_is_on",
                                 "split_tunneling_mode",
                                 "test_key_not_used",
                                 "test_key_not_used2",
                                 "test_key_not_used3",
                                 "time_zone",
                                 "time_zone_code",
                                 "zoom"}));

    vpn::Settings s;
    EXPECT_EQ(s.serverName(), "srv");
    EXPECT_EQ(s.loginnedServerName(), "login-srv");
    EXPECT_TRUE(s.isAutoConnection());
    EXPECT_TRUE(s.isLaunchApp());
    EXPECT_EQ(s.getLastConnectionPath(), "/Users/u/configs/Home.OpenVpnUdp");
    EXPECT_EQ(static_cast<int>(s.getAutoConnecionType()), 2);
    EXPECT_FALSE(s.isFirstRun());
    EXPECT_TRUE(s.isDedicatedServer());
    EXPECT_EQ(s.protocolTypes(), protocol::VpnProtocolType::XRay);
    EXPECT_TRUE(s.isArabApp());
    EXPECT_EQ(s.getEmail(), "a@example.org");
    EXPECT_EQ(s.getSelectedLanguage(), "rus");
    EXPECT_EQ(s.getNoticeID(), "n-7");
    EXPECT_EQ(s.getFirstRunEpoch(), 1700000000123LL);
    EXPECT_EQ(s.getNegativeFeedbackEpoch(), -5);
    EXPECT_TRUE(s.getHavePositiveFeedback());
    EXPECT_EQ(s.getLaunchVersion(), "1.0.32.6");
    EXPECT_EQ(s.getZoom(), Zoom::Largest);
    EXPECT_EQ(s.getPrevAdShowedEpoch(), 4102444800000LL);
    EXPECT_EQ(s.getAdShowedToday(), 3);
    EXPECT_EQ(s.getApiKey(), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_TRUE(s.getPrivacyAgree());
    EXPECT_EQ(s.getTgApiLastUpdated(), "2025-12-12");
    EXPECT_EQ(s.getTgApiKey(), "tg");
    EXPECT_TRUE(s.isSpecLocation());
    EXPECT_TRUE(s.isSpecLocationProto());
    EXPECT_EQ(s.getFirstRunLocation(), "RU");
    EXPECT_EQ(s.getStMode(), vpn::SplitTunnelingMode::Inclusive);
    EXPECT_TRUE(s.getStIsOn());
    EXPECT_EQ(s.getSplitTunnelUrls(), QStringList({"example.org", "a, b", "x=y;z"}));
    EXPECT_EQ(s.getSplitTunnelApps(), QStringList({"/Applications/Safari.app"}));
    EXPECT_TRUE(s.useTimeZoneCorrection());
    EXPECT_EQ(s.timeZoneCode(), "RU");

    s.setSplitTunnelUrls({});
    EXPECT_TRUE(vpn::Settings().getSplitTunnelUrls().isEmpty());
}

TEST_F(SettingsTest, TwoSettersWaitForTheNextSave) {
    vpn::Settings s;
    s.setTimeZoneCode("RU");
    s.setFirstRunLocation("DE");
    EXPECT_TRUE(vpn::Settings().timeZoneCode().isEmpty());
    EXPECT_TRUE(vpn::Settings().getFirstRunLocation().isEmpty());
    s.setEmail("e");
    EXPECT_EQ(vpn::Settings().timeZoneCode(), "RU");
    EXPECT_EQ(vpn::Settings().getFirstRunLocation(), "DE");
}

TEST_F(SettingsTest, TokenLivesInTheKeychain) {
    {
        vpn::Settings s;
        s.setToken(kSecret);
        EXPECT_EQ(keychainToken(), kSecret);
        s.setToken(kSecret + "2");  // updates the item
    }
    EXPECT_EQ(vpn::Settings().token(), kSecret + "2");
    vpn::Settings().setToken("");
    EXPECT_EQ(keychainToken(), "<none>");
    EXPECT_TRUE(vpn::Settings().token().isEmpty());
}

// An earlier release's token moves into the keychain and leaves the file.
TEST_F(SettingsTest, OldTokenMoves) {
    store().setValue("token", kSecret);
    {
        vpn::Settings s;
        EXPECT_EQ(s.token(), kSecret);
    }
    EXPECT_EQ(keychainToken(), kSecret);
    EXPECT_FALSE(store().contains("token"));
    EXPECT_EQ(vpn::Settings().token(), kSecret);
}

TEST_F(SettingsTest, KeychainTokenWinsOverAnOldOne) {
    vpn::Settings().setToken(kSecret);
    store().setValue("token", "older");
    EXPECT_EQ(vpn::Settings().token(), kSecret);
    EXPECT_FALSE(store().contains("token"));
    EXPECT_EQ(keychainToken(), kSecret);
}

// A keychain that fails keeps the old token where it was, still usable.
TEST_F(SettingsTest, OldTokenStaysWhenTheKeychainFails) {
    for (kc::test::Step step :
         {kc::test::Step::Search, kc::test::Step::CopyDefault, kc::test::Step::Unlock,
          kc::test::Step::TrustedApplication, kc::test::Step::CreateAccess, kc::test::Step::CreateItem}) {
        SCOPED_TRACE(static_cast<int>(step));
        store().setValue("token", "old-token");
        kc::test::failNext(step, kc::errSecInteractionNotAllowed);
        vpn::Settings s;
        EXPECT_EQ(s.token(), "old-token");
        EXPECT_EQ(store().value("token").toString(), "old-token");
        EXPECT_EQ(keychainToken(), "<none>");
        s.setEmail("save");  // a save leaves it too
        EXPECT_EQ(store().value("token").toString(), "old-token");
        kc::test::reset();
    }
}

// A token the keychain refuses lives in memory only: never in the file.
TEST_F(SettingsTest, RefusedTokenStaysInMemory) {
    struct Case {
        kc::test::Step step;
        bool itemExists;
    };
    for (const Case& c : {Case{kc::test::Step::Search, false}, Case{kc::test::Step::CopyDefault, false},
                          Case{kc::test::Step::Unlock, false}, Case{kc::test::Step::TrustedApplication, false},
                          Case{kc::test::Step::CreateAccess, false}, Case{kc::test::Step::CreateItem, false},
                          Case{kc::test::Step::Update, true}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        kc::deleteMatching(kc::Query{});
        if (c.itemExists) vpn::Settings().setToken("before");
        vpn::Settings s;
        kc::test::failNext(c.step, kc::errSecIO);
        s.setToken(kSecret);
        EXPECT_EQ(s.token(), kSecret);
        EXPECT_EQ(keychainToken(), c.itemExists ? "before" : "<none>");
        EXPECT_NE(vpn::Settings().token(), kSecret);
        kc::test::reset();
    }
    // A failed delete keeps the item.
    vpn::Settings().setToken("keep");
    kc::test::failNext(kc::test::Step::Delete, kc::errSecIO);
    vpn::Settings().setToken("");
    EXPECT_EQ(keychainToken(), "keep");
}

TEST(SettingsZoom, NeedsALargeEnoughScreen) {
    EXPECT_TRUE(vpn::Settings::isZoomAllowed(Zoom::Normal, QSize(640, 480)));
    EXPECT_TRUE(vpn::Settings::isZoomAllowed(Zoom::Large, QSize(800, 600)));
    EXPECT_FALSE(vpn::Settings::isZoomAllowed(Zoom::Largest, QSize(800, 600)));
    EXPECT_TRUE(vpn::Settings::isZoomAllowed(Zoom::Largest, QSize(1024, 768)));
    EXPECT_FALSE(vpn::Settings::isZoomAllowed(Zoom::Unset, QSize(4000, 4000)));
    EXPECT_FALSE(vpn::Settings::isZoomAllowed(static_cast<Zoom>(4), QSize(4000, 4000)));
}

}  // namespace

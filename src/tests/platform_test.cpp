#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/platform/darwin/app_kit_version.h"
#include "client_mac_platform.h"
#include "platform/darwin/appearance.h"
#include "network_settings_manager.h"
#include "time_zone_helper.h"

namespace {

// Records every command; the command numbered failAt (from 0) fails.
class FakePlatform : public vpn::IPlatform {
public:
    LastVersionGettingResult receiveLastStoreVersion() override { return {}; }
    bool runSystemCommand(const QString& program, const QStringList& arguments) override {
        commands.append(QStringList{program} + arguments);
        return commands.size() - 1 != failAt;
    }
    QVector<vpn::NetworkAdapterSettings> networkAdapterSettings() override { return adapters; }
    bool isDarkTheme() override { return false; }

    QVector<vpn::NetworkAdapterSettings> adapters;
    QList<QStringList> commands;
    int failAt = -1;
};

// The backup file goes to the working folder: one of the build tree's.
class DnsOverrideTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString dir = QStringLiteral(APP_LOGIC_TEST_DIR "/%1").arg(info->name());
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(QDir::setCurrent(dir));
    }
    static QJsonArray backup() {
        QFile f(NetworkSettingsManager::kBackupFile);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object()["settings"].toArray();
    }
    static QStringList override(const QString& name) {
        return {"netsh",         "interface",       "ipv4",         "set", "dns", "name=" + name,
                "source=static", "address=0.0.0.0", "register=both"};
    }
    const QStringList flush{"ipconfig", "/flushdns"};
};

TEST_F(DnsOverrideTest, MacChangesNothing) {
    vpn::MacPlatform mac;
    EXPECT_FALSE(mac.runSystemCommand("ipconfig", {"/flushdns"}));
    EXPECT_TRUE(mac.networkAdapterSettings().isEmpty());
    NetworkSettingsManager manager(mac);
    EXPECT_FALSE(manager.setVpnDns());
    EXPECT_FALSE(QFile::exists(NetworkSettingsManager::kBackupFile));
    EXPECT_FALSE(manager.restoreDns());
}

TEST_F(DnsOverrideTest, OverrideAndRestore) {
    FakePlatform platform;
    platform.adapters = {{"Ethernet 2", "192.168.1.1", "8.8.8.8", "static"},
                         {"Wi-Fi", "10.0.0.1", "", "dhcp"},
                         {"Wi-Fi; x", "10.0.0.2", "", "DHCP"}};
    NetworkSettingsManager manager(platform);
    ASSERT_TRUE(manager.setVpnDns());
    EXPECT_EQ(platform.commands,
              QList<QStringList>({flush, override("Ethernet 2"), override("Wi-Fi"), override("Wi-Fi; x")}));
    const QJsonArray saved = backup();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[0].toObject(),
              QJsonObject(
                  {{"friendly", "Ethernet 2"}, {"dns", "192.168.1.1"}, {"altDns", "8.8.8.8"}, {"type", "static"}}));

    platform.commands.clear();
    ASSERT_TRUE(manager.restoreDns());
    EXPECT_EQ(platform.commands,
              QList<QStringList>({
                  {"netsh", "interface", "ipv4", "set", "dns", "name=Ethernet 2", "source=static",
                   "address=192.168.1.1", "register=both"},
                  {"netsh", "interface", "ipv4", "add", "dnsserver", "name=Ethernet 2", "address=8.8.8.8", "index=2"},
                  {"netsh", "interface", "ipv4", "set", "dnsserver", "Wi-Fi", "dhcp"},
                  // the type is matched exactly: "DHCP" is a static server
                  {"netsh", "interface", "ipv4", "set", "dns", "name=Wi-Fi; x", "source=static", "address=10.0.0.2",
                   "register=both"},
                  flush,
              }));
    EXPECT_FALSE(QFile::exists(NetworkSettingsManager::kBackupFile));
    EXPECT_FALSE(manager.restoreDns());
}

// Each override saves only what the adapters hold then.
TEST_F(DnsOverrideTest, EachOverrideStartsAfresh) {
    FakePlatform platform;
    platform.adapters = {{"Ethernet", "1.1.1.1", "", "static"}};
    NetworkSettingsManager manager(platform);
    ASSERT_TRUE(manager.setVpnDns());
    ASSERT_TRUE(manager.restoreDns());
    platform.adapters = {{"Ethernet", "9.9.9.9", "", "static"}};
    ASSERT_TRUE(manager.setVpnDns());
    const QJsonArray saved = backup();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject()["dns"].toString(), "9.9.9.9");
}

TEST_F(DnsOverrideTest, FailingCommands) {
    FakePlatform platform;
    platform.adapters = {{"A", "1.1.1.1", "", "static"}, {"B", "2.2.2.2", "", "static"}};
    NetworkSettingsManager manager(platform);

    platform.failAt = 0;  // the flush: nothing saved
    EXPECT_FALSE(manager.setVpnDns());
    EXPECT_FALSE(QFile::exists(NetworkSettingsManager::kBackupFile));

    platform.commands.clear();
    platform.failAt = 1;  // the first adapter: the loop ends there
    EXPECT_FALSE(manager.setVpnDns());
    EXPECT_EQ(platform.commands.size(), 2);
    EXPECT_EQ(backup().size(), 2);

    platform.commands.clear();
    platform.failAt = 1;  // a restore that fails keeps the backup
    EXPECT_FALSE(manager.restoreDns());
    EXPECT_EQ(platform.commands.size(), 2);
    EXPECT_TRUE(QFile::exists(NetworkSettingsManager::kBackupFile));
}

TEST(TimeZoneHelperTest, CountryOfTheZone) {
    struct Case {
        const char* zone;
        const char* country;
    };
    for (const Case& c : {Case{"Europe/Moscow", "RU"}, Case{"Asia/Vladivostok", "RU"}, Case{"Europe/Berlin", "DE"},
                          Case{"America/New_York", "US"}, Case{"UTC", "Unknown"}}) {
        SCOPED_TRACE(c.zone);
        const TimeZoneHelper helper(QTimeZone(c.zone), nullptr);
        EXPECT_EQ(helper.getCurrentTimeZoneId(), c.zone);
        EXPECT_EQ(helper.getCountryCodeFromTimeZone(), c.country);
        EXPECT_EQ(helper.isSpecLocationTimeZone(), QString(c.country) == "RU");
    }
}

#ifdef KESTRAVA_TEST_HOOKS
TEST(MacPlatformTest, DarkAppearance) {
    namespace look = darwin::appearance;
    vpn::MacPlatform mac;
    EXPECT_FALSE(mac.isDarkTheme());  // the stand-in's own: light
    struct Case {
        const char* name;
        double appKit;
        bool dark;
    };
    for (const Case& c : {Case{look::kDarkAqua, 2487, true}, Case{look::kAqua, 2487, false},
                          Case{look::kHighContrastDarkAqua, 2487, false}, Case{"", 2487, false},
                          Case{look::kDarkAqua, 1671, true}, Case{look::kDarkAqua, 1561, false}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.appKit));
        look::test::setEffectiveAppearanceName(c.name);
        darwin::test::setAppKitVersionNumber(c.appKit);
        EXPECT_EQ(mac.isDarkTheme(), c.dark);
    }
    look::test::setEffectiveAppearanceName(look::kAqua);
    darwin::test::setAppKitVersionNumber(-1);
}
#endif

TEST(MacPlatformTest, FreeHelpers) {
    EXPECT_EQ(execCmd(R"(printf "%s|%s" "a b" c)"), "a b|c");
    EXPECT_EQ(execCmd("/nonexistent/tool"), "");
    EXPECT_EQ(execCmd(""), "");
    // No shell: its words reach the program as they are.
    EXPECT_EQ(execCmd("echo $HOME;true"), "$HOME;true\n");
    EXPECT_TRUE(getKastil().isEmpty() && additionalData().isEmpty() && primaryData().isEmpty());
    PopoverWindow popover;
    EXPECT_TRUE(popover.relaunchApp());
    EXPECT_TRUE(popover.chechAdmin());
}

}  // namespace

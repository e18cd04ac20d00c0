// MacPlatform's interface and DNS commands and its DNS scripts, against the
// fake ifconfig, networksetup and launchctl inside the sandbox.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/platform/mac_platform.h"
#include "fake_mac_fixture.h"
#include "qt_printers.h"
#include "state/netif.h"

namespace {

using Platform = utils_test::MacPlatform;

class MacPlatformDns : public FakeMacTest {
protected:
    static void setServers(const std::string& name, const std::vector<std::string>& dns,
                           const std::vector<std::string>& search = {}) {
        auto list = fakemac::services();
        for (auto& s : list) {
            if (s.name == name) {
                s.dns = dns;
                s.search = search;
            }
        }
        fakemac::saveServices(list);
    }

    static void writeBackup(const std::string& kind, const std::string& service, const std::string& words) {
        mkdir("/var/log/zorvikvpn", 0755);
        std::ofstream("/var/log/zorvikvpn/ZorvikTandem_" + kind + "_" + service) << words;
    }

    static bool backupExists(const std::string& kind, const std::string& service) {
        return access(("/var/log/zorvikvpn/ZorvikTandem_" + kind + "_" + service).c_str(), F_OK) == 0;
    }
};

TEST_F(MacPlatformDns, IfConfigBringsTheTunnelUpAndDown) {
    ASSERT_EQ(system("ip tuntap add utun123 mode tun"), 0);
    auto r = Platform::ifConfig("10.255.0.1", "10.255.0.1", Platform::Up);
    ASSERT_EQ(r.exitCode, 0) << r.outConsoleError.toStdString();
    const auto tun = fakemac::findInterface("utun123");
    ASSERT_TRUE(tun && tun->up());
    ASSERT_EQ(tun->inet.size(), 1u);
    EXPECT_EQ(fakemac::ip4ToString(tun->inet[0].addr), "10.255.0.1");

    Platform::ifConfig("10.255.0.1", "10.255.0.1", Platform::Down);
    Platform::ifConfig("10.255.0.1", "10.255.0.1", static_cast<Platform::IfConfigInterfaceType>(5));
    EXPECT_FALSE(fakemac::findInterface("utun123")->up());
    const auto ifconfig = calls("ifconfig");
    ASSERT_EQ(ifconfig.size(), 3u);
    EXPECT_EQ(ifconfig[0], (Argv{"utun123", "10.255.0.1", "10.255.0.1", "up"}));
    EXPECT_EQ(ifconfig[1].back(), "down");
    EXPECT_EQ(ifconfig[2].back(), "down");
}

TEST_F(MacPlatformDns, IfConfigFailuresAndTheirCodes) {
    auto r = Platform::ifConfig("10.255.0.1", "10.255.0.1", Platform::Up);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Platform::ifConfigFindCode(r.outConsoleError), Platform::DoesNotExist);
    for (const char* bad : {"-alias", "10.255.0.1 delete", "10.0.0.1\n", ""}) {
        EXPECT_EQ(Platform::ifConfig(bad, "10.255.0.1", Platform::Up).exitCode, 3) << bad;
        EXPECT_EQ(Platform::ifConfig("10.255.0.1", bad, Platform::Up).exitCode, 3) << bad;
    }
    EXPECT_EQ(calls("ifconfig").size(), 1u);

    const std::pair<const char*, Platform::IfConfigCode> cases[] = {
        {"ifconfig: bad value; permission denied", Platform::PermissionDenied},
        {"ifconfig: interface utun9 does not exist", Platform::DoesNotExist},
        {"ifconfig: 1.2.3: bad value", Platform::BadValue},
        {"", Platform::Success},
        {"Bad value", Platform::Success},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(Platform::ifConfigFindCode(text), code) << text;
}

TEST_F(MacPlatformDns, ServersOfOneService) {
    auto r = Platform::addDNS("Thunderbolt Bridge", {"10.255.255.1", "10.255.255.2"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(service("Thunderbolt Bridge").dns, (std::vector<std::string>{"10.255.255.1", "10.255.255.2"}));
    r = Platform::delDNS("Thunderbolt Bridge", {"10.255.255.1", "10.255.255.2"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(service("Thunderbolt Bridge").dns.empty());
    EXPECT_EQ(calls("networksetup"),
              (std::vector<Argv>{{"-setdnsservers", "Thunderbolt Bridge", "10.255.255.1", "10.255.255.2"},
                                 {"-setdnsservers", "Thunderbolt Bridge", "empty"}}));

    r = Platform::addDNS("No Such Service", {"1.1.1.1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.outConsoleOutput.contains("is not a recognized network service"));
}

TEST_F(MacPlatformDns, HostileServiceOrServerIsRefused) {
    const QStringList badServers[] = {{"-setsearchdomains"}, {"1.1.1.1 8.8.8.8"}, {"1.1.1.1\n"}, {""}};
    for (const auto& servers : badServers)
        EXPECT_EQ(Platform::addDNS("Wi-Fi", servers).exitCode, 3) << servers.join(',').toStdString();
    for (const char* name : {"-listallnetworkservices", "Wi-Fi\n-setdnsservers", "", " "}) {
        EXPECT_EQ(Platform::addDNS(name, {"1.1.1.1"}).exitCode, 3) << name;
        EXPECT_EQ(Platform::delDNS(name, {}).exitCode, 3) << name;
    }
    EXPECT_TRUE(calls("networksetup").empty());
}

TEST_F(MacPlatformDns, IsEmptyDnsLooksForASingleServer) {
    EXPECT_TRUE(Platform::isEmptyDns());
    setServers("Wi-Fi", {"1.1.1.1", "8.8.8.8"});
    EXPECT_TRUE(Platform::isEmptyDns());
    setServers("Ethernet", {"9.9.9.9"});
    EXPECT_FALSE(Platform::isEmptyDns());
    // The header note is no service.
    for (const auto& args : calls("networksetup")) EXPECT_EQ(args.back().find("denotes"), std::string::npos);
}

TEST_F(MacPlatformDns, CleanDnsEmptiesEveryService) {
    setServers("Ethernet", {"9.9.9.9"}, {"corp.example"});
    setServers("Wi-Fi", {"1.1.1.1"});
    Platform::cleanDns();
    for (const auto& s : fakemac::services()) {
        EXPECT_TRUE(s.dns.empty()) << s.name;
        EXPECT_TRUE(s.search.empty()) << s.name;
    }
    EXPECT_EQ(calls("networksetup")[1], (Argv{"-setdnsservers", "Ethernet", "Empty"}));
    EXPECT_EQ(calls("networksetup")[2], (Argv{"-setsearchdomains", "Ethernet", "Empty"}));
}

TEST_F(MacPlatformDns, UpdateDnsRestoresFromBackupFiles) {
    writeBackup("dns", "Thunderbolt Bridge", "10.0.0.53\n10.0.0.54 *\n");
    writeBackup("domain", "Thunderbolt Bridge", "corp.example lab.example");
    writeBackup("dns", "Other", "1.2.3.4");
    Platform::updateDns();
    // "*" is a word like any other: no file names are expanded.
    EXPECT_EQ(calls("networksetup").at(1),
              (Argv{"-setdnsservers", "Thunderbolt Bridge", "10.0.0.53", "10.0.0.54", "*"}));
    EXPECT_TRUE(service("Thunderbolt Bridge").dns.empty());
    EXPECT_TRUE(backupExists("dns", "Thunderbolt Bridge"));  // networksetup refused "*"

    writeBackup("dns", "Thunderbolt Bridge", "10.0.0.53 10.0.0.54");
    Platform::updateDns();
    EXPECT_EQ(service("Thunderbolt Bridge").dns, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
    EXPECT_EQ(service("Thunderbolt Bridge").search, (std::vector<std::string>{"corp.example", "lab.example"}));
    EXPECT_FALSE(backupExists("dns", "Thunderbolt Bridge"));
    EXPECT_FALSE(backupExists("domain", "Thunderbolt Bridge"));
    EXPECT_TRUE(backupExists("dns", "Other"));
    EXPECT_TRUE(service("Ethernet").dns.empty());
}

TEST_F(MacPlatformDns, UpdateDnsKeepsTheBackupWhenTheRestoreFails) {
    writeBackup("dns", "Wi-Fi", "1.1.1.1");
    writeBackup("domain", "Wi-Fi", "home.example");
    fail("networksetup", {"-setdnsservers", "Wi-Fi", "..."});
    Platform::updateDns();
    EXPECT_TRUE(backupExists("dns", "Wi-Fi"));
    EXPECT_FALSE(backupExists("domain", "Wi-Fi"));
    EXPECT_EQ(service("Wi-Fi").search, std::vector<std::string>{"home.example"});
}

class LaunchAs : public MacPlatformDns {
protected:
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    // A process that carries the application's name, run by uid.
    void startApp(uid_t uid) {
        ASSERT_EQ(system("cp /bin/sleep /tmp/Kestrava && mkdir -p /Applications/Kestrava.app"), 0);
        child_ = fork();
        if (child_ == 0) {
            if (setuid(uid) != 0) _exit(1);
            execl("/tmp/Kestrava", "Kestrava", "300", nullptr);
            _exit(1);
        }
    }
    pid_t child_ = -1;
};

TEST_F(LaunchAs, RootsAppOpensForTheFirstUser) {
    startApp(0);
    EXPECT_FALSE(Platform::restartApplication("/Applications/Kestrava.app"));
    EXPECT_EQ(calls("launchctl"), (std::vector<Argv>{{"asuser", "501", "open", "/Applications/Kestrava.app"}}));
}

TEST_F(LaunchAs, UsersAppOpensForThatUser) {
    startApp(502);
    EXPECT_FALSE(Platform::restartApplication("/Applications/Kestrava.app"));
    EXPECT_EQ(calls("launchctl"), (std::vector<Argv>{{"asuser", "502", "open", "/Applications/Kestrava.app"}}));
    EXPECT_TRUE(Platform::restartApplication("/Applications/Missing.app"));
    EXPECT_TRUE(Platform::restartApplication("-n"));
    EXPECT_EQ(calls("launchctl").size(), 2u);
}

TEST_F(MacPlatformDns, TurnOffInternetTakesEn0Down) {
    EXPECT_TRUE(Platform::turnOffInternet());
    EXPECT_FALSE(fakemac::findInterface("en0")->up());
    EXPECT_EQ(calls("ifconfig"), (std::vector<Argv>{{"en0", "down"}}));
}

}  // namespace

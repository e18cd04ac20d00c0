// The network helpers against the simulated Mac: its tools, its interfaces
// and its proxy settings, in the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/darwin/keychain.h"
#include "firewall/firewall_exceptions.h"
#include "network_monitor/network_monitor.h"
#include "proxy/proxy_server_controller.h"
#include "state/table.h"
#include "test_limits.h"

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "netenv";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

template <class F>
bool spinUntil(F&& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > test_limits::scaled(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class NetEnvMac : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "runs only inside the sandbox";
        app();
    }
};

TEST_F(NetEnvMac, MonitorFollowsEn0) {
    using S = vpn::NetworkState;
    vpn::NetworkMonitor monitor;
    std::vector<S> seen;
    QObject::connect(&monitor, &vpn::NetworkMonitor::networkStateChanged, [&](S s) { seen.push_back(s); });
    monitor.startMonitor(1);
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<S>{S::NetworkWithInternet});
    EXPECT_EQ(monitor.getInterfaceInfo().interfaceName, "en0");

    ASSERT_EQ(std::system("ip link set en0 down"), 0);
    ASSERT_TRUE(spinUntil([&] { return seen.size() >= 2; }));
    // Several polls of the same state stay silent.
    QElapsedTimer quiet;
    quiet.start();
    spinUntil([&] { return quiet.elapsed() > 3500; });
    EXPECT_EQ(seen, (std::vector<S>{S::NetworkWithInternet, S::NoNetwork}));

    // Back up: the network again, possibly without internet for a poll while
    // the kernel brings the link's routes back.
    ASSERT_EQ(std::system("ip link set en0 up"), 0);
    EXPECT_TRUE(spinUntil([&] { return seen.back() == S::NetworkWithInternet; }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), S::NoNetwork), 1);
    monitor.stopMonitor();
}

TEST_F(NetEnvMac, SystemProxyAndSystemDns) {
    ProxyServerController& c = ProxyServerController::instance();
    const ProxySettings autodetect(vpn::ProxyOption::Autodetect, "", 0, "", "");
    fakemac::writeTable("proxy", {{"HTTPSEnable", "1"}, {"HTTPSProxy", "192.168.1.50"}, {"HTTPSPort", "8443"}});
    c.updateProxySettings(autodetect);
    EXPECT_EQ(c.getCurrentProxySettings(), ProxySettings(vpn::ProxyOption::Http, "192.168.1.50", 8443, "", ""));

    // A user whose password the keychain does not hold.
    fakemac::writeTable(
        "proxy", {{"HTTPSEnable", "1"}, {"HTTPSProxy", "192.168.1.50"}, {"HTTPSPort", "8443"}, {"HTTPSUser", "alice"}});
    EXPECT_TRUE(c.updateProxySettings(autodetect));
    EXPECT_EQ(c.getCurrentProxySettings(), ProxySettings());
    fakemac::writeTable("proxy", {});
    EXPECT_FALSE(c.updateProxySettings(autodetect));

    // Once the keychain holds it, the proxy comes with the user and the password.
    namespace kc = darwin::keychain;
    kc::Item item;
    item.itemClass = kc::ItemClass::InternetPassword;
    item.server = "192.168.1.50";
    item.port = 8443;
    item.protocol = "htsx";
    item.account = "alice";
    item.data = "s3cret";
    kc::Keychain keychain;
    ASSERT_EQ(kc::copyDomainDefault(kc::Domain::User, keychain), kc::errSecSuccess);
    kc::Access access;
    ASSERT_EQ(kc::createAccess("proxy", {}, access), kc::errSecSuccess);
    ASSERT_EQ(kc::createItem(keychain, item, access), kc::errSecSuccess);
    fakemac::writeTable(
        "proxy", {{"HTTPSEnable", "1"}, {"HTTPSProxy", "192.168.1.50"}, {"HTTPSPort", "8443"}, {"HTTPSUser", "alice"}});
    EXPECT_TRUE(c.updateProxySettings(autodetect));
    EXPECT_EQ(c.getCurrentProxySettings(),
              ProxySettings(vpn::ProxyOption::Http, "192.168.1.50", 8443, "s3cret", "alice"));

    // Policy 0 whitelists what the Mac's resolvers list (here the router).
    FirewallExceptions e;
    e.setDnsPolicy(vpn::DnsPolicyType::OsDefault);
    EXPECT_EQ(e.getIPAddressesForFirewall(), QSet<QString>({"127.0.0.1", "76.76.2.0", "76.76.10.0", "192.168.1.1"}));
}

}  // namespace

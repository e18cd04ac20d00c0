// The tunnel-provider driver and both provider connections against the
// NetworkExtension stand-in; nothing in the product creates them.
#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "engine_support.h"
#include "log_capture_fixture.h"
#include "platform/darwin/network_extension.h"
#include "platform/darwin/user_defaults.h"
#include "platform/darwin/user_store.h"
#include "protocols/plugin/provider_connections.h"

using namespace engine_test;
namespace ne = darwin::ne;
using S = ne::VPNStatus;
using Connection::ConnectionPlugin;
using Connection::OpenVPNConnectionPlugin;
using Connection::XrayConnectionPlugin;

namespace {

constexpr char kOpenVpnProfile[] =
    "client\nremote-cert-tls server\nremote 203.0.113.5 1194 udp\nremote 198.51.100.1 443\n";
constexpr char kXrayProfile[] = R"({"outbounds":[{"settings":{"vnext":[{"address":"2001:DB8::5","port":443}]}}]})";

// Ends the process when the scope it guards does not end in time: a
// deletion that never returns fails its test instead of the suite's limit.
class Watchdog {
public:
    Watchdog(const char* what, int ms)
        : thread_([this, what, ms] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_cv_.wait_for(lock, std::chrono::milliseconds(test_limits::scaled(ms)), [this] { return done_; }))
                  return;
              std::fprintf(stderr, "%s did not return\n", what);
              std::fflush(stderr);
              std::_Exit(1);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class TunnelProviderTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        app();
        folder_ = QString(KESTRAVA_TEST_STORE_DIR) + "/" +
                  QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(folder_).removeRecursively();
        darwin::user_store::test::setFolder(folder_);
        ne::test::reset();
        ConnectionPlugin::setTimes_test(20000, 100);
    }
    void TearDown() override {
        {
            Watchdog guard("deleting the connections", 20000);
            connections_.clear();
        }
        ne::test::releaseHeld();
        spin(50);
        ne::test::reset();
        ConnectionPlugin::setTimes_test(0, 0);
        darwin::user_store::test::setFolder({});
        LogCaptureTest::TearDown();
    }

    template <typename T, typename... A>
    T* make(A... args) {
        auto c = std::unique_ptr<T>(new T(args..., &helper_, nullptr));
        T* raw = c.get();
        Connection::VPNConnection* base = raw;
        Events& e = events_;
        QObject::connect(base, &Connection::VPNConnection::connecting, [&e](P p) { e.add("connecting " + name(p)); });
        QObject::connect(base, &Connection::VPNConnection::connected,
                         [&e](uint32_t id, P p) { e.add("connected " + std::to_string(id) + " " + name(p)); });
        QObject::connect(base, &Connection::VPNConnection::disconnecting,
                         [&e](P p) { e.add("disconnecting " + name(p)); });
        QObject::connect(base, &Connection::VPNConnection::disconnected,
                         [&e](P p) { e.add("disconnected " + name(p)); });
        QObject::connect(base, &Connection::VPNConnection::error, [&e](uint32_t id, P p, const vpn::ErrorEnums& err) {
            e.add("error " + std::to_string(id) + " " + name(p) + " " + text(err));
        });
        connections_.push_back(std::move(c));
        return raw;
    }
    static VpnServerInformation request() {
        VpnServerInformation info;
        info.openVpnConfig = kOpenVpnProfile;
        info.openVpnConfigTcp = "remote tcp.example 443\n";
        info.xrayConfig = kXrayProfile;
        info.serverHost = "x.example";
        info.city = "Lisbon";
        info.userName = "alice";
        info.port = 8443;
        return info;
    }
    bool await(const std::string& prefix, int ms = 20000) {
        const bool seen = spinUntil([&] { return events_.has(prefix); }, ms);
        EXPECT_TRUE(seen) << prefix << "\nseen:\n" << events_.joined();
        return seen;
    }
    int logged(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines()) n += l.text == text ? 1 : 0;
        return n;
    }
    static QDateTime ping() { return darwin::UserDefaults(ConnectionPlugin::kAppGroup).date("lastPingDate"); }

    ScriptedHelper helper_;
    Events events_;
    std::vector<std::unique_ptr<Connection::VPNConnection>> connections_;
    QString folder_;
};

TEST(TunnelProvider, GenerateServerAddressTable) {
    struct Case {
        const char* text;
        const char* address;
    };
    const Case cases[] = {
        {"client\nremote 203.0.113.5 1194 udp\nremote 198.51.100.1 443\n", "203.0.113.5:1194"},
        {"remote host.only\nremote-cert-tls server\n", ""},
        {"remote-cert-tls server\nremote   a.example    443\n", "a.example:443"},
        {"remote\ta.example\t443\n", ""},
        {"remote a.example 443\r\n", "a.example:443\r"},
        {"  remote a.example 443\n", ""},
        {"Remote a.example 443\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenVPNConnectionPlugin::generateServerAddress(c.text).toStdString(), c.address) << c.text;
}

TEST_F(TunnelProviderTest, SavesTheProviderConfigurationAndReusesItByAppGroup) {
    // Someone else's configuration is passed over.
    {
        ne::TunnelProviderManager foreign;
        ne::TunnelProviderProtocol p;
        p.providerBundleIdentifier = "other.Tunnel";
        p.providerConfiguration = {{"appGroup", "other.group"}};
        foreign.setProtocolConfiguration(p);
        foreign.setLocalizedDescription("Other");
        bool saved = false;
        foreign.saveToPreferencesWithCompletionHandler([&saved](const std::optional<ne::Error>& e) { saved = !e; });
        ASSERT_TRUE(spinUntil([&] { return saved; }));
    }
    auto* openvpn = make<OpenVPNConnectionPlugin>(P::OpenVpnUdp);
    openvpn->startConnect(request());
    ASSERT_TRUE(await("connected 0 OpenVpnUdp"));
    EXPECT_EQ(events_.all().front(), "connecting OpenVpnUdp");
    auto saved = ne::test::savedProviders();
    ASSERT_EQ(saved.size(), 2u);
    const auto ours = [&] {
        for (const auto& p : ne::test::savedProviders())
            if (p.description != "Other") return p;
        return ne::test::SavedProvider{};
    };
    ne::test::SavedProvider mine = ours();
    EXPECT_EQ(mine.description, "OpenVPN UDP");
    EXPECT_TRUE(mine.enabled);
    EXPECT_TRUE(mine.onDemandEnabled);
    EXPECT_EQ(mine.protocol.providerBundleIdentifier, "K7ZQ2WXB5D.Kestrava.OpenVPNTunnel");
    EXPECT_EQ(mine.protocol.serverAddress, "203.0.113.5:1194");
    EXPECT_FALSE(mine.protocol.disconnectOnSleep);
    const QVariantMap& c = mine.protocol.providerConfiguration;
    EXPECT_EQ(c.value("configuration").toString(), kOpenVpnProfile);
    EXPECT_EQ(c.value("title").toString(), "OpenVPN UDP");
    EXPECT_TRUE(c.value("masksPrivateData").toBool());
    EXPECT_TRUE(c.value("shouldDebug").toBool());
    EXPECT_EQ(c.value("appGroup").toString(), "K7ZQ2WXB5D.group.K7ZQ2WXB5D.Kestrava");
    for (const auto& l : lines()) EXPECT_EQ(l.text.find("remote 203.0.113.5"), std::string::npos) << l.text;

    // The Xray connection finds the same configuration, stops its tunnel first and takes it over.
    auto* xray = make<XrayConnectionPlugin>();
    xray->startConnect(request());
    ASSERT_TRUE(await("connected 0 XRay"));
    EXPECT_EQ(ne::test::providerStopCount(), 1);
    ASSERT_EQ(ne::test::savedProviders().size(), 2u);
    mine = ours();
    EXPECT_EQ(mine.description, "xray");
    EXPECT_EQ(mine.protocol.providerBundleIdentifier, "K7ZQ2WXB5D.Kestrava.XrayTunnel");
    EXPECT_EQ(mine.protocol.serverAddress, "2001:db8::5");
    const QVariantMap& x = mine.protocol.providerConfiguration;
    EXPECT_EQ(x.value("host").toString(), "2001:db8::5");
    EXPECT_EQ(x.value("ipAddress").toString(), "2001:db8::5");
    EXPECT_EQ(x.value("port").toInt(), 8443);
    EXPECT_EQ(x.value("userName").toString(), "alice");
    EXPECT_EQ(x.value("city").toString(), "Lisbon");
    EXPECT_EQ(x.value("config").toString(), kXrayProfile);
    EXPECT_EQ(x.value("title").toString(), "xray");
    EXPECT_EQ(x.value("appGroup").toString(), "K7ZQ2WXB5D.group.K7ZQ2WXB5D.Kestrava");

    // A user's disconnect: the stop reaches the extension at the kill timer.
    xray->startDisconnect();
    ASSERT_TRUE(await("disconnected XRay"));
    EXPECT_TRUE(events_.has("disconnecting XRay"));
    EXPECT_TRUE(xray->isDisconnected());
}

TEST_F(TunnelProviderTest, HeartbeatRunsFromOneTimerWhileConnected) {
    auto* xray = make<XrayConnectionPlugin>();
    xray->startConnect(request());
    ASSERT_TRUE(await("connected 0 XRay"));
    const QString id = ne::test::savedProviders().at(0).id;
    ASSERT_TRUE(spinUntil([] { return ping().isValid(); }));
    const QDateTime first = ping();
    ASSERT_TRUE(spinUntil([&] { return ping() > first; }));
    ne::test::postProviderStatus(id, S::Connected);  // a second Connected
    spin(150);
    EXPECT_EQ(logged("Heartbeat timer started"), 1);

    ne::test::postProviderStatus(id, S::Disconnected);
    ASSERT_TRUE(await("error 0 XRay 17/IKEv2Error/IKEV_ERROR_USER_DISABLE_VPN"));
    EXPECT_EQ(logged("Heartbeat timer stopped"), 1);
    const QDateTime last = ping();
    spin(400);
    EXPECT_EQ(ping(), last);
}

TEST_F(TunnelProviderTest, StatusScriptsTable) {
    struct Case {
        const char* what;
        std::vector<S> start;
        int timeoutMs;
        const char* outcome;
        bool personalDisabled;
    };
    const Case cases[] = {
        {"timeout", {S::Connecting}, 200, "error 0 XRay 10/PluginsError/ErrorTimeout", true},
        {"invalid", {S::Connecting, S::Invalid}, 20000, "error 0 XRay 7/IKEv2Error/CRASH_IKEv2", true},
        {"while connecting",
         {S::Connecting, S::Disconnecting, S::Disconnected},
         20000,
         "error 0 XRay 19/IKEv2Error/IKEV_ERROR_CONFIG",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        // The personal VPN configuration is saved enabled beforehand.
        ne::VPNManager& shared = ne::VPNManager::sharedManager();
        shared.setProtocolConfiguration(ne::IKEv2Protocol{});
        shared.setEnabled(true);
        shared.saveToPreferencesWithCompletionHandler(nullptr);
        ASSERT_TRUE(ne::test::saved() && ne::test::saved()->enabled);

        ConnectionPlugin::setTimes_test(c.timeoutMs, 100);
        ne::test::scriptNextProviderStart(c.start);
        auto* xray = make<XrayConnectionPlugin>();
        xray->startConnect(request());
        ASSERT_TRUE(await(c.outcome));
        spin(100);
        EXPECT_FALSE(events_.has("disconnected")) << events_.joined();
        EXPECT_FALSE(events_.has("connected")) << events_.joined();
        EXPECT_TRUE(spinUntil([] { return ne::test::saved() && !ne::test::saved()->enabled; }));
        EXPECT_EQ(ne::test::providerObserverCount(), 1u) << "only the wrapper's registration is left";
        connections_.clear();
        EXPECT_EQ(ne::test::providerObserverCount(), 0u);
    }
}

TEST_F(TunnelProviderTest, EachFailingChainStepGivesItsError) {
    struct Case {
        ne::test::Operation op;
        const char* outcome;
    };
    const Case cases[] = {
        {ne::test::Operation::LoadAll, "error 0 OpenVpnTcp 3/PluginsError/ErrorLoadAllFrom"},
        {ne::test::Operation::ProviderSave, "error 0 OpenVpnTcp 5/PluginsError/ErrorSaveFrom"},
        {ne::test::Operation::ProviderLoad, "error 0 OpenVpnTcp 2/PluginsError/ErrorLoadFrom"},
        {ne::test::Operation::ProviderStart, "error 0 OpenVpnTcp 8/PluginsError/ErrorConnectManager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        events_.clear();
        ne::test::failNext(c.op, "refused");
        auto* openvpn = make<OpenVPNConnectionPlugin>(P::OpenVpnTcp);
        openvpn->startConnect(request());
        ASSERT_TRUE(await(c.outcome));
        EXPECT_TRUE(openvpn->wait(20000));
        EXPECT_FALSE(openvpn->isDisconnected());  // the chain leaves Connecting
        connections_.clear();
        EXPECT_EQ(ne::test::providerObserverCount(), 0u);
    }
}

TEST_F(TunnelProviderTest, ProfilesWithoutAServerNeverReachTheDriver) {
    auto* xray = make<XrayConnectionPlugin>();
    VpnServerInformation info = request();
    info.xrayConfig = R"({"outbounds":[{"settings":{"servers":[{"address":"xray.example"}]}}]})";
    xray->startConnect(info);
    ASSERT_TRUE(await("error 0 XRay 0/XrayError/ErrorConfig"));
    EXPECT_EQ(logged("hostAddr: "), 1);
    auto* openvpn = make<OpenVPNConnectionPlugin>(P::OpenVpnUdp);
    info.openVpnConfig = "remote host.only\n";
    openvpn->startConnect(info);
    ASSERT_TRUE(await("error 0 OpenVpnUdp 21/OpenVPNError/CONFIG"));
    spin(100);
    EXPECT_TRUE(ne::test::savedProviders().empty());
    EXPECT_FALSE(events_.has("connecting"));
}

TEST_F(TunnelProviderTest, ASecondInstanceReplacesTheDriverEvenWithAThreadInsideIt) {
    ne::test::holdNextCompletion();
    auto* first = make<XrayConnectionPlugin>();
    first->startConnect(request());
    ASSERT_TRUE(await("connecting XRay"));
    auto* second = make<XrayConnectionPlugin>();  // the first's driver is released while its thread waits in it
    EXPECT_TRUE(first->wait(20000)) << "the released driver's wait ends";
    ne::test::releaseHeld();
    spin(100);
    EXPECT_FALSE(events_.has("connected"));
    // The first instance now reaches the new driver.
    first->funcDisconnectVPN();
    second->startConnect(request());
    ASSERT_TRUE(await("connected 0 XRay"));
    connections_.clear();
}

TEST_F(TunnelProviderTest, AnOlderInstanceGoesWithoutTheNewerOnesDriver) {
    make<XrayConnectionPlugin>();  // the older instance
    auto* second = make<XrayConnectionPlugin>();
    ne::test::holdNextCompletion();
    second->startConnect(request());
    ASSERT_TRUE(await("connecting XRay"));  // its thread waits in the driver for the held chain
    connections_.erase(connections_.begin());
    EXPECT_FALSE(second->isDisconnected()) << "the newer instance keeps its driver";
    // Deleted on the main thread, which the held chain needs: the deletion ends the thread's wait.
    {
        Watchdog guard("deleting the newer instance while its thread waits in the driver", 20000);
        connections_.clear();
    }
    ne::test::releaseHeld();
    spin(100);
    EXPECT_EQ(ne::test::providerObserverCount(), 0u);
}

TEST_F(TunnelProviderTest, DeletedWithTheChainHeldBack) {
    ne::test::holdNextCompletion();
    auto* openvpn = make<OpenVPNConnectionPlugin>(P::OpenVpnUdp);
    openvpn->startConnect(request());
    ASSERT_TRUE(await("connecting OpenVpnUdp"));
    connections_.clear();
    ne::test::releaseHeld();
    spin(100);
    EXPECT_TRUE(ne::test::savedProviders().empty());
    EXPECT_EQ(ne::test::providerObserverCount(), 0u);
}

}  // namespace

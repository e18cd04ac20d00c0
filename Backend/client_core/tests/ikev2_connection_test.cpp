// IKEv2 through the connection manager, against the NetworkExtension and
// keychain stand-ins: the request is filled by hand, the system's statuses
// are scripted.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <memory>

#include "common/platform/darwin/app_kit_version.h"
#include "connection_manager/connection_manager.h"
#include "engine_support.h"
#include "log_capture_fixture.h"
#include "platform/darwin/keychain.h"
#include "platform/darwin/network_extension.h"
#include "platform/darwin/user_store.h"
#include "protocols/ikev2/ikev2_connection_mac.h"

using namespace engine_test;
namespace ne = darwin::ne;
using S = ne::VPNStatus;

namespace {

constexpr char kPassword[] = "ikev2-pa55word";

class IKEv2Test : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        app();
        folder_ = QString(KESTRAVA_TEST_STORE_DIR) + "/" +
                  QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(folder_).removeRecursively();
        darwin::user_store::test::setFolder(folder_);
        darwin::keychain::test::reset();
        ne::test::reset();
        Connection::IKEv2Connection_mac::setStartTimeoutMs_test(20000);
        helper_.setState(vpn::HelperState::Connected);
        manager_ = std::make_unique<vpn::ConnectionManager>(&helper_);
        Events& e = events_;
        auto* m = manager_.get();
        QObject::connect(m, &vpn::ConnectionManager::connectionConnecting,
                         [&e](P p) { e.add("connectionConnecting " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionConnected,
                         [&e](const ClientCommunication::ProtocolResult& r,
                              const QList<ClientCommunication::ProtocolResult>& l,
                              bool) { e.add("connectionConnected " + text(r) + " " + text(l)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionDisconnecting,
                         [&e](P p) { e.add("connectionDisconnecting " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionDisconnected,
                         [&e](P p) { e.add("connectionDisconnected " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionError,
                         [&e](const QList<ClientCommunication::ProtocolResult>& l, bool) {
                             e.add("connectionError " + text(l));
                         });
        QObject::connect(m, &vpn::ConnectionManager::connectionCrash, [&e](P p, const vpn::ErrorEnums& error) {
            e.add("connectionCrash " + name(p) + " " + text(error));
        });
    }
    void TearDown() override {
        manager_.reset();
        ne::test::releaseHeld();  // completions of gone connections do nothing
        spin(50);
        ne::test::reset();
        darwin::keychain::test::reset();
        darwin::test::setAppKitVersionNumber(-1);
        Connection::IKEv2Connection_mac::setStartTimeoutMs_test(0);
        darwin::user_store::test::setFolder({});
        LogCaptureTest::TearDown();
    }

    static VpnServerInformation request() {
        VpnServerInformation info;
        info.serverIp = "198.51.100.7";
        info.serverDnsName = "ikev2.example.net";
        info.userName = "alice";
        info.password = kPassword;
        return info;
    }
    void connect() { ASSERT_TRUE(manager_->onConnectVPN(request(), {P::IKEv2})); }
    bool await(const std::string& prefix, int ms = 20000) {
        const bool seen = spinUntil([&] { return events_.has(prefix); }, ms);
        EXPECT_TRUE(seen) << prefix << "\nseen:\n" << events_.joined();
        return seen;
    }
    bool attemptOver() {
        return spinUntil([&] { return !manager_->connection() && ne::test::observerCount() == 0; }, 20000);
    }
    bool savedDisabled() {
        return spinUntil(
            [] {
                auto saved = ne::test::saved();
                return saved && !saved->enabled;
            },
            20000);
    }
    bool logged(const std::string& text) const {
        for (const auto& l : lines())
            if (l.text == text) return true;
        return false;
    }
    QByteArray store(const char* name) const {
        QFile f(QDir(folder_).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ScriptedHelper helper_;
    Events events_;
    std::unique_ptr<vpn::ConnectionManager> manager_;
    QString folder_;
};

TEST_F(IKEv2Test, ConnectsWithTheSavedConfigurationAndEndsOnTheUsersDisconnect) {
    connect();
    ASSERT_TRUE(await("connectionConnected"));
    EXPECT_EQ(events_.all().back(), "connectionConnected {0 IKEv2 ok} []");
    EXPECT_EQ(events_.count("connectionConnecting IKEv2"), 1);
    EXPECT_TRUE(helper_.events.all().empty()) << helper_.events.joined();  // nothing for the daemon

    const auto saved = ne::test::saved();
    ASSERT_TRUE(saved && saved->protocol);
    EXPECT_TRUE(saved->enabled);
    EXPECT_FALSE(saved->onDemandEnabled);
    EXPECT_EQ(saved->localizedDescription, "Kestrava IKEv2");
    const ne::IKEv2Protocol& p = *saved->protocol;
    EXPECT_EQ(p.username, "alice");
    EXPECT_EQ(p.localIdentifier, "alice");
    EXPECT_EQ(p.serverAddress, "ikev2.example.net");
    EXPECT_EQ(p.remoteIdentifier, "ikev2.example.net");
    EXPECT_TRUE(p.useExtendedAuthentication);
    EXPECT_TRUE(p.enablePFS);
    EXPECT_FALSE(p.disconnectOnSleep);
    darwin::keychain::Item item;
    ASSERT_EQ(darwin::keychain::resolve(p.passwordReference, item), darwin::keychain::errSecSuccess);
    EXPECT_EQ(item.data, QByteArray(kPassword));

    manager_->onDisconnectVPN();
    ASSERT_TRUE(await("connectionDisconnected IKEv2"));
    const auto all = events_.all();
    EXPECT_EQ(all[all.size() - 2], "connectionDisconnecting IKEv2");
    EXPECT_FALSE(events_.has("connectionError"));
    EXPECT_TRUE(attemptOver());
    EXPECT_TRUE(savedDisabled());
    EXPECT_TRUE(logged("Profile successfully disabled."));
}

// What the system reports after the start, and what the manager makes of it.
TEST_F(IKEv2Test, StatusScriptsTable) {
    struct Case {
        const char* what;
        std::vector<S> start;  // the statuses the start goes through
        std::vector<S> later;  // then posted by the system, after the first expected event
        const char* first;     // awaited before `later`
        const char* outcome;
        int timeoutMs = 20000;
    };
    const std::vector<Case> cases = {
        {"timeout",
         {S::Connecting},
         {},
         "connectionConnecting",
         "connectionError [{0 IKEv2 4/IKEv2Error/IKEV_ERROR_TIMEOUT}]",
         300},
        {"dropped",
         {S::Connecting, S::Connected},
         {S::Disconnecting, S::Disconnected},
         "connectionConnected",
         "connectionCrash IKEv2 17/IKEv2Error/IKEV_ERROR_USER_DISABLE_VPN"},
        {"reasserting",
         {S::Connecting, S::Connected},
         {S::Reasserting, S::Disconnected},
         "connectionConnected",
         "connectionError [{0 IKEv2 18/IKEv2Error/IKEV_ERROR_NOT_INTERNET}]"},
        {"while connecting",
         {S::Connecting, S::Disconnecting, S::Disconnected},
         {},
         "connectionConnecting",
         "connectionError [{0 IKEv2 19/IKEv2Error/IKEV_ERROR_CONFIG}]"},
        {"invalid",
         {S::Connecting, S::Invalid},
         {},
         "connectionConnecting",
         "connectionError [{0 IKEv2 7/IKEv2Error/CRASH_IKEv2}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        Connection::IKEv2Connection_mac::setStartTimeoutMs_test(c.timeoutMs);
        ne::test::scriptNextStart(c.start);
        connect();
        ASSERT_TRUE(await(c.first));
        for (S s : c.later) ne::test::postStatus(s);
        ASSERT_TRUE(await(c.outcome));
        EXPECT_EQ(events_.count("connectionError") + events_.count("connectionCrash"), 1) << events_.joined();
        EXPECT_FALSE(events_.has("connectionDisconnecting")) << events_.joined();
        EXPECT_TRUE(attemptOver()) << events_.joined();
        EXPECT_TRUE(savedDisabled());
        spin(50);
    }
}

TEST_F(IKEv2Test, EachFailingChainStepGivesItsOwnErrorAndLeavesNoObserver) {
    struct Case {
        ne::test::Operation op;
        int skip;
        const char* log;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {ne::test::Operation::Load, 0, "Load vpn preferences failed: refused",
         "connectionError [{0 IKEv2 1/IKEv2Error/ErrorLoadFrom}]"},
        {ne::test::Operation::Save, 0, "First save vpn preferences failed: refused",
         "connectionError [{0 IKEv2 2/IKEv2Error/ErrorSaveFrom}]"},
        {ne::test::Operation::Load, 1, "Second load vpn preferences failed: refused",
         "connectionError [{0 IKEv2 1/IKEv2Error/ErrorLoadFrom}]"},
        {ne::test::Operation::Save, 1, "Second Save vpn preferences failed: refused",
         "connectionError [{0 IKEv2 2/IKEv2Error/ErrorSaveFrom}]"},
        {ne::test::Operation::Start, 0, "Error starting ikev2 connection: refused",
         "connectionError [{0 IKEv2 3/IKEv2Error/ErrorConnectManager}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        events_.clear();
        lines().clear();
        ne::test::failNext(c.op, "refused", c.skip);
        connect();
        ASSERT_TRUE(await(c.outcome));
        EXPECT_TRUE(logged(c.log));
        EXPECT_TRUE(attemptOver());
        EXPECT_EQ(ne::test::startCount(), 0);
        EXPECT_FALSE(events_.has("connectionConnected"));
    }
}

TEST_F(IKEv2Test, OldMacOsFailsAtTheKeychainAndWritesNothing) {
    darwin::test::setAppKitVersionNumber(1700);  // macOS 10.14
    connect();
    ASSERT_TRUE(await("connectionError [{0 IKEv2 0/IKEv2Error/ErrorKeyChain}]"));
    EXPECT_TRUE(logged("Can't set username/password in keychain (helper part)"));
    EXPECT_TRUE(attemptOver());
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files).isEmpty()) << QDir(folder_).entryList().join(' ').toStdString();
}

TEST_F(IKEv2Test, RepeatedAttemptsLeaveOneItemAndThePasswordOnlyInTheKeychain) {
    for (int i = 0; i < 3; ++i) {
        events_.clear();
        connect();
        ASSERT_TRUE(await("connectionConnected"));
        manager_->onDisconnectVPN();
        ASSERT_TRUE(await("connectionDisconnected"));
        ASSERT_TRUE(attemptOver());
    }
    const QJsonArray items = QJsonDocument::fromJson(store("login.keychain.json")).object()["items"].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject()["svce"].toString(), "Kestrava IKEv2");
    for (const char* name : {"login.keychain.json", "vpn-preferences.json"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(QDir(folder_).filePath(name)).constData(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_FALSE(store("vpn-preferences.json").contains(kPassword));
    EXPECT_FALSE(store("vpn-preferences.json").contains(QByteArray(kPassword).toBase64()));
    for (const auto& l : lines()) EXPECT_EQ(l.text.find(kPassword), std::string::npos) << l.text;
}

TEST_F(IKEv2Test, DisconnectWhileTheSystemIsAlreadyDisconnectedCompletes) {
    ne::test::scriptNextStart({});  // the system never moves
    connect();
    ASSERT_TRUE(spinUntil([] { return ne::test::startCount() == 1 && ne::test::observerCount() == 1; }));
    manager_->onDisconnectVPN();
    ASSERT_TRUE(await("connectionDisconnected IKEv2"));
    EXPECT_FALSE(events_.has("connectionError"));
    EXPECT_TRUE(attemptOver());
}

TEST_F(IKEv2Test, AStopDuringTheChainStartsNoTunnel) {
    ne::test::holdNextCompletion();
    connect();
    ASSERT_TRUE(await("connectionConnecting"));
    manager_->onDisconnectVPN();
    ne::test::releaseHeld();
    ASSERT_TRUE(await("connectionDisconnected IKEv2"));
    EXPECT_TRUE(attemptOver());
    spin(100);
    EXPECT_EQ(ne::test::startCount(), 0);
    EXPECT_FALSE(events_.has("connectionConnected"));
}

TEST_F(IKEv2Test, CleanUpWithACompletionHeldBackReturnsAndTheLateCompletionDoesNothing) {
    ne::test::holdNextCompletion();
    connect();
    ASSERT_TRUE(await("connectionConnecting"));
    ASSERT_TRUE(spinUntil([this] { return manager_->connection() && manager_->connection()->isRunning(); }));
    manager_.reset();  // deletes the connection while its thread waits for the chain
    ne::test::releaseHeld();
    spin(200);
    EXPECT_EQ(ne::test::startCount(), 0);
    EXPECT_EQ(ne::test::observerCount(), 0u);
}

}  // namespace

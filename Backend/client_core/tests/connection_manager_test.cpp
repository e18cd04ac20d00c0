// The connection manager driven by event scripts: fake connections emit what
// the script says, the daemon link answers from the test, and everything the
// manager emits or sends lands in one ordered list.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <memory>

#include "connection_manager/connection_factory.h"
#include "connection_manager/connection_manager.h"
#include "engine_support.h"
#include "protocols/ikev2/ikev2_connection_mac.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "protocols/shadowsocks/shadowsocks_client_connection.h"
#include "protocols/xray/xray_client_connection.h"

using namespace engine_test;
using vpn::ConnectionState;

namespace {

class FakeConnection : public Connection::VPNConnection {
public:
    FakeConnection(P protocol, IHelper* helper, QObject* parent) : VPNConnection(protocol, helper, parent) {}
    ~FakeConnection() override { stopAndWait(); }

    void startConnectVPN(const VpnServerInformation& info) override { server = info.serverIp; }
    void runConnectVPN() override {}
    void funcDisconnectVPN() override {
        SC::CmdAnswer answer;
        static_cast<Helper*>(helper_)->executeTaskKill(protocolType_, cmdId_, "openvpn", "", answer);
    }
    void onKillControllerTimer() override {
        if (hangs) return;
        setCurrentState(ConnectionState::Disconnecting);
        emit disconnecting(protocolType_);
        funcDisconnectVPN();
        killTimer_.stop();
        setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
    }

    void started(uint32_t cmdId) { cmdId_ = cmdId; }
    void markEnded() { reportedEnd_ = true; }
    bool hangs = false;
    QString server;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        manager_.reset();
        made_.clear();
        helper_.linkUp = true;
        helper_.setState(vpn::HelperState::Connected);
        helper_.events.clear();
        manager_ = std::make_unique<vpn::ConnectionManager>(&helper_);
        manager_->setConnectionFactory_test([this](P p, IHelper* h, QObject* parent) -> Connection::VPNConnection* {
            if (p == P::Wireguard || p == P::Shadowsocks || p == P::Undefined) return nullptr;
            auto* c = new FakeConnection(p, h, parent);
            made_.push_back(c);
            return c;
        });
        manager_->setDisconnectBoundMs_test(10000);
        Events& e = helper_.events;
        auto* m = manager_.get();
        QObject::connect(m, &vpn::ConnectionManager::connectionConnecting,
                         [&e](P p) { e.add("connectionConnecting " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionConnected,
                         [&e](const ClientCommunication::ProtocolResult& r,
                              const QList<ClientCommunication::ProtocolResult>& l, bool multi) {
                             e.add("connectionConnected " + text(r) + " " + text(l) + (multi ? " true" : " false"));
                         });
        QObject::connect(m, &vpn::ConnectionManager::connectionDisconnecting,
                         [&e](P p) { e.add("connectionDisconnecting " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionDisconnected,
                         [&e](P p) { e.add("connectionDisconnected " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionReconnecting,
                         [&e](P p) { e.add("connectionReconnecting " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::connectionError,
                         [&e](const QList<ClientCommunication::ProtocolResult>& l, bool multi) {
                             e.add("connectionError " + text(l) + (multi ? " true" : " false"));
                         });
        QObject::connect(m, &vpn::ConnectionManager::connectionCrash, [&e](P p, const vpn::ErrorEnums& error) {
            e.add("connectionCrash " + name(p) + " " + text(error));
        });
        QObject::connect(m, &vpn::ConnectionManager::connectionSleeping,
                         [&e](P p) { e.add("connectionSleeping " + name(p)); });
        QObject::connect(m, &vpn::ConnectionManager::initFinished,
                         [&e](vpn::HelperState s) { e.add("initFinished " + std::string(enum_name::name(s))); });
        QObject::connect(&helper_, &IHelper::initializeHelper, m, &vpn::ConnectionManager::onInitializeHelper,
                         Qt::QueuedConnection);
    }

    // An ended attempt is taken down off this thread: its end comes after that.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        if (!awaitTeardown_) return;
        EXPECT_TRUE(spinUntil([this] { return !manager_ || !manager_->tearingDown(); }, 20000));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    FakeConnection* attempt(const QString& word) {
        const int n = word.toInt();
        EXPECT_GE(n, 1);
        EXPECT_LE(n, static_cast<int>(made_.size()));
        if (n < 1 || n > static_cast<int>(made_.size())) return nullptr;
        EXPECT_FALSE(made_[n - 1].isNull()) << "attempt " << n << " is gone";
        return made_[n - 1].data();
    }

    static P protocolOf(const QString& word) {
        for (int i = 0; i <= 9; ++i)
            if (word.toStdString() == enum_name::name(static_cast<P>(i))) return static_cast<P>(i);
        ADD_FAILURE() << "no protocol " << word.toStdString();
        return P::Undefined;
    }

    void notice(uint32_t cmdId) {
        SC::CmdAnswer a;
        a.cmdId = cmdId;
        a.exitCode = vpn::ExitCode::VPNCrash;
        a.protocol = P::OpenVpnUdp;
        emit helper_.crashConnectVPN(a);
    }

    // Holds each TASK_KILL while held is set (3 s at most, so a manager that
    // waits for it still ends the test) and notes a kill or clear sent from
    // the thread that calls this.
    void holdKills(std::atomic<bool>& held, std::atomic<bool>& fromThisThread) {
        const std::thread::id self = std::this_thread::get_id();
        helper_.onCommand = [&held, &fromThisThread, self](C command, const std::string&, SC::CmdAnswer&) {
            if (command != C::TASK_KILL && command != C::CLEAR_CMDS) return true;
            if (std::this_thread::get_id() == self) fromThisThread = true;
            QElapsedTimer heldFor;
            heldFor.start();
            while (command == C::TASK_KILL && held && heldFor.elapsed() < 3000)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return true;
        };
    }

    void step(const QString& line) {
        const QStringList w = line.split(' ');
        const QString verb = w.size() > 1 ? w[1] : QString();
        const uint32_t cmdId = w.size() > 2 ? w[2].toUInt() : 0;
        if (w[0] == "request") {
            std::vector<P> list;
            for (int i = 1; i < w.size(); ++i) list.push_back(protocolOf(w[i]));
            EXPECT_EQ(manager_->onConnectVPN({}, list), !list.empty());
        } else if (w[0] == "disconnect") {
            manager_->onDisconnectVPN();
        } else if (line == "link lost") {
            helper_.linkUp = false;
            helper_.setState(vpn::HelperState::FailedConnect);
            emit helper_.initializeHelper(vpn::HelperState::FailedConnect);
        } else if (line == "link up") {
            emit helper_.initializeHelper(vpn::HelperState::Connected);
        } else if (w[0] == "notice") {
            notice(w[1].toUInt());
        } else if (line == "sleep") {
            SC::CmdAnswer a;
            a.exitCode = vpn::ExitCode::SystemSleep;
            emit helper_.crashConnectVPN(a);
        } else if (w[0] == "await") {
            const std::string what = line.mid(6).toStdString();
            EXPECT_TRUE(spinUntil([&] { return helper_.events.has(what); }, 20000)) << what;
        } else if (w[0] == "bound") {
            manager_->setDisconnectBoundMs_test(w[1].toInt());
        } else if (w[0] == "state") {
            helper_.events.add("state " + std::string(enum_name::name(manager_->getConnectionState())));
        } else if (FakeConnection* c = attempt(w[0])) {
            const P p = c->getConnectionType();
            if (verb == "started") {
                c->started(cmdId);
            } else if (verb == "connecting") {
                c->setCurrentState(ConnectionState::Connecting);
                emit c->connecting(p);
            } else if (verb == "connected") {
                c->started(cmdId);
                c->setCurrentState(ConnectionState::Connected);
                emit c->connected(cmdId, p);
            } else if (verb == "error") {
                c->setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::TCP_ERROR);
            } else if (verb == "error+connected") {
                c->setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::TCP_ERROR);
                c->setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::AUTH);
                emit c->connected(cmdId, p);
            } else if (verb == "crash") {
                c->setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::SOCKET_OPENVPN_ERROR);
            } else if (verb == "crash+error") {
                c->setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::SOCKET_OPENVPN_ERROR);
                c->setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::SOCKET_OPENVPN_ERROR);
                c->setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::TCP_ERROR);
            } else if (verb == "notice-before-error") {
                c->markEnded();
                notice(cmdId);
                c->setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId,
                                               vpn::protocols::OpenVPNError::AUTH);
            } else if (verb == "reconnecting") {
                c->setCurrentState(ConnectionState::Reconnecting);
                emit c->reconnecting(p);
            } else if (verb == "hangs") {
                c->hangs = true;
            } else {
                ADD_FAILURE() << "unknown step " << line.toStdString();
            }
        }
        settle();
    }

    ScriptedHelper helper_;
    bool awaitTeardown_ = true;
    std::unique_ptr<vpn::ConnectionManager> manager_;
    std::vector<QPointer<FakeConnection>> made_;
};

struct Script {
    const char* name;
    std::vector<const char*> steps;
    std::vector<std::string> expected;
};

const char* kTcpError = "17/OpenVPNError/TCP_ERROR";

TEST_F(ConnectionManagerTest, EventScripts) {
    const std::string udpTcpError = std::string("{5 OpenVpnUdp ") + kTcpError + "}";
    const std::vector<Script> scripts = {
        {"a failed protocol gives way to the next, whose success carries the failure",
         {"request OpenVpnUdp XRay", "1 connecting", "1 started 5", "1 error 5", "2 connecting", "2 connected 7"},
         {"connectionConnecting OpenVpnUdp", "TASK_KILL 5", "CLEAR_CMDS 5", "connectionConnecting XRay",
          ("connectionConnected {7 XRay ok} [" + udpTcpError + "] true")}},
        {"a protocol that is not run fails without a command",
         {"request Wireguard", "state"},
         {"connectionError [{0 Wireguard 0/Protocol/ErrorProtocol}] false", "state Disconnected"}},
        {"an empty list is refused", {"request", "state"}, {"state Disconnected"}},
        {"signals of an ended attempt are dropped",
         {"request OpenVpnUdp OpenVpnTcp", "1 started 5", "1 error+connected 5", "2 connecting", "state"},
         {"TASK_KILL 5", "CLEAR_CMDS 5", "connectionConnecting OpenVpnTcp", "state Connecting"}},
        {"an error after a crash is dropped, and so is a second crash",
         {"request OpenVpnUdp", "1 connecting", "1 started 5", "1 crash+error 5", "state"},
         {"connectionConnecting OpenVpnUdp", "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5", "CLEAR_CMDS 5",
          "connectionCrash OpenVpnUdp 9/OpenVPNError/SOCKET_OPENVPN_ERROR", "state Disconnected"}},
        {"losing the link during an attempt is a crash",
         {"request OpenVpnUdp", "1 connecting", "1 started 5", "link lost", "state"},
         {"connectionConnecting OpenVpnUdp", "initFinished FailedConnect", "connectionDisconnecting OpenVpnUdp",
          "TASK_KILL 5", "connectionCrash OpenVpnUdp 0/Service/CANNOT_CONNECT_TO_SERVICE_PIPE", "state Disconnected"}},
        {"a notice of an ended attempt is late; one of another command crashes the live attempt",
         {"request OpenVpnUdp OpenVpnTcp", "1 started 5", "1 error 5", "2 started 8", "notice 5", "2 connected 8",
          "notice 99"},
         {"TASK_KILL 5", "CLEAR_CMDS 5", ("connectionConnected {8 OpenVpnTcp ok} [" + udpTcpError + "] true"),
          "connectionDisconnecting OpenVpnUdp", "TASK_KILL 8", "CLEAR_CMDS 99",
          "connectionCrash OpenVpnUdp 0/Process/PROCESS_CRASH"}},
        {"the attempt's own error wins over the daemon's notice that overtook it",
         {"request OpenVpnUdp", "1 connecting", "1 started 5", "1 notice-before-error 5"},
         {"connectionConnecting OpenVpnUdp", "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5", "CLEAR_CMDS 5",
          "connectionError [{5 OpenVpnUdp 19/OpenVPNError/AUTH}] false"}},
        {"reconnecting tears the attempt down and is reported",
         {"request OpenVpnUdp", "1 connecting", "1 connected 5", "1 reconnecting", "state"},
         {"connectionConnecting OpenVpnUdp", "connectionConnected {5 OpenVpnUdp ok} [] false", "TASK_KILL 5",
          "CLEAR_CMDS 5", "connectionReconnecting OpenVpnUdp", "state Disconnected"}},
        // The daemon's sleep notice comes before it ends the tools, but on
        // another connection than openvpn's: whichever the engine hears first,
        // the tunnel's end is the sleep's, with no crash and no daemon call.
        {"the daemon's sleep notice, then the tunnel's end",
         {"request OpenVpnUdp", "1 connected 5", "sleep", "1 crash 5", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionSleeping OpenVpnUdp",
          "connectionDisconnected OpenVpnUdp", "state Disconnected"}},
        {"the tunnel's end, then the daemon's sleep notice",
         {"request OpenVpnUdp", "1 connected 5", "1 crash 5", "sleep", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionSleeping OpenVpnUdp",
          "connectionDisconnected OpenVpnUdp", "state Disconnected"}},
        {"the daemon's sleep notice, then its notice of the tool's end",
         {"request OpenVpnUdp", "1 connected 5", "sleep", "notice 5", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionSleeping OpenVpnUdp",
          "connectionDisconnected OpenVpnUdp", "state Disconnected"}},
        {"the tunnel's end and the daemon's notice of it, no sleep: a crash",
         {"request OpenVpnUdp", "1 connected 5", "1 crash 5", "notice 5", "sleep", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5",
          "CLEAR_CMDS 5", "connectionCrash OpenVpnUdp 9/OpenVPNError/SOCKET_OPENVPN_ERROR", "state Disconnected"}},
        {"the tunnel's end with no word from the daemon: a crash after a while",
         {"request OpenVpnUdp", "1 connected 5", "1 crash 5", "await connectionCrash", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5",
          "CLEAR_CMDS 5", "connectionCrash OpenVpnUdp 9/OpenVPNError/SOCKET_OPENVPN_ERROR", "state Disconnected"}},
        {"a disconnect after the tunnel's end stops it without a crash",
         {"request OpenVpnUdp", "1 connected 5", "1 crash 5", "disconnect", "state"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionDisconnecting OpenVpnUdp",
          "connectionDisconnected OpenVpnUdp", "state Disconnected"}},
        {"a sleep notice while a stop runs changes nothing",
         {"request OpenVpnUdp", "1 connected 5", "disconnect", "sleep", "await connectionDisconnected"},
         {"connectionConnected {5 OpenVpnUdp ok} [] false", "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5",
          "connectionDisconnected OpenVpnUdp"}},
        {"a disconnect ends with the kill timer",
         {"request OpenVpnUdp", "1 connecting", "1 connected 5", "disconnect", "state", "await connectionDisconnected",
          "state"},
         {"connectionConnecting OpenVpnUdp", "connectionConnected {5 OpenVpnUdp ok} [] false",
          "connectionDisconnecting OpenVpnUdp", "state Disconnecting", "TASK_KILL 5",
          "connectionDisconnected OpenVpnUdp", "state Disconnected"}},
        {"connected after a disconnect request is not reported",
         {"request OpenVpnUdp", "1 connecting", "disconnect", "1 connected 5", "state", "await connectionDisconnected"},
         {"connectionConnecting OpenVpnUdp", "connectionDisconnecting OpenVpnUdp", "state Disconnecting", "TASK_KILL 5",
          "connectionDisconnected OpenVpnUdp"}},
        {"a disconnect that never finishes is torn down at the bound",
         {"request OpenVpnUdp", "1 connecting", "1 connected 5", "1 hangs", "bound 300", "disconnect",
          "await connectionDisconnected", "state"},
         {"connectionConnecting OpenVpnUdp", "connectionConnected {5 OpenVpnUdp ok} [] false",
          "connectionDisconnecting OpenVpnUdp", "TASK_KILL 5", "CLEAR_CMDS 5", "connectionDisconnected OpenVpnUdp",
          "state Disconnected"}},
        {"a disconnect without an attempt is refused", {"disconnect", "state"}, {"state Disconnected"}},
        {"the link coming up resets the state and leaves the attempt alone",
         {"request OpenVpnUdp", "1 connecting", "link up", "await initFinished Connected", "state"},
         {"connectionConnecting OpenVpnUdp", "command 67", "initFinished Connected", "state Disconnected"}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        for (const char* line : s.steps) step(line);
        EXPECT_EQ(helper_.events.all(), s.expected) << helper_.events.joined();
        helper_.events.clear();
    }
}

// The daemon's end of an attempt may take seconds (openvpn's down step, the
// daemon's give-back): on each road that ends an attempt the kill and the
// give-back are sent from another thread while this one goes on; the engine
// stays Disconnecting and reports the end once they are done.
TEST_F(ConnectionManagerTest, EndingAnAttemptNeverWaitsOnTheManagersThread) {
    struct Road {
        const char* name;
        std::vector<const char*> steps;
        std::string report;
    };
    const std::vector<Road> roads = {
        {"an error", {"1 error 5"}, "connectionError"},
        {"a crash", {"notice 5"}, "connectionCrash OpenVpnUdp"},
        {"openvpn reconnecting", {"1 reconnecting"}, "connectionReconnecting OpenVpnUdp"},
        {"the disconnect's bound", {"1 hangs", "bound 300", "disconnect"}, "connectionDisconnected OpenVpnUdp"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TearDown();
        SetUp();
        for (const char* line : {"request OpenVpnUdp", "1 connecting", "1 connected 5"}) step(line);
        std::atomic<bool> held{true}, onManagersThread{false};
        holdKills(held, onManagersThread);
        awaitTeardown_ = false;
        for (const char* line : road.steps) step(line);
        ASSERT_TRUE(spinUntil([&] { return helper_.events.has("TASK_KILL 5"); }, 20000)) << helper_.events.joined();
        EXPECT_FALSE(onManagersThread.load());
        EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Disconnecting);
        EXPECT_FALSE(manager_->onConnectVPN({}, {P::OpenVpnUdp})) << "a start waits for the end";
        EXPECT_FALSE(helper_.events.has(road.report)) << helper_.events.joined();
        held = false;
        EXPECT_TRUE(spinUntil([&] { return helper_.events.has(road.report); }, 20000)) << helper_.events.joined();
        EXPECT_TRUE(helper_.events.has("CLEAR_CMDS 5")) << helper_.events.joined();
        EXPECT_FALSE(onManagersThread.load());
        EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Disconnected);
        awaitTeardown_ = true;
        helper_.onCommand = {};
    }
}

// At exit the engine's end of a live attempt goes out from another thread
// too, and the manager's own end waits for it and the give-back, so the
// process ends after the daemon's clean-up.
TEST_F(ConnectionManagerTest, TheEndAtExitKillsOffThisThreadAndIsWaitedFor) {
    for (const char* line : {"request OpenVpnUdp", "1 connecting", "1 connected 5"}) step(line);
    std::atomic<bool> held{true}, onManagersThread{false};
    holdKills(held, onManagersThread);
    manager_->stopped();
    EXPECT_TRUE(spinUntil([&] { return helper_.events.has("TASK_KILL 5"); }, 20000)) << helper_.events.joined();
    EXPECT_FALSE(helper_.events.has("CLEAR_CMDS 5"));
    manager_.reset();
    EXPECT_TRUE(helper_.events.has("CLEAR_CMDS 5")) << helper_.events.joined();
    EXPECT_FALSE(onManagersThread.load());
    helper_.onCommand = {};
}

// A link that starts the Shadowsocks bridge, which the product's does not.
class BridgingHelper : public ScriptedHelper {
public:
    ExecuteError executeShadowSocksWintunTunnel(uint32_t& cmdId) override {
        cmdId = 8;
        return ExecuteError::Success;
    }
};

// A kill timer's kill waits for the tool's end and the daemon's give-back: it
// goes out from another thread while this one goes on, after Disconnecting is
// reported and before Disconnected is. Xray is stopped while it starts,
// Shadowsocks once connected.
TEST(KillTimer, TheKillGoesOutOffTheGuiThread) {
    app();
    qputenv("KESTRAVA_TEST_XRAY_LIMIT_MS", "60000");
    qputenv("KESTRAVA_TEST_SHADOWSOCKS_LIMIT_MS", "60000");
    struct Case {
        const char* what;
        std::function<Connection::VPNConnection*(IHelper*)> make;
    };
    const Case cases[] = {
        {"xray", [](IHelper* h) -> Connection::VPNConnection* { return new Connection::XrayConnection(h); }},
        {"shadowsocks",
         [](IHelper* h) -> Connection::VPNConnection* { return new Connection::ShadowSocksConnection(nullptr, h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgingHelper helper;
        const std::thread::id gui = std::this_thread::get_id();
        std::atomic<bool> held{true}, killing{false}, onGuiThread{false};
        // Bounded, so a connection that waits for it still ends the test.
        helper.onCommand = [&](C command, const std::string&, SC::CmdAnswer& answer) {
            if (command == C::START_XRAY) answer.cmdId = 7;
            // Shadowsocks is ready; xray never says it started.
            if (command == C::GET_CMD_STATUS) answer.log = "shadowsocks tun device utun3";
            if (command != C::TASK_KILL) return true;
            if (std::this_thread::get_id() == gui) onGuiThread = true;
            killing = true;
            QElapsedTimer heldFor;
            heldFor.start();
            while (held && heldFor.elapsed() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            killing = false;
            return true;
        };
        Events seen;
        std::unique_ptr<Connection::VPNConnection> connection(c.make(&helper));
        QObject::connect(connection.get(), &Connection::VPNConnection::disconnecting,
                         [&seen](P) { seen.add("disconnecting"); });
        QObject::connect(connection.get(), &Connection::VPNConnection::disconnected,
                         [&seen](P) { seen.add("disconnected"); });
        VpnServerInformation info;
        info.xrayConfig = info.shadowsocksConfig =
            R"({"outbounds":[{"settings":{"servers":[{"address":"192.0.2.9","port":1080}]}}]})";
        info.tunMode = true;
        connection->startConnect(info);
        ASSERT_TRUE(spinUntil([&] { return connection->getCurrentState() != ConnectionState::Disconnected; }, 20000));
        connection->startDisconnect();
        ASSERT_TRUE(spinUntil([&] { return seen.has("disconnecting"); }, 20000));
        EXPECT_TRUE(spinUntil([&] { return killing.load(); }, 20000));
        EXPECT_FALSE(seen.has("disconnected"));
        held = false;
        EXPECT_TRUE(spinUntil([&] { return seen.has("disconnected"); }, 20000));
        EXPECT_EQ(seen.all(), (std::vector<std::string>{"disconnecting", "disconnected"}));
        EXPECT_EQ(connection->getCurrentState(), ConnectionState::Disconnected);
        EXPECT_FALSE(onGuiThread.load());
    }
    qunsetenv("KESTRAVA_TEST_XRAY_LIMIT_MS");
    qunsetenv("KESTRAVA_TEST_SHADOWSOCKS_LIMIT_MS");
}

VpnServerInformation server(const char* ip) {
    VpnServerInformation info;
    info.serverIp = ip;
    return info;
}

TEST_F(ConnectionManagerTest, ARequestWhileAnotherIsQueuedOrRunsIsRefused) {
    // Queued, not started yet: the engine is connecting, and the first
    // request starts with its own data.
    EXPECT_TRUE(manager_->onConnectVPN(server("192.0.2.1"), {P::OpenVpnUdp}));
    EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Connecting);
    EXPECT_FALSE(manager_->onConnectVPN(server("192.0.2.2"), {P::XRay}));
    settle();
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->getConnectionType(), P::OpenVpnUdp);
    EXPECT_EQ(made_[0]->server, "192.0.2.1");
    EXPECT_FALSE(manager_->onConnectVPN({}, {P::OpenVpnUdp}));
    step("1 connecting");
    EXPECT_FALSE(manager_->onConnectVPN({}, {P::OpenVpnUdp}));
}

TEST_F(ConnectionManagerTest, ADisconnectBeforeTheStartCancelsIt) {
    EXPECT_TRUE(manager_->onConnectVPN(server("192.0.2.1"), {P::OpenVpnUdp, P::XRay}));
    EXPECT_TRUE(manager_->onDisconnectVPN());
    EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Disconnecting);
    EXPECT_FALSE(manager_->onConnectVPN(server("192.0.2.2"), {P::OpenVpnUdp}));
    settle();
    EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Disconnected);
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(helper_.events.all(), std::vector<std::string>{"connectionDisconnected OpenVpnUdp"});

    // Between one protocol's failure and the next one's start, likewise.
    helper_.events.clear();
    step("request OpenVpnUdp XRay");
    step("1 started 5");
    manager_->onError(5, P::OpenVpnUdp, vpn::protocols::OpenVPNError::TCP_ERROR);
    EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Connecting);
    EXPECT_TRUE(manager_->onDisconnectVPN());
    settle();
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_TRUE(helper_.events.has("connectionDisconnected XRay")) << helper_.events.joined();
    EXPECT_EQ(manager_->getConnectionState(), ConnectionState::Disconnected);
}

TEST_F(ConnectionManagerTest, RequestsWhileAnAttemptRunsAreRefused) {
    step("request OpenVpnUdp");
    EXPECT_FALSE(manager_->onConnectVPN({}, {P::OpenVpnUdp}));
    step("1 connecting");
    EXPECT_FALSE(manager_->onConnectVPN({}, {P::OpenVpnUdp}));
}

TEST(ConnectionFactory, MakesOpenVpnXrayAndIKEv2) {
    app();
    ScriptedHelper helper;
    {
        std::unique_ptr<Connection::VPNConnection> c(Connection::makeConnection(P::IKEv2, &helper, nullptr));
        ASSERT_NE(dynamic_cast<Connection::IKEv2Connection_mac*>(c.get()), nullptr);
        EXPECT_EQ(c->getConnectionType(), P::IKEv2);
    }
    {
        std::unique_ptr<Connection::VPNConnection> c(Connection::makeConnection(P::XRay, &helper, nullptr));
        ASSERT_NE(dynamic_cast<Connection::XrayConnection*>(c.get()), nullptr);
        EXPECT_EQ(c->getConnectionType(), P::XRay);
    }
    for (P p : {P::Wireguard, P::Shadowsocks, P::Undefined, P::Auto})
        EXPECT_EQ(Connection::makeConnection(p, &helper, nullptr), nullptr) << name(p);
    for (P p : {P::OpenVpnUdp, P::OpenVpnTcp}) {
        std::unique_ptr<Connection::VPNConnection> c(Connection::makeConnection(p, &helper, nullptr));
        ASSERT_NE(dynamic_cast<Connection::OpenVPNConnection*>(c.get()), nullptr);
        EXPECT_EQ(c->getConnectionType(), p);
    }
}

}  // namespace

namespace {

// The base's own rules, on a connection whose work is the test's.
class ScriptedConnection : public Connection::VPNConnection {
public:
    using VPNConnection::VPNConnection;
    ~ScriptedConnection() override { stopAndWait(); }
    void startConnectVPN(const VpnServerInformation&) override {}
    void runConnectVPN() override {
        if (work) work();
    }
    void funcDisconnectVPN() override {}
    void onKillControllerTimer() override {}
    std::function<void()> work;
};

TEST(VpnConnectionBase, KillTimerAndDisconnectRules) {
    app();
    ScriptedHelper helper;
    ScriptedConnection c(P::OpenVpnUdp, &helper);
    int disconnected = 0, stops = 0;
    QObject::connect(&c, &Connection::VPNConnection::disconnected, [&](P) { ++disconnected; });
    QObject::connect(&c, &Connection::VPNConnection::stopThread, [&] { ++stops; });

    // Already disconnected: reported at once, no timer.
    c.startDisconnect();
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(c.isKillTimerActive());
    EXPECT_EQ(stops, 0);

    c.setCurrentState(ConnectionState::Connected);
    c.startDisconnect();
    c.startDisconnect();
    EXPECT_TRUE(c.isKillTimerActive());
    EXPECT_EQ(stops, 1);
    // From another thread the timer is stopped on its own (GUI) thread.
    std::thread([&] { c.setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected); }).join();
    EXPECT_EQ(disconnected, 2);
    EXPECT_TRUE(spinUntil([&] { return !c.isKillTimerActive(); }));
    c.setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
    EXPECT_EQ(disconnected, 2);
}

TEST(VpnConnectionBase, AnExceptionLeavingTheLoopIsAThreadError) {
    app();
    ScriptedHelper helper;
    for (const bool standard : {true, false}) {
        ScriptedConnection c(P::OpenVpnTcp, &helper);
        Events events;
        QObject::connect(
            &c, &Connection::VPNConnection::error, &c,
            [&](uint32_t id, P p, const vpn::ErrorEnums& e) {
                events.add(std::to_string(id) + " " + name(p) + " " + text(e));
            },
            Qt::DirectConnection);
        c.work = [standard] {
            if (standard) throw std::runtime_error("boom");
            throw 42;
        };
        c.setCurrentState(ConnectionState::Connecting);
        c.startConnect({});
        ASSERT_TRUE(c.wait(30000));
        EXPECT_EQ(events.all(), std::vector<std::string>{standard ? "0 OpenVpnTcp 0/ThreadError/ErrorCreateThread"
                                                                  : "0 OpenVpnTcp 1/ThreadError/ErrorJoinThread"});
        EXPECT_EQ(c.getCurrentState(), ConnectionState::Disconnected);
    }
    ScriptedConnection neverStarted(P::OpenVpnUdp, &helper);  // its destruction returns at once
}

}  // namespace

// The link's transport against a scripted stand-in at the daemon's socket
// path, inside the sandbox: framing, notices, broken frames, a silent
// daemon, losing the link and starting it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/ipc/command_records.h"
#include "link_support.h"
#include "scripted_server.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;
using link_test::ServiceManagerRole;
using link_test::spin;
using link_test::spinUntil;
using State = vpn::HelperState;

namespace {

class HelperTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_test::app();
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        server_ = std::make_unique<ScriptedServer>(Helper_mac::kSocketPath);
        role_ = std::make_unique<ServiceManagerRole>(&link_, &loop_);
    }
    void TearDown() override { link_.stopHelper(); }

    // Starts the link and waits until it reports Connected and the server
    // has taken both of its connections.
    void connectLink() {
        const int connected = role_->count(ServiceManagerRole::kConnected);
        const int accepted = server_->accepted();
        loop_.start();
        ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) > connected; }));
        ASSERT_EQ(link_.currentState(), State::Connected);
        ASSERT_TRUE(spinUntil([&] { return server_->accepted() >= accepted + 2; }));
    }

    static int logged(const std::string& text) { return link_test::LogCapture::count(text); }

    static SC::CmdAnswer notice(uint32_t cmdId) {
        SC::CmdAnswer a;
        a.cmdId = cmdId;
        a.exitCode = vpn::ExitCode::VPNCrash;
        a.protocol = protocol::VpnProtocolType::OpenVpnUdp;
        a.log = "ended";
        return a;
    }

    link_test::LogCapture log_;
    std::unique_ptr<ScriptedServer> server_;
    link_test::TestLink link_;
    InitializeHelper loop_{nullptr, &link_};
    std::unique_ptr<ServiceManagerRole> role_;
};

TEST_F(HelperTransportTest, RequestsGoOutWholeOnTheSecondConnectionAndAnswersComeBack) {
    connectLink();
    SC::CmdAnswer answer;
    ASSERT_TRUE(link_.ifConfig(answer));  // no record: the header alone
    EXPECT_EQ(answer.cmdId, static_cast<uint32_t>(C::MAC_UP_CONFIG));
    const std::string big(65537, 'x');
    ASSERT_TRUE(link_.setFirewallRules(vpn::CmdIpVersion::IPv4, "", "zorvikvpn", QString::fromStdString(big)));

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, 2);
    EXPECT_EQ(requests[0].header.cmdId, static_cast<uint32_t>(C::MAC_UP_CONFIG));
    EXPECT_EQ(requests[0].header.clientPid, ::getpid());
    EXPECT_EQ(requests[0].header.payloadSize, 0);
    EXPECT_EQ(requests[1].connection, 2);
    SC::CmdSetFirewallRules rules;
    rules.ipVersion = vpn::CmdIpVersion::IPv4;
    rules.group = "zorvikvpn";
    rules.rules = big;
    EXPECT_EQ(requests[1].payload, SC::toArchiveText(rules));
    EXPECT_EQ(server_->accepted(), 2);
}

TEST_F(HelperTransportTest, NoticesAreSignalledInOrderWhateverTheirPieces) {
    connectLink();
    const std::string one = ScriptedServer::answer(notice(11));
    const std::string two = ScriptedServer::answer(notice(12));
    server_->push(1, one + two);  // two in one write
    ASSERT_TRUE(spinUntil([&] { return role_->notices().size() == 2; }));

    // One record in three pieces: one signal, after the last.
    const std::string three = ScriptedServer::answer(notice(13));
    server_->push(1, three.substr(0, 2));
    spin(100);
    server_->push(1, three.substr(2, 10));
    spin(100);
    EXPECT_EQ(role_->notices().size(), 2u);
    server_->push(1, three.substr(12));
    ASSERT_TRUE(spinUntil([&] { return role_->notices().size() == 3; }));

    // A record of length 0 is dropped with its error line; the next one still arrives.
    server_->push(1, ScriptedServer::rawLength(0) + ScriptedServer::answer(notice(14)));
    ASSERT_TRUE(spinUntil([&] { return role_->notices().size() == 4; }));
    EXPECT_EQ(logged("Buffer error. You need to reinstall the service!"), 1);

    const auto notices = role_->notices();
    EXPECT_EQ(notices[0].cmdId, 11u);
    EXPECT_EQ(notices[1].cmdId, 12u);
    EXPECT_EQ(notices[2].cmdId, 13u);
    EXPECT_EQ(notices[3].cmdId, 14u);
    EXPECT_EQ(notices[3].exitCode, vpn::ExitCode::VPNCrash);
    EXPECT_EQ(notices[3].log, "ended");
    EXPECT_EQ(link_.currentState(), State::Connected);
}

TEST_F(HelperTransportTest, ABrokenNoticeFrameEndsTheLinkAsLost) {
    for (const int32_t length : {-1, SC::kMaxPayloadSize + 1}) {
        SCOPED_TRACE(length);
        role_->clear();
        connectLink();
        role_->restartOnFailure = false;
        const int notification = server_->accepted() - 1;
        server_->push(notification, ScriptedServer::rawLength(length) + "0 0 1");
        ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kFailedToConnect) == 1; }));
        EXPECT_EQ(role_->events(),
                  (std::vector<std::string>{ServiceManagerRole::kConnected, ServiceManagerRole::kFailed,
                                            ServiceManagerRole::kFailedToConnect}));
        EXPECT_EQ(link_.currentState(), State::FailedConnect);
        EXPECT_FALSE(link_.isHelperConnectedEmitted());
        role_->restartOnFailure = true;
    }
}

TEST_F(HelperTransportTest, ABrokenAnswerFailsItsCommandAndTheNextCommandGetsAFreshConnection) {
    connectLink();
    const std::vector<std::string> broken = {
        ScriptedServer::rawLength(-5),
        ScriptedServer::rawLength(SC::kMaxPayloadSize + 1),
        ScriptedServer::rawLength(0),
        ScriptedServer::rawLength(5) + "x y z",
    };
    int connection = 2;
    for (const std::string& bytes : broken) {
        SCOPED_TRACE(connection);
        server_->setScript([&](const ScriptedServer::Request&) { return std::optional<std::string>(bytes); });
        EXPECT_FALSE(link_.setDnsScriptEnabled(true));
        server_->setScript(ScriptedServer::echoExecuted);
        EXPECT_TRUE(link_.setDnsScriptEnabled(true));
        const auto requests = server_->requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[requests.size() - 2].connection, connection);
        EXPECT_EQ(requests.back().connection, connection + 1);
        ++connection;
    }
    EXPECT_EQ(link_.currentState(), State::Connected);
    EXPECT_EQ(role_->count(ServiceManagerRole::kFailed), 0);
    EXPECT_GE(logged("Buffer error. You need to reinstall the service!"), 2);
}

TEST_F(HelperTransportTest, ASilentDaemonFailsTheCommandAfterTheLimitAndALateAnswerIsNeverTaken) {
    link_.setAnswerTimeoutMs_test(300);
    connectLink();
    std::vector<ScriptedServer::Request> unanswered;
    std::mutex m;
    server_->setScript([&](const ScriptedServer::Request& r) -> std::optional<std::string> {
        std::lock_guard<std::mutex> lock(m);
        unanswered.push_back(r);
        return std::nullopt;
    });
    SC::CmdAnswer answer;
    EXPECT_FALSE(link_.runCommand_test(C::GET_CMD_STATUS, SC::toArchiveText(SC::CmdGetStatus{}), answer));
    // The silent daemon answers now, too late, then answers everything.
    server_->setScript(ScriptedServer::echoExecuted);
    server_->push(2, ScriptedServer::answer(SC::CmdAnswer{}));
    QString rules = "before";
    ASSERT_TRUE(link_.getFirewallRules(vpn::CmdIpVersion::IPv4, "t", "g", rules));
    SC::CmdGetFirewallRules expected;
    expected.ipVersion = vpn::CmdIpVersion::IPv4;
    expected.table = "t";
    expected.group = "g";
    EXPECT_EQ(rules.toStdString(), SC::toArchiveText(expected));  // its own answer
    EXPECT_EQ(server_->requests().back().connection, 3);
    EXPECT_EQ(link_.currentState(), State::Connected);
}

TEST_F(HelperTransportTest, ALostLinkSignalsInOrderAndTheStartUpLoopBringsItBack) {
    connectLink();
    server_->close(1);
    ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) == 2; }));
    const auto events = role_->events();
    EXPECT_EQ(events, (std::vector<std::string>{ServiceManagerRole::kConnected, ServiceManagerRole::kFailed,
                                                ServiceManagerRole::kFailedToConnect, ServiceManagerRole::kConnected}));
    EXPECT_TRUE(link_.applicationPath("/Applications/Kestrava.app"));
    EXPECT_EQ(server_->requests().back().connection, 4);
}

TEST_F(HelperTransportTest, WithoutADaemonTheConnectWindowEndsWithOnlyTheFailureSignal) {
    server_.reset();
    link_.setConnectTimeoutMs_test(300);
    role_->restartOnFailure = false;
    loop_.start();
    ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kFailedToConnect) == 1; }));
    spin(100);
    EXPECT_EQ(role_->events(), std::vector<std::string>{ServiceManagerRole::kFailedToConnect});
    EXPECT_EQ(link_.currentState(), State::FailedConnect);
    // Commands that need no link still fail at once, without a connection.
    EXPECT_FALSE(link_.applicationPath("/Applications/Kestrava.app"));
}

TEST_F(HelperTransportTest, ANewRunEndsTheOldConnectionsBeforeMakingItsOwn) {
    connectLink();
    server_->setBatchDelayMs(200);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        link_.stopHelper();
        EXPECT_EQ(link_.currentState(), State::UserCanceled);
        // Stopping leaves both connections open.
        EXPECT_TRUE(spinUntil([&] { return server_->isOpen(2 * round + 1) && server_->isOpen(2 * round + 2); }));
        ASSERT_TRUE(link_.startHelper());
        ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) == round + 2; }));
        // The first command right after Connected already has its connection.
        EXPECT_TRUE(link_.applicationPath("/Applications/Kestrava.app"));
    }
    // The daemon saw the old pair end before the new pair arrived, every time.
    const auto events = server_->events();
    for (int round = 0; round < 5; ++round) {
        const auto at = [&](const std::string& e) {
            return std::find(events.begin(), events.end(), e) - events.begin();
        };
        const auto nextNotification = at("accept " + std::to_string(2 * round + 3));
        EXPECT_LT(at("eof " + std::to_string(2 * round + 1)), nextNotification);
        EXPECT_LT(at("eof " + std::to_string(2 * round + 2)), nextNotification);
    }
    // Completions of the old runs (aborted reads) changed nothing.
    EXPECT_EQ(role_->count(ServiceManagerRole::kFailed), 0);
    EXPECT_EQ(role_->count(ServiceManagerRole::kFailedToConnect), 0);
    EXPECT_EQ(link_.currentState(), State::Connected);
}

TEST_F(HelperTransportTest, ReconnectRequestsAndFailedChecksLeaveARunningLinkAlone) {
    connectLink();
    const size_t linesBefore = link_test::LogCapture::texts().size();
    link_.doDisconnectAndReconnect();
    EXPECT_EQ(link_test::LogCapture::texts().size(), linesBefore);
    link_.checkPasses = false;
    EXPECT_FALSE(link_.startHelper());
    EXPECT_TRUE(link_.isRunning());
    spin(100);
    EXPECT_EQ(server_->accepted(), 2);
    EXPECT_TRUE(link_.changeMtu("utun3", 1400));
}

}  // namespace

// The OpenVPN connection against a scripted management peer on loopback: the
// start through the daemon link, the management password, the dialogue's
// rules, its failures, the stop and the kill timer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/utils/enum_name.h"
#include "engine_support.h"
#include "log_capture_fixture.h"
#include "management_peer.h"
#include "protocols/ovpn/openvpn_connection.h"

using namespace engine_test;
using Connection::OpenVPNConnection;
using vpn::ConnectionState;

namespace {

class OpenVpnDialogueTest : public LogCaptureTest {
protected:
    static void SetUpTestSuite() {
        // The management password files go to the temporary folder: keep it in the build tree.
        const QString tmp = QDir::currentPath() + "/engine-tmp";
        QDir().mkpath(tmp);
        qputenv("TMPDIR", tmp.toUtf8());
        app();
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        helper_.onCommand = [this](C command, const std::string& payload, SC::CmdAnswer& answer) {
            if (command == C::START_OPENVPN) {
                const auto request = SC::loadRecord<SC::CmdStartOpenVPN>(payload);
                std::lock_guard<std::mutex> lock(mutex_);
                request_ = request;
                const QStringList args = QString::fromStdString(request.extraArgs).split(' ');
                passwordFile_ = args.value(3);
                struct stat st {};
                fileMode_ = ::stat(passwordFile_.toUtf8().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
                fileText_ = QString::fromUtf8([&] {
                    QFile f(passwordFile_);
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                }());
                if (!daemonStarts_) {
                    answer.executed = 0;
                    answer.succeeded = false;
                    answer.exitCode = vpn::ExitCode::Failed;
                    answer.error = refusal_;
                    return true;
                }
                if (openvpnListens_) peer_ = std::make_unique<ManagementPeer>(args.value(2).toUShort(), silentPeer_);
                answer.cmdId = 7;
            } else if (command == C::TASK_KILL) {
                killOnGuiThread_ = QThread::currentThread() == QCoreApplication::instance()->thread();
            } else if (command == C::GET_CMD_STATUS) {
                answer.executed = openvpnRuns_ ? 1 : 0;
                if (!openvpnRuns_) answer.error = endReason_;
            }
            return true;
        };
    }

    void TearDown() override {
        conn_.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            peer_.reset();
        }
        LogCaptureTest::TearDown();
    }

    void start(const QString& config = "client\nremote 203.0.113.5\n", const QString& credentials = {}) {
        conn_ = std::make_unique<OpenVPNConnection>(P::OpenVpnUdp, &helper_);
        Events& e = helper_.events;
        auto* c = conn_.get();
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            c, &Connection::VPNConnection::connecting, c, [&e](P) { e.add("connecting"); }, direct);
        QObject::connect(
            c, &Connection::VPNConnection::connected, c,
            [&e](uint32_t id, P) { e.add("connected " + std::to_string(id)); }, direct);
        QObject::connect(
            c, &Connection::VPNConnection::reconnecting, c, [&e](P) { e.add("reconnecting"); }, direct);
        QObject::connect(
            c, &Connection::VPNConnection::disconnecting, c, [&e](P) { e.add("disconnecting"); }, direct);
        QObject::connect(
            c, &Connection::VPNConnection::disconnected, c, [&e](P) { e.add("disconnected"); }, direct);
        QObject::connect(
            c, &Connection::VPNConnection::error, c,
            [&e](uint32_t id, P, const vpn::ErrorEnums& err) {
                e.add("error " + std::to_string(id) + " " + text(err));
            },
            direct);
        QObject::connect(
            c, &Connection::VPNConnection::crash, c,
            [&e](uint32_t id, P, const vpn::ErrorEnums& err) {
                e.add("crash " + std::to_string(id) + " " + text(err));
            },
            direct);
        VpnServerInformation info;
        info.openVpnConfig = config;
        info.credentialsPath = credentials;
        if (!managementPassword_.isEmpty()) conn_->setCredentials_test("demo", managementPassword_);
        conn_->startConnect(info);
    }

    ManagementPeer* peer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peer_.get();
    }

    // Starts an attempt and waits until the peer has the management password.
    void startAndAnswerPassword(const QString& config = "client\nremote 203.0.113.5\n",
                                const QString& credentials = {}) {
        start(config, credentials);
        ASSERT_TRUE(spinUntil([&] { return peer() && !peer()->lines().empty(); })) << helper_.events.joined();
    }

    // A fresh attempt of one table row, brought as far as "state on".
    void startRow(const QString& config, const QString& credentials = {}) {
        helper_.events.clear();
        ASSERT_NO_FATAL_FAILURE(startAndAnswerPassword(config, credentials));
        ASSERT_NO_FATAL_FAILURE(handshake());
    }

    bool waitEvent(const std::string& prefix) {
        return spinUntil([&] { return helper_.events.has(prefix); });
    }
    bool waitCommand(const std::string& line) {
        return spinUntil([&] { return peer()->has(line); });
    }
    bool threadEnds() {
        return spinUntil([&] { return conn_->isFinished(); });
    }

    // Brings the dialogue as far as "state on" confirmed.
    void handshake() {
        peer()->sendLine(">HOLD:Waiting for hold release:0");
        ASSERT_TRUE(waitCommand("hold release"));
        peer()->sendLine("SUCCESS: real-time state notification set to ON");
    }

    ScriptedHelper helper_;
    std::unique_ptr<OpenVPNConnection> conn_;
    std::mutex mutex_;
    std::unique_ptr<ManagementPeer> peer_;
    SC::CmdStartOpenVPN request_;
    QString passwordFile_;
    unsigned fileMode_ = 0;
    QString fileText_;
    bool daemonStarts_ = true;
    std::string refusal_;    // the daemon's reason when it refuses the start
    std::string endReason_;  // the daemon's word why openvpn ended
    bool openvpnListens_ = true;
    bool openvpnRuns_ = true;
    std::atomic<bool> killOnGuiThread_{false};
    bool silentPeer_ = false;
    QString managementPassword_;  // answered when openvpn asks over its management interface
};

TEST_F(OpenVpnDialogueTest, ConnectsThroughTheWholeDialogueAndStopsWithSigtermAndTheKillTimer) {
    startAndAnswerPassword();
    // The start: the management options with this attempt's password file.
    EXPECT_TRUE(QRegularExpression("^--management 127\\.0\\.0\\.1 \\d+ \\S+/kestrava-mgmt-[0-9a-f]+ "
                                   "--management-query-passwords --management-hold --verb 3 --connect-retry-max 1$")
                    .match(QString::fromStdString(request_.extraArgs))
                    .hasMatch())
        << request_.extraArgs;
    // The profile has no <ca> block: the DNS script's lines go at its start.
    EXPECT_EQ(request_.configText, "script-security 2\nup %1\ndown %2\nclient\nremote 203.0.113.5\n");
    EXPECT_EQ(request_.executableName, "openvpn");
    EXPECT_FALSE(request_.isTcp);
    // The password: random, owner-only, sent first, its file gone once openvpn answered.
    EXPECT_EQ(fileMode_, 0600u);
    EXPECT_EQ(fileText_.size(), 33);
    EXPECT_EQ(peer()->lines().front() + "\n", fileText_.toStdString());
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(passwordFile_); }));

    peer()->sendLine(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info");
    peer()->sendLine(">HOLD:Waiting for hold release:0");
    ASSERT_TRUE(waitCommand("hold release"));
    peer()->sendLine("SUCCESS: real-time state notification set to ON");
    peer()->sendLine("1700000000,CONNECTING,,,,,,");
    peer()->sendLine("END");
    ASSERT_TRUE(waitCommand("log on"));
    peer()->sendLine("SUCCESS: real-time log notification set to ON");
    ASSERT_TRUE(waitCommand("bytecount 1"));
    peer()->sendLine("SUCCESS: bytecount interval changed");
    peer()->sendLine(
        ">LOG:1700000001,,PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,"
        "ifconfig 10.8.0.6 255.255.255.0,dhcp-option DNS 10.8.0.1'");
    peer()->sendLine(">LOG:1700000001,I,Opened utun device utun4");
    peer()->sendLine(">BYTECOUNT:1000,2000");
    peer()->sendLine(">STATE:1700000002,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,");
    ASSERT_TRUE(waitEvent("connected 7"));
    EXPECT_EQ(conn_->getCurrentState(), ConnectionState::Connected);

    QElapsedTimer sinceStop;
    sinceStop.start();
    conn_->startDisconnect();
    ASSERT_TRUE(waitCommand("signal SIGTERM"));
    ASSERT_TRUE(waitEvent("disconnected"));
    // openvpn does not end here: its end is looked for until the kill timer's
    // kill, which the connection's thread sends, never the GUI thread.
    EXPECT_GE(sinceStop.elapsed(), 900);
    std::vector<std::string> events = helper_.events.all();
    const auto looks = std::remove(events.begin(), events.end(), "GET_CMD_STATUS 7");
    EXPECT_GT(events.end() - looks, 0);
    events.erase(looks, events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{"connecting", "START_OPENVPN", "connected 7", "TASK_KILL 7", "disconnected"}));
    EXPECT_FALSE(killOnGuiThread_.load());
    ASSERT_TRUE(threadEnds());
    EXPECT_FALSE(conn_->isKillTimerActive());
    // The hold released once: a second release would reach openvpn's next hold.
    EXPECT_EQ(peer()->commands(),
              (std::vector<std::string>{"state on all", "log on", "hold release", "bytecount 1", "signal SIGTERM"}));
    const auto& info = conn_->adapterInfo();
    EXPECT_EQ(info.adapterName.toStdString(), "utun4");
    EXPECT_EQ(info.gateway.toStdString(), "10.8.0.1");
    EXPECT_EQ(info.adapterIp.toStdString(), "10.8.0.6");
    EXPECT_EQ(info.dnsServers, QStringList{"10.8.0.1"});
    EXPECT_EQ(info.remoteIp.toStdString(), "203.0.113.5");
    EXPECT_EQ(conn_->bytesIn(), 1000u);
    EXPECT_EQ(conn_->bytesOut(), 2000u);
    // Neither the profile nor the management password reaches the log, and a
    // good connect and stop log no error.
    const std::string password = fileText_.trimmed().toStdString();
    ASSERT_FALSE(lines().empty());
    for (const auto& line : lines()) {
        EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("remote 203.0.113.5"), std::string::npos) << line.text;
        EXPECT_LT(line.level, 4) << line.text;  // spdlog's err and above
    }
}

struct Rule {
    const char* name;
    bool stateOn;
    const char* line;
    std::vector<std::string> commands;  // sent for the line
    const char* event;                  // signal it gives, or nullptr
    bool goesOn;
};

TEST_F(OpenVpnDialogueTest, LineRules) {
    const std::vector<Rule> rules = {
        {"END without state-on", false, "END", {}, nullptr, true},
        {"END with state-on", true, "END", {}, nullptr, true},
        {"end in small letters", true, "end", {}, nullptr, true},
        {"completed with errors",
         true,
         ">LOG:1,I,Initialization Sequence Completed With Errors",
         {},
         "error 7 14/OpenVPNError/INITIALIZATION_SEQUENCE_COMPLETED_WITH_ERRORS",
         false},
        {"completed", true, ">LOG:1,I,Initialization Sequence Completed", {}, nullptr, true},
        {"TIMEOUT in capitals", true, ">LOG:1,W,TIMEOUT waiting", {}, nullptr, true},
        {"connection reset in small letters",
         true,
         ">LOG:1,W,connection reset by peer",
         {},
         "error 7 23/OpenVPNError/TIMEOUT",
         false},
        {"another UDP line", true, ">LOG:1,I,UDPv4 link local: (not bound)", {}, nullptr, true},
        {"UDP without buffers",
         true,
         ">LOG:1,W,UDP: No buffer space available (code=55)",
         {},
         "error 7 15/OpenVPNError/UDP_NO_BUFFER_SPACE",
         false},
        // The profile sends no user name or password: the server refused it, not them.
        {"password refused",
         true,
         ">PASSWORD:Verification Failed: 'Auth'",
         {"signal SIGTERM"},
         "error 7 36/OpenVPNError/SERVER_REFUSED",
         false},
        {"AUTH_FAILED",
         true,
         ">LOG:1,E,AUTH: Received control message: AUTH_FAILED",
         {"signal SIGTERM"},
         "error 7 36/OpenVPNError/SERVER_REFUSED",
         false},
        // A dynamic challenge: the server asks for a one-time code after the password.
        {"a dynamic challenge",
         true,
         ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,E:c3RhdGU=:dXNlcg==:Enter your code']",
         {"signal SIGTERM"},
         "error 7 33/OpenVPNError/STATIC_CHALLENGE",
         false},
        {"a dynamic challenge in the log",
         true,
         ">LOG:1,E,AUTH: Received control message: AUTH_FAILED,CRV1:R,E:c3RhdGU=:dXNlcg==:Enter your code",
         {"signal SIGTERM"},
         "error 7 33/OpenVPNError/STATIC_CHALLENGE",
         false},
        {"a passphrase asked for",
         true,
         ">PASSWORD:Need 'Private Key' password",
         {"signal SIGTERM"},
         "error 7 30/OpenVPNError/PRIVATE_KEY_PASSPHRASE",
         false},
        {"a fatal error",
         true,
         ">FATAL:Cannot load inline private key file",
         {},
         "error 7 31/OpenVPNError/OPENVPN_ENDED \"Cannot load inline private key file\"",
         false},
        {"TLS failure",
         true,
         ">LOG:1,E,TLS Error: TLS handshake failed",
         {},
         "error 7 26/OpenVPNError/TLS_HANDSHAKE_FAILED",
         false},
        {"connected, seven fields",
         true,
         ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,",
         {},
         "connected 7",
         true},
        {"connected with an error",
         true,
         ">STATE:1,CONNECTED,ERROR,,,,,",
         {},
         "error 7 13/OpenVPNError/CONNECTED_ERROR",
         false},
        {"reconnecting", true, ">STATE:1,RECONNECTING,SIGUSR1,,,,,", {}, "reconnecting", true},
        {"handshake failed before connecting",
         true,
         ">STATE:1,RECONNECTING,tls-error,,,,,",
         {"signal SIGTERM"},
         "error 7 26/OpenVPNError/TLS_HANDSHAKE_FAILED",
         false},
        {"Auth asked without credentials",
         true,
         ">PASSWORD:Need 'Auth' username/password",
         {"signal SIGTERM"},
         "error 7 29/OpenVPNError/CREDENTIALS_NOT_GIVEN",
         false},
        {"no TUN/TAP",
         true,
         ">FATAL:There are no TAP-Windows, Wintun or ovpn-dco adapters on this system.",
         {"signal SIGTERM"},
         "error 7 5/OpenVPNError/NO_INSTALLED_TUN_TAP",
         false},
    };
    for (const Rule& r : rules) {
        SCOPED_TRACE(r.name);
        helper_.events.clear();
        startAndAnswerPassword();
        peer()->sendLine(">HOLD:Waiting for hold release:0");
        ASSERT_TRUE(waitCommand("hold release"));
        if (r.stateOn) peer()->sendLine("SUCCESS: real-time state notification set to ON");
        peer()->sendLine(r.line);
        const size_t before = 3;
        if (r.goesOn) {
            // The dialogue reads on: a further hold notice is answered.
            peer()->sendLine(">HOLD:Waiting for hold release:0");
            ASSERT_TRUE(spinUntil([&] { return peer()->commands().size() >= before + r.commands.size() + 2; }));
            auto sent = peer()->commands();
            sent.erase(sent.begin(), sent.begin() + before);
            std::vector<std::string> expected = r.commands;
            expected.insert(expected.end(), {"state on all", "hold release"});
            EXPECT_EQ(sent, expected);
        } else {
            ASSERT_TRUE(threadEnds());
            ASSERT_TRUE(spinUntil([&] { return peer()->commands().size() >= before + r.commands.size(); }));
            auto sent = peer()->commands();
            sent.erase(sent.begin(), sent.begin() + before);
            EXPECT_EQ(sent, r.commands);
            EXPECT_EQ(helper_.events.has("CLEAR_CMDS 7"), !r.commands.empty());
        }
        if (r.event) {
            EXPECT_TRUE(waitEvent(r.event)) << helper_.events.joined();
        } else {
            EXPECT_EQ(helper_.events.all(), (std::vector<std::string>{"connecting", "START_OPENVPN"}));
        }
        TearDown();
    }
}

// A profile's auth-token goes first in place of the password (a blank one
// when it names only the token's user): a server that refuses it has openvpn
// forget it and start again (openvpn 2.6's lines), and
// the attempt goes on with the password; a refusal after that, or one that is
// not the token's, ends it with the user name or password refused.
TEST_F(OpenVpnDialogueTest, ARefusedAuthTokenIsFollowedByThePassword) {
    const std::vector<std::string> refused = {
        ">LOG:1,,AUTH: Received control message: AUTH_FAILED", ">PASSWORD:Verification Failed: 'Auth'",
        ">LOG:1,I,SIGUSR1[soft,auth-failure (auth-token)] received, process restarting"};
    const struct {
        const char* name;
        QString config;
        std::string state;  // openvpn's state after the refusal
        bool goesOn;
    } cases[] = {
        {"the token refused", "client\nauth-user-pass\nauth-token-user dXNlcg==\nauth-token k7PqW2\n",
         ">STATE:1,RECONNECTING,auth-failure (auth-token),,,,,", true},
        {"a user name for a token alone", "client\nauth-user-pass\nauth-token-user dXNlcg==\n",
         ">STATE:1,RECONNECTING,auth-failure (auth-token),,,,,", true},
        {"no token", "client\nauth-user-pass\nauth-retry interact\n", "", false},
        {"the password refused", "client\nauth-user-pass\nauth-token k7PqW2\n",
         ">STATE:1,RECONNECTING,auth-failure,,,,,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startRow(c.config));
        for (const std::string& line : refused) peer()->sendLine(line);
        if (!c.state.empty()) peer()->sendLine(c.state);
        if (!c.goesOn) {
            EXPECT_TRUE(waitEvent("error 7 4/OpenVPNError/AUTH_ERROR")) << helper_.events.joined();
            EXPECT_TRUE(waitCommand("signal SIGTERM"));
            ASSERT_TRUE(threadEnds());
            TearDown();
            continue;
        }
        // openvpn holds again and goes on with the password, in the same attempt.
        peer()->sendLine(">HOLD:Waiting for hold release:1");
        ASSERT_TRUE(spinUntil([&] { return peer()->commands().size() >= 5; }));
        peer()->sendLine("SUCCESS: real-time state notification set to ON");
        peer()->sendLine(">STATE:2,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,,");
        EXPECT_TRUE(waitEvent("connected 7")) << helper_.events.joined();
        auto sent = peer()->commands();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.begin() + 5),
                  (std::vector<std::string>{"state on all", "hold release"}));
        EXPECT_FALSE(helper_.events.has("reconnecting")) << helper_.events.joined();
        EXPECT_FALSE(helper_.events.has("error")) << helper_.events.joined();
        EXPECT_FALSE(peer()->has("signal SIGTERM"));
        TearDown();
    }
}

TEST_F(OpenVpnDialogueTest, AuthRepliesGoQuotedAndAValueThatCannotGoWholeEndsTheAttempt) {
    start();
    conn_.reset();  // the credentials are set before the attempt starts
    conn_ = std::make_unique<OpenVPNConnection>(P::OpenVpnUdp, &helper_);
    conn_->setCredentials_test("al\"ice", "p\\w");
    VpnServerInformation info;
    info.openVpnConfig = "client\n";
    peer_.reset();
    conn_->startConnect(info);
    ASSERT_TRUE(spinUntil([&] { return peer() && !peer()->lines().empty(); }));
    peer()->sendLine(">PASSWORD:Need 'Auth' username/password");
    ASSERT_TRUE(waitCommand("username \"Auth\" \"al\\\"ice\""));
    peer()->sendLine(">PASSWORD:'Auth' username entered, but not yet verified");
    ASSERT_TRUE(waitCommand("password \"Auth\" \"p\\\\w\""));

    conn_.reset();
    peer_.reset();
    helper_.events.clear();
    conn_ = std::make_unique<OpenVPNConnection>(P::OpenVpnUdp, &helper_);
    QObject::connect(
        conn_.get(), &Connection::VPNConnection::error, conn_.get(),
        [this](uint32_t, P, const vpn::ErrorEnums& e) { helper_.events.add("error " + text(e)); },
        Qt::DirectConnection);
    conn_->setCredentials_test("alice", "pw\nsignal SIGTERM");
    conn_->startConnect(info);
    ASSERT_TRUE(spinUntil([&] { return peer() && !peer()->lines().empty(); }));
    peer()->sendLine(">PASSWORD:Need 'Auth' username/password");
    ASSERT_TRUE(waitCommand("username \"Auth\" \"alice\""));
    peer()->sendLine(">PASSWORD:'Auth' username entered, but not yet verified");
    ASSERT_TRUE(waitEvent("error 4/OpenVPNError/AUTH_ERROR"));
    ASSERT_TRUE(threadEnds());
    ASSERT_TRUE(waitCommand("signal SIGTERM"));
    EXPECT_EQ(peer()->commands(), (std::vector<std::string>{"username \"Auth\" \"alice\"", "signal SIGTERM"}));
}

// Whatever the client hands openvpn (the request's credentials file, the
// profile's own credentials, passphrase file and token, a management answer)
// shows neither in the error nor in any log line, whoever quotes it: the
// server's refusal, openvpn's reason for a push it refuses, its fatal end. A
// short password is masked only where it stands as a word.
TEST_F(OpenVpnDialogueTest, NoErrorOrLogLineShowsWhatTheClientSent) {
    using Lines = std::vector<std::string>;
    const auto written = [](const QString& name, const QByteArray& text) {
        const QString path = QDir::currentPath() + "/engine-tmp/" + name;
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? path : QString();
    };
    const QString credentials = written("quoted-credentials", "demo\nsecret123\n");
    const QString shortOne = written("quoted-short", "demo\nab\n");
    const QString askpass = written("quoted-askpass", "k3y-phrase\n");
    ASSERT_FALSE(credentials.isEmpty() || shortOne.isEmpty() || askpass.isEmpty());
    const std::string reached = ">LOG:1,I,UDPv4 link remote: [AF_INET]192.0.2.7:1194";
    const auto refusal = [&](const std::string& words) {
        return Lines{reached, ">LOG:1,,AUTH: Received control message: AUTH_FAILED," + words,
                     ">PASSWORD:Verification Failed: 'Auth' ['" + words + "']"};
    };
    const std::string refused = "error 7 36/OpenVPNError/SERVER_REFUSED \"refused\t192.0.2.7:1194\tUDP\t";
    const QString remote = "remote 192.0.2.7 1194\n";
    const struct {
        const char* name;
        QString profile;
        QString credentials;  // the request's credentials file
        QString management;   // the password answered over the management interface
        std::string secret;
        Lines script;
        std::string end;
    } cases[] = {
        {"the request's credentials file", "client\n" + remote, credentials, "", "secret123",
         refusal("wrong password secret123 for demo"), refused + "wrong password *** for demo\""},
        {"the profile's credentials block", "client\n<auth-user-pass>\ndemo\nsecret123\n</auth-user-pass>\n" + remote,
         "", "", "secret123", refusal("wrong password secret123 for demo"), refused + "wrong password *** for demo\""},
        {"a management answer", "client\nauth-user-pass\n" + remote, "", "secret123", "secret123",
         Lines{">PASSWORD:Need 'Auth' username/password", ">PASSWORD:'Auth' username entered, but not yet verified",
               reached, ">LOG:1,,AUTH: Received control message: AUTH_FAILED,wrong password secret123 for demo"},
         refused + "wrong password *** for demo\""},
        {"a short password, as a word only", "client\n" + remote, shortOne, "", " ab ",
         refusal("wrong password ab for demo about it"), refused + "wrong password *** for demo about it\""},
        {"the profile's token in a push openvpn refuses", "client\nauth-token k7PqW2xR9vLmT4cZ\n" + remote, "", "",
         "k7PqW2xR9vLmT4cZ",
         Lines{reached, ">LOG:1,,TLS: Initial packet from [AF_INET]192.0.2.7:1194, sid=1",
               ">LOG:1,N,OPTIONS ERROR: failed to import push option k7PqW2xR9vLmT4cZ",
               ">STATE:1,RECONNECTING,process-push-msg-failed,,,,,"},
         "error 7 35/OpenVPNError/PUSHED_OPTIONS_REFUSED \"pushed\t192.0.2.7:1194\tUDP\tOPTIONS ERROR: failed to "
         "import push option ***\""},
        {"a passphrase file in openvpn's fatal end", "client\naskpass " + askpass + "\n" + remote, "", "", "k3y-phrase",
         Lines{">FATAL:Cannot load private key: k3y-phrase"},
         "error 7 31/OpenVPNError/OPENVPN_ENDED \"Cannot load private key: ***\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        managementPassword_ = c.management;
        LogCaptureTest::SetUp();  // a row's TearDown ends the capture
        ASSERT_NO_FATAL_FAILURE(startRow(c.profile, c.credentials));
        for (const std::string& line : c.script) peer()->sendLine(line);
        EXPECT_TRUE(waitEvent(c.end)) << helper_.events.joined();
        ASSERT_TRUE(threadEnds());
        EXPECT_EQ(helper_.events.joined().find(c.secret), std::string::npos) << helper_.events.joined();
        bool maskedLine = false;
        for (const log_capture::Line& line : lines()) {
            EXPECT_EQ(line.text.find(c.secret), std::string::npos) << line.level << " " << line.text;
            maskedLine = maskedLine || (line.text.find("serverReply not empty: ") != std::string::npos &&
                                        line.text.find("***") != std::string::npos);
        }
        EXPECT_TRUE(maskedLine) << "openvpn's line is logged, the secret masked";
        TearDown();
    }
    managementPassword_.clear();
}

TEST_F(OpenVpnDialogueTest, StartFailures) {
    // An empty profile: nothing reaches the daemon.
    start("");
    ASSERT_TRUE(waitEvent("error"));
    ASSERT_TRUE(threadEnds());
    EXPECT_EQ(helper_.events.all(),
              (std::vector<std::string>{"connecting", "error 0 11/OpenVPNError/CONFIG_EMPTY_OPENVPN_ERROR"}));
    TearDown();

    // The daemon does not start openvpn: without a word why, and with its
    // reason, which the error carries. The password file goes with the attempt.
    daemonStarts_ = false;
    const std::pair<std::string, std::string> refusals[] = {
        {"", "error 0 10/OpenVPNError/EXE_VERIFY_OPENVPN_ERROR"},
        {"another user's connection is active",
         "error 0 28/OpenVPNError/HELPER_REFUSED_START \"another user's connection is active\""},
    };
    for (const auto& [reason, error] : refusals) {
        SCOPED_TRACE(reason);
        helper_.events.clear();
        refusal_ = reason;
        start();
        ASSERT_TRUE(waitEvent("error"));
        EXPECT_EQ(helper_.events.all(), (std::vector<std::string>{"connecting", "START_OPENVPN", error}));
        EXPECT_EQ(fileMode_, 0600u);
        EXPECT_FALSE(QFile::exists(passwordFile_));
        TearDown();
    }

    // openvpn ended before it opened its management port, without a word and
    // with the reason the daemon found in its output.
    daemonStarts_ = true;
    openvpnListens_ = false;
    openvpnRuns_ = false;
    const std::pair<std::string, std::string> ends[] = {
        {"", "error 7 7/OpenVPNError/NO_OPENVPN_SOCKET"},
        {"Options error: --remote-cert-tls must be 'client' or 'server'",
         "error 7 31/OpenVPNError/OPENVPN_ENDED \"Options error: --remote-cert-tls must be 'client' or 'server'\""},
    };
    for (const auto& [reason, error] : ends) {
        SCOPED_TRACE(reason);
        helper_.events.clear();
        endReason_ = reason;
        start();
        ASSERT_TRUE(waitEvent("error"));
        EXPECT_EQ(helper_.events.all(),
                  (std::vector<std::string>{"connecting", "START_OPENVPN", "GET_CMD_STATUS 7", error}));
        TearDown();
    }

    // openvpn talks but never connects, or says nothing at all: the time limit ends it.
    openvpnListens_ = true;
    openvpnRuns_ = true;
    qputenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS", "300");
    helper_.events.clear();
    startAndAnswerPassword();
    ASSERT_TRUE(spinUntil([&] {
        peer()->sendLine(">BYTECOUNT:1,1");
        spin(50);
        return helper_.events.has("error");
    }));
    ASSERT_TRUE(threadEnds());
    EXPECT_EQ(helper_.events.all(), (std::vector<std::string>{"connecting", "START_OPENVPN", "CLEAR_CMDS 7",
                                                              "error 7 7/OpenVPNError/NO_OPENVPN_SOCKET"}));
    TearDown();
    helper_.events.clear();
    startAndAnswerPassword();
    ASSERT_TRUE(waitEvent("error"));
    ASSERT_TRUE(threadEnds());
    qunsetenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS");
    EXPECT_EQ(helper_.events.all(), (std::vector<std::string>{"connecting", "START_OPENVPN", "CLEAR_CMDS 7",
                                                              "error 7 7/OpenVPNError/NO_OPENVPN_SOCKET"}));
}

// Profiles openvpn here cannot connect end the attempt before the daemon is
// asked: one made for a TAP device (openvpn here connects through TUN devices
// only; the device is the one openvpn would open, case and all), and one that
// asks for a one-time code with the user name and password (a static
// challenge as openvpn 2.6 takes it, with "auth-user-pass" from the profile
// or from the request's credentials, which the daemon adds).
TEST_F(OpenVpnDialogueTest, ProfilesItCannotConnectEndBeforeTheDaemonIsAsked) {
    daemonStarts_ = false;
    refusal_ = "refused";
    const QString credentials = QDir::currentPath() + "/engine-tmp/challenge-credentials";
    {
        QFile file(credentials);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("alice\ns3cret\n") > 0);
    }
    const std::string tap = "error 0 32/OpenVPNError/TAP_PROFILE";
    const std::string code = "error 0 33/OpenVPNError/STATIC_CHALLENGE";
    const std::string asked = "error 0 28/OpenVPNError/HELPER_REFUSED_START \"refused\"";
    struct Case {
        QString profile;
        QString credentials;  // the request's credentials file, if any
        std::string error;
    };
    const Case cases[] = {
        {"client\ndev tap\nremote 203.0.113.5\n", "", tap},
        {"client\ndev tap0\nremote 203.0.113.5\n", "", tap},
        {"client\ndev tun\ndev-type tap\nremote 203.0.113.5\n", "", tap},
        {"client\ndev tun\n<connection>\nremote 203.0.113.5\ndev-type tap\n</connection>\n", "", tap},
        {"client\ndev tap\ndev-type tun\nremote 203.0.113.5\n", "", asked},
        {"client\ndev TAP0\nremote 203.0.113.5\n", "", asked},
        {"client\nremote 203.0.113.5\nauth-user-pass\nstatic-challenge \"Enter OTP\" 1\n", credentials, code},
        {"client\nremote 203.0.113.5\nstatic-challenge \"Enter OTP\" 0\nauth-user-pass\n", "", code},
        {"client\nremote 203.0.113.5\nstatic-challenge \"\" 1\n", credentials, code},
        {"client\nremote 203.0.113.5\nsetenv opt static-challenge OTP 1\n<auth-user-pass>\na\nb\n</auth-user-pass>\n",
         "", code},
        // openvpn never asks for the code: no user name and password, or a line it refuses.
        {"client\nremote 203.0.113.5\nstatic-challenge \"Enter OTP\" 1\n", "", asked},
        {"client\nremote 203.0.113.5\nauth-user-pass\nstatic-challenge \"Enter OTP\" 1 concat\n", "", asked},
        {"client\nremote 203.0.113.5\nauth-user-pass\nstatic-challenge \"Enter OTP\"\n", credentials, asked},
        {"client\nauth-user-pass\n<connection>\nremote 203.0.113.5\nstatic-challenge OTP 1\n</connection>\n", "",
         asked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        helper_.events.clear();
        start(c.profile, c.credentials);
        ASSERT_TRUE(waitEvent("error"));
        ASSERT_TRUE(threadEnds());
        std::vector<std::string> expected{"connecting", "START_OPENVPN", c.error};
        if (c.error != asked) expected.erase(expected.begin() + 1);  // the daemon never heard of it
        EXPECT_EQ(helper_.events.all(), expected);
        TearDown();
    }
}

// openvpn 2.6, held to one pass, goes through the profile's entries and each
// address of a name (it looks up each name entry, not its further addresses)
// whatever ends a try, and ends after the last; a profile's own
// connect-retry-max gets that many passes, the error naming each server once
// with what came of it last; with remote-random, in the order openvpn
// shuffled them into, each try's lines name the entry. Each try as openvpn
// writes it.
TEST_F(OpenVpnDialogueTest, OnePassOverTheEntriesWhateverEndsEachTry) {
    using Lines = std::vector<std::string>;
    // Without a restart pause: the pause has a test of its own.
    const std::string held = ">HOLD:Waiting for hold release:0";
    const std::string stateOn = "SUCCESS: real-time state notification set to ON";
    const std::string resolve = ">STATE:1,RESOLVE,,,,,,";
    const std::string gaveUp = ">FATAL:All connections have been connect-retry-max (1) times unsuccessful, exiting";
    const std::string compression =
        "OPTIONS ERROR: server pushed compression settings that are not allowed and will result in a non-working "
        "connection. See also allow-compression in the manual.";
    const auto refused = [&](const std::string& address) {
        const std::string at = "[AF_INET]" + address + ":1195";
        return Lines{">LOG:1,I,TCP/UDP: Preserving recently used remote address: " + at,
                     ">LOG:1,I,Attempting to establish TCP connection with " + at,
                     ">LOG:1,N,TCP: connect to " + at + " failed: Connection refused",
                     ">STATE:1,RECONNECTING,connection-failed,,,,,", held, stateOn};
    };
    const auto silent = [&](const std::string& address) {
        const std::string at = "[AF_INET]" + address + ":1196";
        return Lines{">LOG:1,I,TCP/UDP: Preserving recently used remote address: " + at,
                     ">LOG:1,I,UDPv4 link remote: " + at, ">STATE:1,WAIT,,,,,,",
                     ">LOG:1,I,TLS Error: TLS key negotiation failed to occur within 60 seconds",
                     ">LOG:1,I,TLS Error: TLS handshake failed", ">STATE:1,RECONNECTING,tls-error,,,,,", held, stateOn};
    };
    const auto otherCa = [&](const std::string& address) {
        const std::string at = "[AF_INET]" + address + ":1196";
        return Lines{">LOG:1,I,UDPv4 link remote: " + at, ">LOG:1,,TLS: Initial packet from " + at + ", sid=1",
                     ">LOG:1,N,VERIFY ERROR: depth=0, error=unable to get local issuer certificate: CN=other",
                     ">LOG:1,N,TLS Error: TLS handshake failed", ">STATE:1,RECONNECTING,tls-error,,,,,", held, stateOn};
    };
    const Lines noRoute = {">LOG:1,I,UDPv6 link remote: [AF_INET6]2001:db8::5:1194",
                           ">LOG:1,N,write UDPv6 []: Network is unreachable (fd=5,code=101)",
                           ">LOG:1,I,Network unreachable, restarting",
                           ">STATE:1,RECONNECTING,network-unreachable,,,,,",
                           held,
                           stateOn};
    // The server pushes compression the profile does not allow (openvpn 2.6's lines).
    const auto pushesCompression = [&](const std::string& address) {
        const std::string at = "[AF_INET]" + address + ":1194";
        return Lines{">LOG:1,I,UDPv4 link remote: " + at,
                     ">LOG:1,,TLS: Initial packet from " + at + ", sid=1",
                     ">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,comp-lzo yes,route-gateway 10.8.0.1'",
                     ">LOG:1,N,Compression is not allowed since allow-compression is set to 'stub-only'",
                     ">LOG:1,N," + compression,
                     ">LOG:1,N,ERROR: Failed to apply push options",
                     ">LOG:1,N,Failed to open tun/tap interface",
                     ">STATE:1,RECONNECTING,process-push-msg-failed,,,,,",
                     held,
                     stateOn};
    };
    // openvpn looks a name up twice before it gives up on it.
    const std::string noName = ">LOG:1,N,RESOLVE: Cannot resolve host address: x.invalid:1194 (Name or service not known)";
    const Lines unresolved = {resolve, noName, resolve, noName,
                              ">STATE:1,RECONNECTING,Could not determine IPv4/IPv6 protocol,,,,,", held, stateOn};
    // The server refuses with a reason holding a TAB: openvpn drops the
    // message and waits for settings in vain (openvpn 2.6's lines).
    const auto garbled = [&](const std::string& address, bool warned) {
        const std::string at = "[AF_INET]" + address + ":1194";
        Lines l = {">LOG:1,I,UDPv4 link remote: " + at, ">LOG:1,,TLS: Initial packet from " + at + ", sid=1"};
        if (warned)
            l.push_back(">LOG:1,W,WARNING: Received control with invalid characters: 41555448 5f464149 4c45442c");
        l.insert(l.end(), {">LOG:1,,No reply from server to push requests in 61s",
                           ">STATE:1,RECONNECTING,no-push-reply,,,,,", held, stateOn});
        return l;
    };
    const auto connects = [](const std::string& address) {
        return Lines{">LOG:1,I,Attempting to establish TCP connection with [AF_INET]" + address + ":1195",
                     ">STATE:2,CONNECTED,SUCCESS,10.8.0.2," + address + ",1195,,"};
    };
    const auto join = [](std::initializer_list<Lines> parts) {
        Lines out;
        for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::string noServer = "error 7 34/OpenVPNError/NO_SERVER_ANSWERED ";
    const Lines onePass = join({refused("192.0.2.5"), otherCa("192.0.2.6")});
    const struct {
        const char* name;
        QString config;
        Lines script;
        std::string end;    // the attempt's last event
        bool sigterm;       // the client stops openvpn (else openvpn ended by itself)
        bool gone = false;  // openvpn ends after the script, its last lines lost
    } cases[] = {
        {"each address of a name, then an address entry",
         "client\nremote multi.test 1195 tcp\nremote 192.0.2.9 1195 tcp\n",
         join({{resolve}, refused("192.0.2.2"), refused("192.0.2.3"), refused("192.0.2.9"), {gaveUp}}),
         noServer + "\"refused\tmulti.test:1195\tTCP\nrefused\t192.0.2.9:1195\tTCP\"", true},
        {"whatever ends a try, the next entry is tried",
         "client\nproto udp\nremote 192.0.2.4 1196\nremote 192.0.2.6 1196\nremote 2001:db8::5 1194 udp6\n"
         "remote x.invalid\nremote 192.0.2.3 1195 tcp\n",
         join({silent("192.0.2.4"), otherCa("192.0.2.6"), noRoute, unresolved, connects("192.0.2.3")}), "connected 7",
         false},
        {"the same dead entry twice", "client\nremote 192.0.2.4 1196\nremote 192.0.2.4 1196\n",
         join({silent("192.0.2.4"), silent("192.0.2.4"), {gaveUp}}), noServer + "\"silent\t192.0.2.4:1196\tUDP\"",
         true},
        {"every outcome named", "client\nremote 192.0.2.6 1196\nremote 2001:db8::5 1194 udp6\nremote x.invalid\n",
         join({otherCa("192.0.2.6"), noRoute, unresolved, {gaveUp}}),
         noServer +
             "\"tls\t192.0.2.6:1196\tUDP\nunreachable\t[2001:db8::5]:1194\tUDP\nunresolved\tx.invalid:1194\tUDP\"",
         true},
        {"the profile's own connect-retry-max: three passes",
         "client\nconnect-retry-max 3\nremote 192.0.2.5 1195 tcp\nremote 192.0.2.6 1196\n",
         join({onePass,
               onePass,
               refused("192.0.2.5"),
               silent("192.0.2.6"),
               {">FATAL:All connections have been connect-retry-max (3) times unsuccessful, exiting"}}),
         noServer + "\"refused\t192.0.2.5:1195\tTCP\nsilent\t192.0.2.6:1196\tUDP\"", true},
        {"a server that comes up in the second pass",
         "client\nconnect-retry-max 3\nremote 192.0.2.5 1195 tcp\nremote 192.0.2.3 1195 tcp\n",
         join({refused("192.0.2.5"), refused("192.0.2.3"), refused("192.0.2.5"), connects("192.0.2.3")}), "connected 7",
         false},
        {"remote-random: each outcome beside the address tried",
         "client\nremote-random\nremote 192.0.2.6 1196\nremote 192.0.2.5 1195 tcp\nremote x.invalid\n",
         join({refused("192.0.2.5"), unresolved, otherCa("192.0.2.6"), {gaveUp}}),
         noServer + "\"tls\t192.0.2.6:1196\tUDP\nrefused\t192.0.2.5:1195\tTCP\nunresolved\tx.invalid:1194\tUDP\"",
         true},
        {"remote-random: two names, the later one first",
         "client\nremote-random\nremote x.invalid\nremote multi.test 1195 tcp\n",
         join({{resolve}, refused("192.0.2.2"), refused("192.0.2.3"), unresolved, {gaveUp}}),
         noServer + "\"unresolved\tx.invalid:1194\tUDP\nrefused\tmulti.test:1195\tTCP\"", true},
        // A lone server keeps its own error, and is named.
        {"a lone server's TLS handshake", "client\nremote 192.0.2.6 1196\n", join({otherCa("192.0.2.6"), {gaveUp}}),
         "error 7 26/OpenVPNError/TLS_HANDSHAKE_FAILED \"tls\t192.0.2.6:1196\tUDP\"", true},
        // openvpn ends before its last lines reach the connection; the daemon's reason says the pass ended.
        {"a lone server's TLS handshake, openvpn gone first", "client\nremote 192.0.2.6 1196\n", otherCa("192.0.2.6"),
         "error 7 26/OpenVPNError/TLS_HANDSHAKE_FAILED \"tls\t192.0.2.6:1196\tUDP\"", false, true},
        {"a lone IPv6 entry without a route", "client\nremote 2001:db8::5 1194 udp6\n", join({noRoute, {gaveUp}}),
         "error 7 0/OpenVPNError/NETWORK_UNREACHABLE \"unreachable\t[2001:db8::5]:1194\tUDP\"", true},
        // openvpn by hand would take the same push again and again: the attempt ends at once, with openvpn's words.
        {"a lone server's push refused", "client\ncomp-lzo no\nremote 192.0.2.7 1194\n", pushesCompression("192.0.2.7"),
         "error 7 35/OpenVPNError/PUSHED_OPTIONS_REFUSED \"pushed\t192.0.2.7:1194\tUDP\t" + compression + "\"", true},
        {"a push refused in a list, then the next server",
         "client\ncomp-lzo no\nremote 192.0.2.7 1194\nremote 192.0.2.3 1195 tcp\n",
         join({pushesCompression("192.0.2.7"), connects("192.0.2.3")}), "connected 7", false},
        {"a push refused in a list, then a refusal",
         "client\ncomp-lzo no\nremote 192.0.2.7 1194\nremote 192.0.2.5 1195 tcp\n",
         join({pushesCompression("192.0.2.7"), refused("192.0.2.5"), {gaveUp}}),
         noServer + "\"pushed\t192.0.2.7:1194\tUDP\t" + compression + "\nrefused\t192.0.2.5:1195\tTCP\"", true},
        {"the last entry refused, openvpn gone before its state",
         "client\nremote 192.0.2.5 1195 tcp\nremote 192.0.2.9 1195 tcp\n",
         join({refused("192.0.2.5"),
               [&] {
                   Lines l = refused("192.0.2.9");
                   l.resize(3);  // up to its refused connect
                   return l;
               }()}),
         noServer + "\"refused\t192.0.2.5:1195\tTCP\nrefused\t192.0.2.9:1195\tTCP\"", false, true},
        {"the second address answers", "client\nremote multi.test 1195 tcp\n",
         join({{resolve}, refused("192.0.2.2"), connects("192.0.2.3")}), "connected 7", false},
        // No RECONNECTING reason falls past the walk: the server is named with what openvpn saw.
        {"a lone server's message openvpn cannot read", "client\nremote 192.0.2.7 1194\n",
         join({garbled("192.0.2.7", true), {gaveUp}}),
         "error 7 37/OpenVPNError/TRY_ENDED \"unreadable\t192.0.2.7:1194\tUDP\"", true},
        {"a lone server that sends no settings", "client\nremote 192.0.2.7 1194\n",
         join({garbled("192.0.2.7", false), {gaveUp}}),
         "error 7 37/OpenVPNError/TRY_ENDED \"nosettings\t192.0.2.7:1194\tUDP\"", true},
        {"an unreadable message, then a reason of openvpn's own",
         "client\nremote 192.0.2.7 1194\nremote 192.0.2.5 1195 tcp\n",
         join({garbled("192.0.2.7", true),
               {">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.5:1195",
                ">STATE:1,RECONNECTING,SIGHUP,,,,,", held, stateOn, gaveUp}}),
         noServer + "\"unreadable\t192.0.2.7:1194\tUDP\nended\t192.0.2.5:1195\tTCP\tSIGHUP\"", true},
        // The server refuses the token and openvpn starts again at the same address: not a dead server.
        {"a restart after a refused token", "client\nauth-user-pass\nauth-token k7PqW2\nremote 192.0.2.3 1195 tcp\n",
         join({{">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.3:1195",
                ">LOG:1,I,TLS: Initial packet from [AF_INET]192.0.2.3:1195, sid=1",
                ">PASSWORD:Verification Failed: 'Auth'", ">STATE:1,RECONNECTING,auth-failure (auth-token),,,,,", held,
                stateOn},
               connects("192.0.2.3")}),
         "connected 7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startRow(c.config));
        EXPECT_EQ(QString::fromStdString(request_.extraArgs).endsWith(" --connect-retry-max 1"),
                  !c.config.contains("connect-retry-max"))
            << request_.extraArgs;
        for (const std::string& line : c.script) peer()->sendLine(line);
        if (c.gone) {
            openvpnRuns_ = false;
            endReason_ = "All connections have been connect-retry-max (1) times unsuccessful, exiting";
            peer()->closeClient();
        }
        EXPECT_TRUE(waitEvent(c.end)) << helper_.events.joined();
        if (c.sigterm) {
            EXPECT_TRUE(waitCommand("signal SIGTERM"));
        }
        EXPECT_EQ(helper_.events.count("error"), c.end.rfind("error", 0) == 0 ? 1 : 0) << helper_.events.joined();
        // openvpn going on is not a reconnect, which would end the attempt.
        EXPECT_FALSE(helper_.events.has("reconnecting")) << helper_.events.joined();
        TearDown();
        openvpnRuns_ = true;
    }
}

// What the server or openvpn says when it refuses or cannot use the
// connection reaches the error, the server named: a pushed route openvpn
// could not add (openvpn 2.6's lines here and on a Mac; it goes on connected,
// so the attempt ends at once, also with a live server after it in the list),
// the server's own reason for a refusal (the password's error only for a bare
// refusal of credentials the profile sends), and data openvpn cannot read
// after Active.
TEST_F(OpenVpnDialogueTest, WhatTheServerOrOpenvpnSaysEndsTheAttemptWithTheServerNamed) {
    using Lines = std::vector<std::string>;
    const auto reached = [](const std::string& push) {
        return Lines{">LOG:1,I,UDPv4 link remote: [AF_INET]192.0.2.7:1194",
                     ">LOG:1,,TLS: Initial packet from [AF_INET]192.0.2.7:1194, sid=1",
                     ">LOG:1,,PUSH: Received control message: 'PUSH_REPLY," + push + ",route-gateway 10.8.0.1'"};
    };
    const auto join = [](std::initializer_list<Lines> parts) {
        Lines out;
        for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::string route = "route 10.99.0.0 255.255.255.0 10.77.0.1";
    const Lines linuxRoute = {">LOG:1,,net_route_v4_add: 10.99.0.0/24 via 10.77.0.1 dev [NULL] table 0 metric -1",
                              ">LOG:1,W,sitnl_send: rtnl: generic error (-101): Network is unreachable",
                              ">LOG:1,W,ERROR: Linux route add command failed",
                              ">LOG:1,I,Initialization Sequence Completed",
                              ">STATE:1,CONNECTED,ROUTE_ERROR,10.8.0.2,192.0.2.7,1194,,"};
    const Lines macRoute = {
        ">LOG:1,,/sbin/route add -net 10.99.0.0 10.77.0.1 255.255.255.0",
        ">LOG:1,W,ERROR: OS X route add command failed: external program exited with error status: 1",
        ">LOG:1,I,Initialization Sequence Completed", ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.7,1194,,"};
    const std::string noCipher = "Data channel cipher negotiation failed (no shared cipher)";
    const Lines cipherRefused = {">LOG:1,,AUTH: Received control message: AUTH_FAILED," + noCipher,
                                 ">PASSWORD:Verification Failed: 'Auth' ['" + noCipher + "']",
                                 ">LOG:1,I,SIGTERM[soft,auth-failure] received, process exiting"};
    const Lines bareRefusal = {">LOG:1,,AUTH: Received control message: AUTH_FAILED",
                               ">PASSWORD:Verification Failed: 'Auth'"};
    const Lines connected = {">LOG:1,I,Initialization Sequence Completed",
                             ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.7,1194,,"};
    const std::string lone = "client\nremote 192.0.2.7 1194\n";
    const std::string ownRoute = "route 10.99.0.0 255.255.255.0 10.77.0.1";
    const std::string server = "192.0.2.7:1194\tUDP";
    const struct {
        const char* name;
        std::string config;
        Lines script;
        std::string end;  // the attempt's error
        bool sigterm;     // the client stops openvpn, which would go on
    } cases[] = {
        {"a route openvpn 2.6 cannot add", lone, join({reached(route), linuxRoute}),
         "error 7 24/OpenVPNError/ROUTE \"route\t" + server + "\t10.99.0.0/24 via 10.77.0.1\"", true},
        {"the same with a live server after it", lone + "remote 192.0.2.3 1195 tcp\n",
         join({reached(route), linuxRoute}),
         "error 7 24/OpenVPNError/ROUTE \"route\t" + server + "\t10.99.0.0/24 via 10.77.0.1\"", true},
        // The profile's own route line: the profile is to be fixed, not the server.
        {"the profile's own route, pushed routes not taken",
         "client\nroute-nopull\n" + ownRoute + "\n" + lone.substr(7), join({reached(route), linuxRoute}),
         "error 7 24/OpenVPNError/ROUTE \"profile\t" + server + "\t10.99.0.0/24 via 10.77.0.1\t" + ownRoute + "\"",
         true},
        {"the profile's own route, none pushed", "client\n" + ownRoute + "\n" + lone.substr(7),
         join({reached("ping 10"), macRoute}),
         "error 7 24/OpenVPNError/ROUTE \"profile\t" + server + "\t10.99.0.0/24 via 10.77.0.1\t" + ownRoute + "\"",
         true},
        {"a route both name, the server's pushed", "client\n" + ownRoute + "\n" + lone.substr(7),
         join({reached(route), linuxRoute}),
         "error 7 24/OpenVPNError/ROUTE \"route\t" + server + "\t10.99.0.0/24 via 10.77.0.1\"", true},
        {"a route openvpn cannot add on a Mac", lone, join({reached(route), macRoute}),
         "error 7 24/OpenVPNError/ROUTE \"route\t" + server + "\t10.99.0.0/24 via 10.77.0.1\"", true},
        {"only the state says a route is missing", lone,
         join({reached(route), {">STATE:1,CONNECTED,ROUTE_ERROR,10.8.0.2,192.0.2.7,1194,,"}}),
         "error 7 24/OpenVPNError/ROUTE \"route\t" + server + "\"", true},
        {"no shared cipher, no credentials", lone, join({reached("cipher AES-256-GCM"), cipherRefused}),
         "error 7 36/OpenVPNError/SERVER_REFUSED \"refused\t" + server + "\t" + noCipher + "\"", true},
        {"no shared cipher, credentials sent", "client\nauth-user-pass\nremote 192.0.2.7 1194\n",
         join({reached("cipher AES-256-GCM"), cipherRefused}),
         "error 7 36/OpenVPNError/SERVER_REFUSED \"refused\t" + server + "\t" + noCipher + "\"", true},
        {"the server's reason only after a failed verification",
         lone,
         {">PASSWORD:Verification Failed: 'Auth' ['account expired']"},
         "error 7 36/OpenVPNError/SERVER_REFUSED \"refused\t" + server + "\taccount expired\"",
         true},
        {"a bare refusal of credentials sent", "client\nauth-user-pass\nremote 192.0.2.7 1194\n", bareRefusal,
         "error 7 4/OpenVPNError/AUTH_ERROR", true},
        {"a bare refusal without credentials", lone, bareRefusal,
         "error 7 36/OpenVPNError/SERVER_REFUSED \"refused\t" + server + "\"", true},
        {"compression that differs, after Active", lone,
         join({reached("cipher AES-256-GCM"), connected, {">LOG:1,N,Bad LZO decompression header byte: 96"}}),
         "error 7 25/OpenVPNError/PROTOCOL \"compression\t" + server + "\tBad LZO decompression header byte: 96\"",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startRow(QString::fromStdString(c.config)));
        for (const std::string& line : c.script) peer()->sendLine(line);
        EXPECT_TRUE(waitEvent(c.end)) << helper_.events.joined();
        ASSERT_TRUE(threadEnds());
        EXPECT_EQ(helper_.events.count("error"), 1) << helper_.events.joined();
        EXPECT_EQ(helper_.events.has("connected"), c.end.find("PROTOCOL") != std::string::npos)
            << helper_.events.joined();
        if (c.sigterm) {
            EXPECT_TRUE(waitCommand("signal SIGTERM"));
        }
        TearDown();
    }
}

// After Active, openvpn's restart says whose end it was: a reset is the
// server closing the connection (a crash naming it), a ping-restart the
// server gone silent (a reconnect, as before).
TEST_F(OpenVpnDialogueTest, AfterActiveARestartSaysWhoseEndItWas) {
    const std::pair<const char*, const char*> rows[] = {
        {">STATE:2,RECONNECTING,connection-reset,,,,,",
         "crash 7 38/OpenVPNError/SERVER_CLOSED \"closed\t192.0.2.7:1194\tUDP\""},
        {">LOG:2,W,Connection reset, restarting [0]",
         "crash 7 38/OpenVPNError/SERVER_CLOSED \"closed\t192.0.2.7:1194\tUDP\""},
        {">STATE:2,RECONNECTING,ping-restart,,,,,", "reconnecting"},
    };
    for (const auto& [line, event] : rows) {
        SCOPED_TRACE(line);
        ASSERT_NO_FATAL_FAILURE(startRow("client\nremote 192.0.2.7 1194\n"));
        for (const char* l : {">LOG:1,I,UDPv4 link remote: [AF_INET]192.0.2.7:1194",
                              ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.7,1194,,", line})
            peer()->sendLine(l);
        EXPECT_TRUE(waitEvent(event)) << helper_.events.joined();
        EXPECT_FALSE(helper_.events.has("error")) << helper_.events.joined();
        TearDown();
    }
}

// Each of openvpn's lines is read once, by one table, into one report and
// what it carries: "REPORT [FAILURE] [RESTART] [ERROR] [DATA]".
TEST_F(OpenVpnDialogueTest, TheReportTableReadsEachLineIntoOneReport) {
    const auto shown = [](const QString& line) {
        const OpenVPNConnection::Reading r = OpenVPNConnection::read(line);
        std::string out(enum_name::name(r.report));
        if (r.failure != OpenVPNConnection::Failure::None) out += " " + std::string(enum_name::name(r.failure));
        if (r.restart != OpenVPNConnection::Restart::None) out += " " + std::string(enum_name::name(r.restart));
        if (r.error) out += " " + std::string(enum_name::name(*r.error));
        if (!r.data.isEmpty()) out += " [" + r.data.toStdString() + "]";
        return out;
    };
    const std::pair<const char*, const char*> rows[] = {
        {">HOLD:Waiting for hold release:5", "Held [5]"},
        {">PASSWORD:Verification Failed: 'Auth' ['account expired']", "LoginRefused [account expired]"},
        {">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,E:c3RhdGU=:dXNlcg==:Enter your code']",
         "Challenged [CRV1:R,E:c3RhdGU=:dXNlcg==:Enter your code]"},
        {">LOG:1,E,AUTH: Received control message: AUTH_FAILED,no shared cipher", "LoginRefused [no shared cipher]"},
        {">LOG:1,E,AUTH: Received control message: AUTH_FAILED,CRV1:R,E:c3RhdGU=:dXNlcg==:x",
         "Challenged [CRV1:R,E:c3RhdGU=:dXNlcg==:x]"},
        {">BYTECOUNT:1200,3400", "Bytecount [1200,3400]"},
        {">STATE:1,RESOLVE,,,,,,", "Resolving"},
        {">STATE:1,WAIT,,,,,,", "State"},
        {">STATE:1,CONNECTED,SUCCESS,10.8.0.2,192.0.2.7,1194,,", "Connected"},
        {">STATE:1,CONNECTED,ROUTE_ERROR,10.8.0.2,192.0.2.7,1194,,", "RouteFailed"},
        {">STATE:1,CONNECTED,ERROR,,,,,", "ConnectedBad"},
        {">STATE:1,RECONNECTING,tls-error,,,,,", "Reconnecting TlsError [tls-error]"},
        {">STATE:1,RECONNECTING,connection-reset,,,,,", "Reconnecting ConnectionReset [connection-reset]"},
        {">STATE:1,RECONNECTING,auth-failure (auth-token),,,,,",
         "Reconnecting TokenRefused [auth-failure (auth-token)]"},
        {">STATE:1,RECONNECTING,SIGUSR1,,,,,", "Reconnecting Other [SIGUSR1]"},
        {">LOG:1,I,UDPv4 link remote: [AF_INET]192.0.2.7:1194", "Trying [192.0.2.7:1194]"},
        {">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.3:1195", "Trying [192.0.2.3:1195]"},
        {">LOG:1,N,RESOLVE: Cannot resolve host address: x.invalid:1194 (Name or service not known)",
         "NameNotFound [x.invalid:1194]"},
        {">LOG:1,N,TCP: connect to [AF_INET]192.0.2.5:1195 failed: Connection refused", "TryFailed Refused TCP_ERROR"},
        {">LOG:1,N,TCP: connect to [AF_INET]192.0.2.5:1195 failed: Network is unreachable",
         "TryFailed Unreachable TCP_ERROR"},
        {">LOG:1,W,read UDPv4 [ECONNREFUSED]: Connection refused (fd=5,code=111)", "TryFailed Refused"},
        {">LOG:1,I,TLS Error: TLS handshake failed", "TryFailed Tls TLS_HANDSHAKE_FAILED"},
        {">LOG:1,W,Connection reset, restarting [0]", "TryFailed Reset TIMEOUT"},
        {">LOG:1,N,write UDPv6 []: Network is unreachable (fd=5,code=101)", "TryFailed Unreachable"},
        {">LOG:1,I,Network unreachable, restarting", "TryFailed Unreachable NETWORK_UNREACHABLE"},
        {">LOG:1,W,UDP: No buffer space available (code=55)", "Fails UDP_NO_BUFFER_SPACE"},
        {">LOG:1,I,Initialization Sequence Completed With Errors",
         "Fails INITIALIZATION_SEQUENCE_COMPLETED_WITH_ERRORS"},
        {">LOG:1,I,Initialization Sequence Completed", "Completed"},
        {">LOG:1,,net_route_v4_add: 10.99.0.0/24 via 10.77.0.1 dev [NULL] table 0 metric -1",
         "RouteAdding [10.99.0.0/24 via 10.77.0.1]"},
        {">LOG:1,W,ERROR: Linux route add command failed", "RouteFailed"},
        {">LOG:1,N,Bad LZO decompression header byte: 96",
         "Unreadable [compression\tBad LZO decompression header byte: 96]"},
        {">LOG:1,N,OPTIONS ERROR: server pushed compression settings",
         "PushRefused [OPTIONS ERROR: server pushed compression settings]"},
        {">LOG:1,N,Options error: option 'x' cannot be used in this context", "Other"},
        {">FATAL:All connections have been connect-retry-max (1) times unsuccessful, exiting", "PassesOver"},
        {">FATAL:Cannot load inline private key file", "Fatal [Cannot load inline private key file]"},
        {">FATAL:There are no TAP-Windows, Wintun or ovpn-dco adapters on this system.", "Ends NO_INSTALLED_TUN_TAP"},
        {"Network is unreachable", "Fails NETWORK_UNREACHABLE"},
    };
    for (const auto& [line, expected] : rows) EXPECT_EQ(shown(line), expected) << line;
}

// openvpn's hold stands in for its restart pause between tries and names
// it: the first hold goes at once, a later one when the pause it names ends,
// as openvpn by hand would go on; a stop during the pause ends openvpn at once.
TEST_F(OpenVpnDialogueTest, AHoldIsReleasedWhenOpenvpnsRestartPauseEnds) {
    const std::vector<std::string> refused = {
        ">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.5:1195",
        ">LOG:1,N,TCP: connect to [AF_INET]192.0.2.5:1195 failed: Connection refused",
        ">STATE:1,RECONNECTING,connection-failed,,,,,"};
    const QString config = "client\nconnect-retry 2\nremote 192.0.2.5 1195 tcp\nremote 192.0.2.3 1195 tcp\n";
    const size_t afterHandshake = 3;  // state on all, log on, hold release
    ASSERT_NO_FATAL_FAILURE(startRow(config));
    for (const std::string& line : refused) peer()->sendLine(line);
    QElapsedTimer sinceHold;
    sinceHold.start();
    peer()->sendLine(">HOLD:Waiting for hold release:2");
    ASSERT_TRUE(waitCommand("state on all") &&
                spinUntil([&] { return peer()->commands().size() > afterHandshake + 1; }));
    EXPECT_GE(sinceHold.elapsed(), 2000);
    EXPECT_EQ(peer()->commands().back(), "hold release");
    peer()->sendLine("SUCCESS: real-time state notification set to ON");
    peer()->sendLine(">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.3:1195");
    peer()->sendLine(">STATE:2,CONNECTED,SUCCESS,10.8.0.2,192.0.2.3,1195,,");
    EXPECT_TRUE(waitEvent("connected 7")) << helper_.events.joined();
    TearDown();

    // A stop while openvpn holds for its pause: SIGTERM at once, no release.
    ASSERT_NO_FATAL_FAILURE(startRow(config));
    for (const std::string& line : refused) peer()->sendLine(line);
    peer()->sendLine(">HOLD:Waiting for hold release:300");
    ASSERT_TRUE(spinUntil([&] { return peer()->commands().size() > afterHandshake; }));
    peer()->sendLine("SUCCESS: real-time state notification set to ON");
    // A line answered after it: the confirmation has been read.
    peer()->sendLine("SUCCESS: real-time log notification set to ON");
    ASSERT_TRUE(waitCommand("bytecount 1"));
    conn_->startDisconnect();
    ASSERT_TRUE(waitCommand("signal SIGTERM"));
    ASSERT_TRUE(waitEvent("disconnected")) << helper_.events.joined();
    ASSERT_TRUE(threadEnds());
    const auto sent = peer()->commands();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + afterHandshake, sent.end()),
              (std::vector<std::string>{"state on all", "bytecount 1", "signal SIGTERM"}));
}

// openvpn says nothing while it looks a name up (twice when the name does not
// resolve, each as long as the system resolver takes): the start limit never
// ends the attempt then, from a hold's release before a name entry; it still
// ends an openvpn that hangs where no lookup comes.
TEST_F(OpenVpnDialogueTest, TheStartLimitWaitsForANamesLookups) {
    qputenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS", "300");
    using Lines = std::vector<std::string>;
    const std::string held = ">HOLD:Waiting for hold release:1";
    const std::string stateOn = "SUCCESS: real-time state notification set to ON";
    const std::string resolve = ">STATE:1,RESOLVE,,,,,,";
    const std::string noName = ">LOG:1,N,RESOLVE: Cannot resolve host address: x.invalid:1194 (Temporary failure)";
    const std::string gaveUp = ">STATE:1,RECONNECTING,Could not determine IPv4/IPv6 protocol,,,,,";
    const Lines unresolved = {resolve, noName, resolve, noName, gaveUp, held, stateOn};
    Lines unresolvedThenConnects = unresolved;
    for (const char* line : {">LOG:1,I,Attempting to establish TCP connection with [AF_INET]192.0.2.3:1195",
                             ">STATE:2,CONNECTED,SUCCESS,10.8.0.2,192.0.2.3,1195,,"})
        unresolvedThenConnects.push_back(line);
    const Lines silent = {">LOG:1,I,UDPv4 link remote: [AF_INET]192.0.2.4:1196",
                          ">LOG:1,I,TLS Error: TLS handshake failed", ">STATE:1,RECONNECTING,tls-error,,,,,", held,
                          stateOn};
    const QString nameThenServer = "client\nremote x.invalid\nremote 192.0.2.3 1195 tcp\n";
    const struct {
        const char* name;
        QString config;
        Lines before, after;  // openvpn's lines before and after it says nothing for a while
        std::string end;
    } cases[] = {
        {"a name first", nameThenServer, {}, unresolvedThenConnects, "connected 7"},
        {"a name after a silent entry", "client\nremote 192.0.2.4 1196\nremote x.invalid\nremote 192.0.2.3 1195 tcp\n",
         silent, unresolvedThenConnects, "connected 7"},
        // Past the name, openvpn goes to an address: a hang there ends the attempt.
        {"a hang after a name",
         nameThenServer,
         unresolved,
         {},
         "error 7 34/OpenVPNError/NO_SERVER_ANSWERED \"unresolved\tx.invalid:1194\tUDP\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startRow(c.config));
        for (const std::string& line : c.before) peer()->sendLine(line);
        spin(1500);  // five times the start limit
        for (const std::string& line : c.after) peer()->sendLine(line);
        EXPECT_TRUE(waitEvent(c.end)) << helper_.events.joined();
        EXPECT_EQ(helper_.events.count("error"), c.end.rfind("error", 0) == 0 ? 1 : 0) << helper_.events.joined();
        TearDown();
    }
    qunsetenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS");
}

TEST_F(OpenVpnDialogueTest, ALostManagementConnectionIsAnErrorBeforeConnectedAndACrashAfter) {
    startAndAnswerPassword();
    handshake();
    peer()->closeClient();
    ASSERT_TRUE(waitEvent("error"));
    EXPECT_TRUE(helper_.events.has("error 7 10/OpenVPNError/EXE_VERIFY_OPENVPN_ERROR"));
    TearDown();

    // openvpn has ended meanwhile: the daemon's reason is the error's.
    helper_.events.clear();
    startAndAnswerPassword();
    handshake();
    openvpnRuns_ = false;
    endReason_ = "Cannot load inline certificate file";
    peer()->closeClient();
    ASSERT_TRUE(waitEvent("error"));
    EXPECT_TRUE(helper_.events.has("error 7 31/OpenVPNError/OPENVPN_ENDED \"Cannot load inline certificate file\""))
        << helper_.events.joined();
    TearDown();
    openvpnRuns_ = true;

    helper_.events.clear();
    startAndAnswerPassword();
    handshake();
    peer()->sendLine(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,,");
    ASSERT_TRUE(waitEvent("connected 7"));
    peer()->closeClient();
    ASSERT_TRUE(waitEvent("crash"));
    ASSERT_TRUE(threadEnds());
    EXPECT_EQ(helper_.events.count("crash 7 9/OpenVPNError/SOCKET_OPENVPN_ERROR"), 1);
    EXPECT_FALSE(helper_.events.has("disconnected"));
    EXPECT_EQ(conn_->getCurrentState(), ConnectionState::Disconnected);
}

// The daemon's notice that openvpn ended may be read before the start's
// answer is: it still counts, so a stop ends at once, without a kill.
TEST_F(OpenVpnDialogueTest, AnEndNoticeReadBeforeTheStartsAnswerCounts) {
    std::atomic<bool> noticeTaken{false};
    const auto daemon = helper_.onCommand;
    helper_.onCommand = [&, daemon](C command, const std::string& payload, SC::CmdAnswer& answer) {
        const bool answered = daemon(command, payload, answer);
        if (command != C::START_OPENVPN) return answered;
        SC::CmdAnswer notice;
        notice.cmdId = 7;
        notice.exitCode = vpn::ExitCode::VPNCrash;
        notice.protocol = P::OpenVpnUdp;
        emit helper_.crashConnectVPN(notice);
        // Posted after the notice: taken on the GUI thread once the notice is.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&noticeTaken] { noticeTaken = true; }, Qt::QueuedConnection);
        QElapsedTimer waited;
        waited.start();
        while (!noticeTaken && waited.elapsed() < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return answered;
    };
    ASSERT_NO_FATAL_FAILURE(startRow("client\nremote 203.0.113.5\n"));
    EXPECT_TRUE(noticeTaken.load());
    conn_->startDisconnect();
    ASSERT_TRUE(waitEvent("disconnected")) << helper_.events.joined();
    EXPECT_TRUE(helper_.events.has("CLEAR_CMDS 7")) << helper_.events.joined();
    EXPECT_FALSE(helper_.events.has("TASK_KILL")) << helper_.events.joined();
    EXPECT_FALSE(helper_.events.has("GET_CMD_STATUS")) << helper_.events.joined();
}

TEST_F(OpenVpnDialogueTest, DeletingMidAttemptReturnsWithASilentPeer) {
    silentPeer_ = true;
    start();
    ASSERT_TRUE(spinUntil([&] { return peer() && peer()->accepted(); }));
    conn_->startDisconnect();
    conn_.reset();  // waits for nothing outside this process
    EXPECT_TRUE(helper_.events.has("START_OPENVPN"));
}

}  // namespace

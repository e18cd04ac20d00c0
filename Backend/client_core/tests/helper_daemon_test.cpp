// The helper link against the real daemon in the sandbox, run by the
// sandbox's launchd. The daemon serves only the signed client program, so
// each test runs twice: as root it has the test package install the daemon
// and runs this very test again from a signed copy of this program in a
// package path, as an unprivileged user; that copy is the client. The client
// asks the root side to stop and start the daemon.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/global/application_paths.h"
#include "link_support.h"
#include "test_limits.h"

extern char** environ;

namespace SC = ServiceCommunication;
using link_test::ServiceManagerRole;
using link_test::spinUntil;
using Proto = protocol::VpnProtocolType;
using State = vpn::HelperState;

namespace {

constexpr const char* kControlVariable = "KESTRAVA_LINK_CONTROL_FD";
constexpr const char* kUser = "kestrava-user";
constexpr const char* kPackage = "/Applications/Kestrava.app";
constexpr const char* kJobFile = "/Library/LaunchDaemons/K7ZQ2WXB5D.Kestrava.helper.plist";
constexpr const char* kLaunchdLog = "/var/log/launchd.log";

// A pf ruleset with the client's two tables, so two threads can ask for
// different answers (the daemon takes no other table's name).
constexpr const char* kRules =
    "set block-policy return\n"
    "block all\n"
    "table <zorvikvpn_ips> persist { 203.0.113.7 }\n"
    "table <zorvikvpn_split_tunnel_ips> persist\n"
    "pass out quick inet from any to <zorvikvpn_ips>\n"
    "pass out quick inet from any to <zorvikvpn_split_tunnel_ips>\n";

bool isClientSide() {
    return std::getenv(kControlVariable) != nullptr;
}

// ---- root side: the daemon and the client program ----

// The daemon as the product gets it: the test package, copied to
// /Applications, installs it through the sandbox's launchd, which runs it;
// a stop unloads the job, a start loads it again.
class DaemonKeeper {
public:
    ~DaemonKeeper() { stop(); }

    // Starts the daemon and waits until it listens.
    bool start() {
        if (!installed_) {
            if (!QDir().mkpath("/Applications") || QProcess::execute("cp", {"-a", KESTRAVA_TEST_BUNDLE, kPackage}) != 0)
                return false;
            QProcess driver;
            driver.start("runuser", {"-u", kUser, "--", QString(kPackage) + "/Contents/MacOS/Kestrava", "install"});
            if (!driver.waitForFinished(test_limits::scaled(300000)) ||
                driver.readAllStandardOutput() != "install true\n")
                return false;
            installed_ = true;
        } else if (!launchctl("load")) {
            return false;
        }
        loaded_ = true;
        QDeadlineTimer deadline(test_limits::scaled(60000));
        struct stat st {};
        while (!deadline.hasExpired()) {
            if (::stat(Helper_mac::kSocketPath, &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0777)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    void stop() {
        if (!loaded_) return;
        launchctl("unload");  // waits for the daemon's end
        loaded_ = false;
        ::unlink(Helper_mac::kSocketPath);  // as the next start would find it gone
    }

private:
    static bool launchctl(const char* verb) { return QProcess::execute("launchctl", {verb, kJobFile}) == 0; }

    bool installed_ = false;
    bool loaded_ = false;
};

QString daemonLogTail() {
    QFile file(kLaunchdLog);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).right(4000) : QString();
}

bool readLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

// Runs the current test in program as the unprivileged user, serving its
// requests to stop and start the daemon.
void superviseClient(const char* program) {
    // It makes a user and starts the daemon: never outside the sandbox.
    ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
    ::system((std::string("useradd --system --no-create-home -G admin --shell /usr/sbin/nologin ") + kUser +
              " >/dev/null 2>&1")
                 .c_str());
    const passwd* user = ::getpwnam(kUser);
    ASSERT_NE(user, nullptr) << "no user " << kUser;
    DaemonKeeper daemon;
    ASSERT_TRUE(daemon.start()) << daemonLogTail().toStdString();

    int control[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string uid = "--reuid=" + std::to_string(user->pw_uid);
    const std::string gid = "--regid=" + std::to_string(user->pw_gid);
    std::vector<std::string> args = {"/usr/bin/setpriv", uid, gid, "--clear-groups", "--", program, filter};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string controlVariable = std::string(kControlVariable) + "=3";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(controlVariable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[1], 3);
    posix_spawn_file_actions_addclose(&actions, control[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(control[1]);
    ASSERT_EQ(spawned, 0);

    int status = 0;
    QDeadlineTimer deadline(test_limits::scaled(280000));
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the client side hung";
            break;
        }
        pollfd p{control[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
        std::string request;
        if (!readLine(control[0], request)) {
            ::waitpid(pid, &status, 0);
            break;
        }
        bool ok = true;
        if (request == "stop") daemon.stop();
        if (request == "start") ok = daemon.start();
        const std::string reply = ok ? "ok\n" : "failed\n";
        (void)!::write(control[0], reply.data(), reply.size());
    }
    ::close(control[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the client side failed (status " << status << "); launchd's log ends:\n"
        << daemonLogTail().toStdString();
}

// ---- client side ----

class HelperDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isClientSide()) return;
        link_test::app();
        ASSERT_NE(::geteuid(), 0u) << "the client side runs unprivileged";
        global::ApplicationPaths::setPath(KESTRAVA_BUNDLE_DIR "/Contents/MacOS");
        link_ = std::make_unique<link_test::TestLink>();
        loop_ = std::make_unique<InitializeHelper>(nullptr, link_.get());
        role_ = std::make_unique<ServiceManagerRole>(link_.get(), loop_.get());
    }
    void TearDown() override {
        role_.reset();
        loop_.reset();
        link_.reset();
    }

    // Asks the root side to stop or start the daemon (a supervisor's part).
    static bool daemonControl(const std::string& word) {
        const std::string line = word + "\n";
        if (::write(3, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        std::string reply;
        return readLine(3, reply) && reply == "ok";
    }

    // Lets the start-up loop bring the link up (again).
    void linkUp() {
        const int before = role_->count(ServiceManagerRole::kConnected);
        loop_->start();
        ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) > before; }));
        ASSERT_EQ(link_->currentState(), State::Connected);
    }
    bool waitForNotice(uint32_t cmdId, SC::CmdAnswer& notice) {
        return spinUntil([&] {
            for (const auto& n : role_->notices()) {
                if (n.cmdId == cmdId) {
                    notice = n;
                    return true;
                }
            }
            return false;
        });
    }
    static QString packagePath() { return KESTRAVA_BUNDLE_DIR; }

    std::unique_ptr<link_test::TestLink> link_;
    std::unique_ptr<InitializeHelper> loop_;
    std::unique_ptr<ServiceManagerRole> role_;
};

#define RUN_AS_CLIENT(program)    \
    if (!isClientSide()) {        \
        superviseClient(program); \
        return;                   \
    }

TEST_F(HelperDaemonTest, TheLinkComesUpAndEachCommandIsAnsweredAsTheDaemonDoes) {
    RUN_AS_CLIENT(KESTRAVA_LINK_SIGNED);
    linkUp();
    Helper_mac& link = *link_;
    EXPECT_TRUE(link.isHelperConnectedEmitted());
    EXPECT_TRUE(link.applicationPath(packagePath()));
    EXPECT_TRUE(link.restarApplication("Kestrava", packagePath()));

    SC::CmdAnswer status;
    status.executed = 7;
    EXPECT_TRUE(link.getUnblockingCmdStatus(4242, Proto::OpenVpnUdp, status));
    EXPECT_EQ(status.executed, 0);  // no such command runs
    link.clearUnblockingCmd(4242, Proto::OpenVpnUdp);
    SC::CmdAnswer kill;
    EXPECT_FALSE(link.executeTaskKill(Proto::OpenVpnUdp, 4242, "", "", kill));
    EXPECT_EQ(kill.exitCode, vpn::ExitCode::Undefined);

    EXPECT_TRUE(link.setSplitTunnelingSettings(false, false, false, {}, {}, {}));
    EXPECT_TRUE(link.sendConnectStatus(false, false, false, {}, {}, "", Proto::Undefined));
    EXPECT_TRUE(link.changeMtu("utun3", 1400));
    EXPECT_TRUE(link.deleteRoute("10.1.0.0", 24, "utun3"));
    EXPECT_TRUE(link.setIpv6Enabled(true));
    EXPECT_TRUE(link.setDnsScriptEnabled(true));
    EXPECT_TRUE(link.enableMacSpoofingOnBoot(false, "en0", "3c:22:fb:5a:10:01"));
    EXPECT_TRUE(link.setMacAddress("en0", "3c:22:fb:5a:10:02"));
    EXPECT_FALSE(link.setDnsOfDynamicStoreEntry("State:/Network/Global/DNS", "1.1.1.1"));  // answered all zero
    SC::CmdAnswer up;
    EXPECT_TRUE(link.ifConfig(up));
    uint32_t cmdId = 99;
    // The daemon has no handler for the routes command.
    EXPECT_EQ(link.runXrayWintunTunnelRoutes(1), IHelper::ExecuteError::Failed);
    EXPECT_EQ(link.executeShadowSocks("{}", "203.0.113.9", cmdId), IHelper::ExecuteError::Success);
    EXPECT_EQ(cmdId, 99u);

    // pf through the daemon and the sandbox's pfctl, there and back.
    EXPECT_FALSE(link.checkFirewallState("zorvikvpn"));
    EXPECT_TRUE(link.setFirewallRules(vpn::CmdIpVersion::IPv4, "", "", kRules));
    EXPECT_TRUE(link.checkFirewallState("zorvikvpn"));
    QString table = "before";
    EXPECT_TRUE(link.getFirewallRules(vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", "", table));
    EXPECT_EQ(table, "   203.0.113.7\n");
    EXPECT_TRUE(link.setFirewallOnBoot(true, {"203.0.113.7"}));
    EXPECT_TRUE(link.clearFirewallRules(false));
    EXPECT_FALSE(link.checkFirewallState("zorvikvpn"));

    EXPECT_EQ(link.currentState(), State::Connected);
    EXPECT_EQ(role_->count(ServiceManagerRole::kFailed), 0);
    EXPECT_TRUE(role_->notices().empty());
}

TEST_F(HelperDaemonTest, TwoThreadsSendingAtOnceEachGetTheirOwnAnswers) {
    RUN_AS_CLIENT(KESTRAVA_LINK_SIGNED);
    linkUp();
    ASSERT_TRUE(link_->setFirewallRules(vpn::CmdIpVersion::IPv4, "", "", kRules));
    // Filled on its own: the whole ruleset's load leaves it as split tunnelling has it, empty.
    ASSERT_TRUE(link_->setFirewallRules(vpn::CmdIpVersion::IPv4, "zorvikvpn_split_tunnel_ips", "",
                                        "table <zorvikvpn_split_tunnel_ips> persist { 198.51.100.4 }\n"));
    std::atomic<int> wrong{0};
    // Each request runs pfctl, which is slow on a busy machine; a few dozen
    // rounds still interleave the two threads on every request.
    const auto ask = [&](const char* table, const char* expected) {
        for (int i = 0; i < 30; ++i) {
            QString rules;
            if (!link_->getFirewallRules(vpn::CmdIpVersion::IPv4, table, "", rules) || rules != expected) ++wrong;
        }
    };
    std::thread a(ask, "zorvikvpn_ips", "   203.0.113.7\n");
    std::thread b(ask, "zorvikvpn_split_tunnel_ips", "   198.51.100.4\n");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(link_->currentState(), State::Connected);
}

TEST_F(HelperDaemonTest, TheLinkIsLostWhileTheDaemonIsDownAndTheLoopBringsItBack) {
    RUN_AS_CLIENT(KESTRAVA_LINK_SIGNED);
    link_->setConnectTimeoutMs_test(1000);
    linkUp();
    ASSERT_TRUE(link_->applicationPath(packagePath()));

    ASSERT_TRUE(daemonControl("stop"));
    ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kFailedToConnect) >= 1; }));
    const auto lost = role_->events();
    ASSERT_GE(lost.size(), 3u);
    EXPECT_EQ(lost[1], ServiceManagerRole::kFailed);
    EXPECT_EQ(lost[2], ServiceManagerRole::kFailedToConnect);
    EXPECT_FALSE(link_->isHelperConnectedEmitted());
    // The loop keeps trying while the daemon is away.
    ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kFailedToConnect) >= 2; }));
    EXPECT_NE(link_->currentState(), State::Connected);
    EXPECT_FALSE(link_->applicationPath(packagePath()));

    ASSERT_TRUE(daemonControl("start"));
    ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) == 2; }));
    EXPECT_TRUE(link_->applicationPath(packagePath()));
    EXPECT_TRUE(link_->setDnsScriptEnabled(false));
    EXPECT_EQ(link_->currentState(), State::Connected);
}

TEST_F(HelperDaemonTest, AProfileOpenVpnRefusesIsReportedOnTheNotificationConnectionAcrossRestarts) {
    RUN_AS_CLIENT(KESTRAVA_LINK_SIGNED);
    linkUp();
    // Passes the daemon's check; openvpn itself gives up on the missing certificate files.
    const QString profile = "client\ndev tun\nremote 203.0.113.5 1194\nremote-cert-tls server\n";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(link_->applicationPath(packagePath()));
        uint32_t cmdId = 0;
        ASSERT_EQ(link_->executeOpenVPN(profile, "", "", Proto::OpenVpnUdp, cmdId), IHelper::ExecuteError::Success);
        ASSERT_NE(cmdId, 0u);
        // Commands go on while openvpn ends; none of them takes the notice.
        SC::CmdAnswer notice;
        ASSERT_TRUE(spinUntil([&] {
            SC::CmdAnswer status;
            EXPECT_TRUE(link_->getUnblockingCmdStatus(cmdId, Proto::OpenVpnUdp, status));
            EXPECT_NE(status.exitCode, vpn::ExitCode::VPNCrash);
            for (const auto& n : role_->notices()) {
                if (n.cmdId == cmdId) {
                    notice = n;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(notice.exitCode, vpn::ExitCode::VPNCrash);
        EXPECT_EQ(notice.protocol, Proto::OpenVpnUdp);
        link_->clearUnblockingCmd(cmdId, Proto::OpenVpnUdp);

        // A new run with the daemon running: its notification connection
        // must become the daemon's current client again.
        const int connected = role_->count(ServiceManagerRole::kConnected);
        link_->stopHelper();
        ASSERT_TRUE(link_->startHelper());
        ASSERT_TRUE(spinUntil([&] { return role_->count(ServiceManagerRole::kConnected) == connected + 1; }));
    }
    EXPECT_EQ(role_->notices().size(), 3u);
    EXPECT_EQ(role_->count(ServiceManagerRole::kFailed), 0);
}

}  // namespace

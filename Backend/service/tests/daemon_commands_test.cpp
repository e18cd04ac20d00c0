// Every command identifier against the running daemon, and the clean-up
// when its client goes away.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "common/ipc/request_loader.h"
#include "daemon_fixture.h"
#include "split_tunnel_samples.h"
#include "state/journal.h"
#include "state/pf.h"
#include "state/routes.h"
#include "test_limits.h"

namespace {

namespace SC = ServiceCommunication;

bool isZero(const SC::CmdAnswer& a) {
    return a.cmdId == 0 && a.reserved1 == 0 && a.executed == 0 && !a.succeeded && a.output.empty() && a.error.empty() &&
           a.exitCode == vpn::ExitCode::Undefined && a.protocol == protocol::VpnProtocolType::Undefined &&
           a.log.empty() && a.reserved3 == 0;
}

class DaemonCommands : public DaemonFixture {};

TEST_F(DaemonCommands, EveryIdentifierIsAnsweredInItsShape) {
    const std::set<uint32_t> unhandled{0,  2,  3,  4,  5,  12, 13, 19, 20, 25, 45, 46,
                                       47, 48, 49, 50, 51, 58, 59, 68, 69, 81, 82};
    // Handlers that only log, read their record or answer empty.
    const std::set<uint32_t> zero{7,  9,  10, 11, 15, 16, 22,  26,  27,  28,  30,  31,  32,  33, 42, 43,
                                  44, 52, 53, 54, 55, 56, 57,  60,  61,  64,  65,  70,  71,  72, 73, 74,
                                  75, 76, 77, 78, 79, 80, 83,  84,  85,  86,  87,  89,  90,  91, 92, 93,
                                  94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107};
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id <= 107; ++id) ids.push_back(id);
    for (uint32_t id : {108u, 109u, 1000u, 4294967295u}) ids.push_back(id);

    startDaemon();
    QString script = "connect\n";
    for (uint32_t id : ids) script += QString("send 1 %1 %2\n").arg(id).arg(defaultPayload(id));
    const QStringList lines = runSignedClient(script);
    ASSERT_EQ(lines.size(), static_cast<int>(ids.size())) << daemonLog().toStdString();

    int handled = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        const uint32_t id = ids[i];
        SCOPED_TRACE("identifier " + std::to_string(id) + ": " + lines[static_cast<int>(i)].toStdString());
        ASSERT_TRUE(lines[static_cast<int>(i)].startsWith("answer 1 "));
        std::string text;
        const SC::CmdAnswer answer = parseAnswer(lines[static_cast<int>(i)], &text);
        if (id > 107 || unhandled.count(id)) {
            SC::CmdAnswer expected{};
            expected.exitCode = vpn::ExitCode::ErrorCmdStatus;
            EXPECT_EQ(text, ServiceCommunication::toArchiveText(expected));
            EXPECT_EQ(text.size(), 26u);
            continue;
        }
        ++handled;
        EXPECT_NE(answer.exitCode, vpn::ExitCode::ErrorCmdStatus);
        EXPECT_NE(answer.error, "Malformed request");
        if (zero.count(id)) {
            EXPECT_TRUE(isZero(answer));
        } else if (id == 66) {
            EXPECT_EQ(answer.executed, 1);
        } else if (id == 67) {
            EXPECT_EQ(answer.executed, 1);
            EXPECT_TRUE(answer.succeeded);
        } else if (id == 34) {
            EXPECT_EQ(answer.executed, 1);
        }
    }
    EXPECT_EQ(handled, 85);
    // Still serving after all of it.
    EXPECT_TRUE(runSignedClient("connect\nsend 1 0 -\n").value(0).startsWith("answer 1 "));
}

// The package's tools that run, by their executables.
int toolsRunning() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string exe = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
        // The daemon runs its checked copies of the package's tools.
        if (exe.find(".helper.d/bin/sslocal") != std::string::npos ||
            exe.find(".helper.d/bin/zorvikx5-go") != std::string::npos)
            ++count;
    }
    if (proc) ::closedir(proc);
    return count;
}

pid_t toolPid(const std::string& tool) {
    pid_t found = -1;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).find(tool) != std::string::npos)
            found = std::atoi(entry->d_name);
    }
    if (proc) ::closedir(proc);
    return found;
}

bool toolsGone() {
    QDeadlineTimer deadline(test_limits::scaled(30000));
    while (toolsRunning() > 0 && !deadline.hasExpired()) QThread::msleep(50);
    return toolsRunning() == 0;
}

class DaemonCleanUp : public DaemonFixture {
protected:
    void SetUp() override {
        routesBefore_ = routeLines();
        pfFound_ = fakemac::pfText();
    }

    // The client's rules in pf, split tunnelling on, sslocal and a WireGuard
    // tunnel (with an empty configuration: nothing through the wire carries
    // one) through the daemon, on the current client's connection.
    void startTools() {
        SC::CmdSetApplicationPath path;
        path.pathApp = std::string(KESTRAVA_BUNDLE_DIR) + "/Contents/MacOS";
        SC::CmdSetFirewallRules rules;
        rules.ipVersion = vpn::CmdIpVersion::IPv4;
        rules.rules = kClientRules;
        SC::CmdSplitTunnelingSettings split;
        split.isActive = true;
        split.isExclude = vpn::SplitTunnelingMode::Exclusive;
        split.ips = {"203.0.113.80"};
        SC::CmdStartShadowSocks shadowsocks;
        // Tun mode: the WireGuard tunnel is not one carried over sslocal.
        shadowsocks.isTunMode = true;
        shadowsocks.serverIp = shadowsocks.serverHost = "203.0.113.7";
        shadowsocks.port = 8388;
        shadowsocks.password = "secret";
        shadowsocks.resourcesDir = std::string(KESTRAVA_BUNDLE_DIR) + "/Contents/Resources";
        shadowsocks.executableName = "sslocal";
        client_.start(KESTRAVA_CLIENT_SIGNED, {kSocket});
        client_.write(("connect\n"
                       "send 1 67 " +
                       payload(path) +
                       "\n"
                       "send 1 39 " +
                       payload(rules) +
                       "\n"
                       "send 1 36 " +
                       payload(split) +
                       "\n"
                       "send 1 8 " +
                       payload(shadowsocks) +
                       "\n"
                       "send 1 17 " +
                       payload(SC::CmdStartWireGuard{}) + "\n")
                          .toUtf8());
        QStringList out;
        QDeadlineTimer deadline(test_limits::scaled(120000));
        while (out.size() < 5 && !deadline.hasExpired()) {
            client_.waitForReadyRead(test_limits::scaled(1000));
            while (client_.canReadLine()) out << QString::fromUtf8(client_.readLine()).trimmed();
        }
        ASSERT_EQ(out.size(), 5) << daemonLog().toStdString();
        for (const QString& line : out) EXPECT_EQ(parseAnswer(line).executed, 1) << line.toStdString();
        EXPECT_EQ(toolsRunning(), 2);
        ASSERT_TRUE(fakemac::pfEnabled());
        pfRulesBefore_ = fakemac::pfRules();
        fakemac::clearJournal();
    }

    // The first notice the daemon sent the client, as the client prints it
    // ("answer 1 ..."); empty when none came.
    QString firstNotice() {
        client_.write("read 1\n");
        QString line;
        QDeadlineTimer deadline(test_limits::scaled(60000));
        while (line.isEmpty() && !deadline.hasExpired()) {
            client_.waitForReadyRead(test_limits::scaled(1000));
            if (client_.canReadLine()) line = QString::fromUtf8(client_.readLine()).trimmed();
        }
        return line;
    }

    // A sleep cleans up for everyone and leaves pf as the client set it; the
    // client's own end gives pf back as the daemon found it (the system's
    // ruleset, pf off).
    enum class Pf { AsTheClientLeftIt, AsFound };
    void expectStopped(Pf pf) {
        QDeadlineTimer deadline(test_limits::scaled(60000));
        // The client's end: its connection's end says so, then its user's
        // clean-up, which runs on that user's lane.
        const int finished = pf == Pf::AsFound ? 2 : 1;
        while (countLogLines("log 1 Finish disconnecting from client app") < finished && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_TRUE(toolsGone()) << daemonLog().toStdString();
        EXPECT_EQ(countLogLines("log 2 Killing Shadowsocks processes"), 1);
        EXPECT_EQ(countLogLines("log 2 Killing WireGuard processes"), 1);
        EXPECT_TRUE(
            QDir("/var/run/wireguard").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        EXPECT_EQ(routeLines(), routesBefore_);
        // Split tunnelling off with the tunnel reported down.
        EXPECT_GE(countLogLines("log 1 isConnected: false, protocol: 0"), 1);
        EXPECT_EQ(countLogLines("log 1 isSplitTunnelingActive: false, isExclude: 1"), 1);
        std::vector<std::vector<std::string>> changes;
        for (const auto& call : fakemac::journal()) {
            if (call.tool != "pfctl") continue;
            const auto has = [&](const char* arg) {
                return std::find(call.args.begin(), call.args.end(), arg) != call.args.end();
            };
            if (has("-F") || has("-d") || has("-e")) changes.push_back(call.args);
        }
        if (pf == Pf::AsTheClientLeftIt) {
            EXPECT_TRUE(fakemac::pfEnabled());
            EXPECT_EQ(fakemac::pfRules(), pfRulesBefore_);
            EXPECT_TRUE(changes.empty());
        } else {
            EXPECT_EQ(fakemac::pfText(), pfFound_);
            // The client's anchor its rules named is emptied before the system's ruleset comes back.
            EXPECT_EQ(changes, (std::vector<std::vector<std::string>>{{"-a", "zorvikvpn_vpn_traffic", "-F", "all"},
                                                                      {"-v", "-F", "all", "-f", "/etc/pf.conf"},
                                                                      {"-d"}}));
        }
    }

    // As netstat shows them: flags and order count.
    static std::vector<std::string> routeLines() { return fakemac::routingTableLines(); }

    QProcess client_;
    std::vector<std::string> routesBefore_;
    std::vector<std::string> pfRulesBefore_;
    std::string pfFound_;
};

TEST_F(DaemonCleanUp, TheClientsEndStopsEveryToolTheDaemonStarted) {
    startDaemon();
    startTools();
    client_.closeWriteChannel();  // the client ends: its connection closes
    ASSERT_TRUE(client_.waitForFinished(test_limits::scaled(30000)));
    expectStopped(Pf::AsFound);
}

TEST_F(DaemonCleanUp, ASleepEventStopsEveryToolTheDaemonStarted) {
    startDaemon();
    startTools();
    QProcess post;
    post.start(KESTRAVA_POST_SYSTEM_EVENT, {"sleep"});
    ASSERT_TRUE(post.waitForFinished(test_limits::scaled(30000)));
    expectStopped(Pf::AsTheClientLeftIt);
    // The client heard of the sleep before any tool's end: its first notice.
    const QString line = firstNotice();
    ASSERT_TRUE(line.startsWith("answer 1 ")) << line.toStdString();
    EXPECT_EQ(parseAnswer(line).exitCode, vpn::ExitCode::SystemSleep) << line.toStdString();
    // The client is still connected: the sleep alone did it.
    EXPECT_EQ(client_.state(), QProcess::Running);
    client_.closeWriteChannel();
    client_.waitForFinished(test_limits::scaled(30000));
}

// An unchecked connection opened before the client is closed at once: it
// never becomes the current client, so it gets none of the client's notices
// and its end cleans nothing up; the client's own end still does.
TEST_F(DaemonCleanUp, AnUncheckedConnectionNeverTakesTheClientsPlace) {
    startDaemon();
    const int idle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocket, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    startTools();

    // A tool ends on its own: the notice goes to the client's first connection.
    const pid_t sslocal = toolPid(".helper.d/bin/sslocal");
    ASSERT_GT(sslocal, 0);
    ASSERT_EQ(::kill(sslocal, SIGKILL), 0);
    const QString line = firstNotice();
    ASSERT_TRUE(line.startsWith("answer 1 ")) << line.toStdString();
    EXPECT_EQ(parseAnswer(line).exitCode, vpn::ExitCode::VPNCrash);

    // The unchecked connection was closed unread and got nothing.
    char byte;
    EXPECT_EQ(::recv(idle, &byte, 1, MSG_DONTWAIT), 0);
    ::close(idle);
    EXPECT_EQ(countLogLines("log 1 Start disconnecting from client app..."), 0);
    EXPECT_GT(toolPid(".helper.d/bin/zorvikx5-go"), 0);

    client_.closeWriteChannel();
    ASSERT_TRUE(client_.waitForFinished(test_limits::scaled(30000)));
    QDeadlineTimer end(test_limits::scaled(60000));
    while (countLogLines("log 1 Finish disconnecting from client app") < 1 && !end.hasExpired()) QThread::msleep(50);
    EXPECT_TRUE(toolsGone()) << daemonLog().toStdString();
}

}  // namespace

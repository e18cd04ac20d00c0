// A daemon that dies leaves nothing running that nobody owns: launchd starts
// it again, and before the new one answers it has ended the old connection's
// tools and put DNS and routes back. Its record never makes it end anything
// but what it started.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "common/platform/darwin/tool_account.h"
#include "recovery/recovery.h"
#include "tunnel_fixture.h"
#include "test_limits.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

const QString kLabel = "K7ZQ2WXB5D.Kestrava.helper";
const QString kInstalled = "/Library/PrivilegedHelperTools/" + kLabel;
const QString kPackage = "/Applications/Kestrava.app";
const std::string kRecord = std::string(recovery::kStateFolder) + "/" + recovery::kStateFile;

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The daemon launchd runs (not its children caught between fork and exec).
int daemonPid() {
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == kInstalled) pids.append(pid);
    }
    for (int pid : pids) {
        const QString stat = QString::fromUtf8(fileBytes(QString("/proc/%1/stat").arg(pid)));
        if (!pids.contains(stat.section(')', -1).section(' ', 2, 2).toInt())) return pid;
    }
    return 0;
}

// The daemon answers a status request: it listens, so its recovery is done.
bool daemonAnswers() {
    QProcess client;
    client.start(KESTRAVA_CLIENT_SIGNED, {tunnel_rig::kSocket});
    client.write("connect\nsend 1 0 -\n");
    client.closeWriteChannel();
    client.waitForFinished(test_limits::scaled(60000));
    return QString::fromUtf8(client.readAllStandardOutput()).startsWith("answer 1 ");
}

// What /proc shows a process to run ("PATH (deleted)" once replaced).
QString programOf(pid_t pid) {
    char target[4096];
    const ssize_t n = ::readlink(QString("/proc/%1/exe").arg(pid).toUtf8().constData(), target, sizeof target);
    return n > 0 ? QString::fromUtf8(target, static_cast<int>(n)) : QString();
}

QString utunDevices() {
    return QDir("/sys/class/net").entryList({"utun*"}, QDir::AllEntries | QDir::System).join(' ');
}

// A program the record might name; one that ignores SIGTERM, or not.
darwin::ProcessIdentity startProgram(QProcess& process, bool ignoresTerm) {
    process.start("bash",
                  {"-c", QString(ignoresTerm ? "trap '' TERM; " : "") + "echo up; while :; do sleep 0.1; done"});
    process.waitForReadyRead(test_limits::scaled(10000));
    return darwin::identify(static_cast<pid_t>(process.processId()));
}

// Still running (an ended child of ours stays a zombie until reaped).
bool runs(const darwin::ProcessIdentity& process) {
    const QByteArray stat = fileBytes(QString("/proc/%1/stat").arg(process.pid));
    return darwin::isSameProcess(process) && !stat.mid(stat.lastIndexOf(')')).startsWith(") Z");
}

// The processes that run the file, as the process table shows them.
std::vector<darwin::ProcessEntry> running(const std::string& exe) {
    std::vector<darwin::ProcessEntry> found;
    for (const darwin::ProcessEntry& e : darwin::processTable())
        if (e.executable == exe) found.push_back(e);
    return found;
}

// The tool account runs the daemon's tools and nothing else. One that has
// ended and waits to be reaped runs nothing (and shows no program).
QStringList toolAccountProcesses() {
    QStringList found;
    const std::optional<darwin::ToolAccount> account = darwin::toolAccount();
    for (const darwin::ProcessEntry& e : darwin::processTable())
        if (account && e.user == account->uid && !e.executable.empty())
            found << QString("%1 %2").arg(e.identity.pid).arg(QString::fromStdString(e.executable));
    return found;
}

}  // namespace

class Recovery : public TunnelFixture {
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "daemon's log:\n%s\n%s", daemonLog().toUtf8().constData(),
                         fileBytes("/var/log/" + kLabel + ".log").constData());
        }
        TunnelFixture::TearDown();
    }

    // The test package's client installs the helper as a user would; launchd runs it.
    void installHelper() {
        bool installed = false;
        const QStringList lines = tunnel_rig::installDaemon(KESTRAVA_TEST_BUNDLE, kPackage, "kvrecover", installed);
        ASSERT_TRUE(installed) << lines.join('\n').toStdString();
        ASSERT_TRUE(waitUntil([] { return daemonPid() != 0 && daemonAnswers(); }));
    }

    // Processes of the old connection: the package's tools and their checked
    // copies, `script` running one, and anything that names the daemon's
    // private folder (openvpn under its front).
    static QStringList leftovers() {
        QStringList found = toolProcesses();
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool number = false;
            if (entry.toInt(&number) == ::getpid() || !number) continue;
            const QByteArray command = fileBytes("/proc/" + entry + "/cmdline");
            if (command.startsWith(QByteArray("/usr/bin/script\0-q\0/dev/null\0", 29)) ||
                command.contains(darwin::kHelperPrivateFolder) || command.contains(privateFolder().toUtf8()))
                found << QString::fromUtf8(command).replace(QChar('\0'), ' ');
        }
        return found;
    }

    // The daemon killed as a crash would: launchd starts it again at once.
    // With its tools' recorded processes (`script`) too, as when the system
    // ends them together.
    void killDaemon(bool recordedToo) {
        const int old = daemonPid();
        ASSERT_NE(old, 0);
        std::vector<darwin::ProcessIdentity> recorded;
        if (recordedToo) {
            std::string error;
            const std::optional<recovery::StateRecord> record = recovery::readRecord(recovery::kStateFolder,
                                                                                     recovery::kStateFile, error);
            ASSERT_TRUE(record) << error;
            for (const recovery::Tool& tool : record->tools) recorded.push_back(tool.identity);
            ASSERT_FALSE(recorded.empty());
        }
        // launchd is held meanwhile: on a busy machine the next daemon could
        // otherwise look for the recorded processes before they are killed and reaped.
        const pid_t launchd = recordedToo ? darwin::processEntry(old).value_or(darwin::ProcessEntry{}).parent : 0;
        if (recordedToo) {
            ASSERT_EQ(darwin::processEntry(launchd).value_or(darwin::ProcessEntry{}).name, "launchd");
            ASSERT_EQ(::kill(launchd, SIGSTOP), 0);
        }
        ASSERT_EQ(::kill(old, SIGKILL), 0);
        for (const darwin::ProcessIdentity& process : recorded) EXPECT_TRUE(darwin::signalIfSame(process, SIGKILL));
        if (launchd > 0) {
            EXPECT_TRUE(waitUntil(
                [&recorded] { return std::none_of(recorded.begin(), recorded.end(), darwin::isSameProcess); }));
            ASSERT_EQ(::kill(launchd, SIGCONT), 0);
        }
        client_.stop();
        ASSERT_TRUE(waitUntil([old] { return daemonPid() != 0 && daemonPid() != old && daemonAnswers(); }));
        startClient();
    }

public:
    // Each road connected; fails the test when it is not.
    void connectOpenVpn() {
        const CmdAnswer started = send(C::START_OPENVPN, openvpnRequest(profile()));
        ASSERT_EQ(started.executed, 1) << started.error;
        QString transcript;
        ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString();
        ASSERT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }));
        EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));
    }

    void connectXray() {
        CmdStartXray xray;
        xray.resourcesDir = resources().toStdString();
        xray.executableName = "xray";
        xray.remoteIp = "203.0.113.7";
        xray.configText = R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks",)"
                          R"("settings":{"udp":true}}],"outbounds":[{"protocol":"freedom"}]})";
        const CmdAnswer started = send(C::START_XRAY, xray);
        ASSERT_EQ(started.executed, 1) << started.error;
        ASSERT_TRUE(outputShows(started.cmdId, P::XRay, "started"));
        CmdStartWintunTunnel bridge;
        bridge.resourcesDir = resources().toStdString();
        bridge.executableName = "tun2sock";
        const CmdAnswer bridged = send(C::START_XRAY_WINTUN_TUNNEL, bridge);
        ASSERT_EQ(bridged.executed, 1);
        ASSERT_TRUE(outputShows(bridged.cmdId, P::XRay, "tun://utun123"));
        EXPECT_TRUE(sendEmpty(C::MAC_UP_CONFIG).succeeded);
        ASSERT_EQ(send(C::UPDATE_XRAY_WINTUN_TUNNEL, bridge).executed, 1);
        EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
    }

    // Shadowsocks forwarding to the server: sslocal runs as the tool account.
    void connectShadowsocks() {
        CmdStartShadowSocks shadowsocks;
        shadowsocks.serverIp = shadowsocks.serverHost = kServerAddress;
        shadowsocks.port = 8388;
        shadowsocks.password = "secret";
        shadowsocks.resourcesDir = resources().toStdString();
        shadowsocks.executableName = "sslocal";
        const CmdAnswer started = send(C::START_SHADOWSOCKS, shadowsocks);
        ASSERT_EQ(started.executed, 1) << started.error;
        ASSERT_TRUE(waitUntil([] { return !running("/usr/bin/ss-tunnel").empty(); }));
    }

protected:
    // The record as an earlier daemon of this boot would have left it.
    static void leaveRecord(const std::vector<recovery::Tool>& tools) {
        recovery::StateRecord record;
        record.tools = tools;
        record.boot = darwin::bootSession();
        std::string error;
        ASSERT_TRUE(recovery::prepareFolder(recovery::kStateFolder, error)) << error;
        ASSERT_TRUE(recovery::writeRecord(recovery::kStateFolder, recovery::kStateFile, record, error)) << error;
    }
};

struct Road {
    const char* name;
    P protocol;
    void (Recovery::*connect)();
    bool recordedToo;  // the tools' recorded processes die with the daemon
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

class RecoveryRoad : public Recovery, public ::testing::WithParamInterface<Road> {};

TEST_P(RecoveryRoad, AKilledDaemonsConnectionIsEndedAndTheNetworkGivenBack) {
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    startServer();
    installHelper();
    startClient();
    const std::string before = macState();
    const QString devicesBefore = utunDevices();

    (this->*GetParam().connect)();
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(macState(), before);
    ASSERT_FALSE(leftovers().isEmpty());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(kRecord)));

    killDaemon(GetParam().recordedToo);
    // The new daemon answers only once it has undone the old connection.
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join('\n').toStdString();
    if (GetParam().recordedToo) {
        // Found by the copies they run, with no recorded process left to show them.
        const QString log = QString::fromUtf8(fileBytes("/var/log/" + kLabel + ".log"));
        EXPECT_TRUE(log.contains("has ended: its group and session are left alone")) << log.toStdString();
        EXPECT_TRUE(log.contains("runs the daemon's copy")) << log.toStdString();
    }
    EXPECT_EQ(utunDevices().toStdString(), devicesBefore.toStdString());
    EXPECT_EQ(macState(), before);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kRecord)));

    // A user can connect again at once, and a stop leaves the same state.
    (this->*GetParam().connect)();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, GetParam().protocol, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); })) << leftovers().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == before && utunDevices() == devicesBefore; })) << macState();
    EXPECT_TRUE(waitUntil([] { return !QFileInfo::exists(QString::fromStdString(kRecord)); }));
}

INSTANTIATE_TEST_SUITE_P(Roads, RecoveryRoad,
                         ::testing::Values(Road{"OpenVpn", P::OpenVpnUdp, &Recovery::connectOpenVpn, false},
                                           Road{"Xray", P::XRay, &Recovery::connectXray, false},
                                           Road{"OpenVpnAndScript", P::OpenVpnUdp, &Recovery::connectOpenVpn, true},
                                           Road{"XrayAndScripts", P::XRay, &Recovery::connectXray, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash between a start and its stop: the daemon and the user's openvpn
// killed, so no down step ran. The next daemon gives the settings back and
// removes the DNS script's backups, and one of a service the machine does not
// have; the administrator's settings made after that are what another
// user's connection gives back at its stop.
TEST_F(Recovery, ACrashedStartsDnsBackupsGoWithItsRecovery) {
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "own.example"});
    QProcess::execute("networksetup", {"-setdnsservers", "Wi-Fi", "192.0.2.54"});
    addUser("alice");
    addUser("bob");
    startServer();
    installHelper();
    client_.stop();
    startClient("alice");
    const std::string before = macState();
    connectOpenVpn();
    ASSERT_FALSE(HasFailure());
    const QDir backups("/var/log/zorvikvpn");
    ASSERT_FALSE(backups.entryList(QDir::Files).isEmpty());
    writeFile(backups.filePath("ZorvikTandem_dns_Ghost"), "198.51.100.78\n", QFile::ReadOwner | QFile::WriteOwner);
    // Debian's openvpn below the daemon's copy of its front.
    const std::string front = (privateFolder() + "/bin/openvpn").toStdString();
    bool killed = false;
    for (const darwin::ProcessEntry& e : running("/usr/sbin/openvpn")) {
        if (darwin::processEntry(e.parent).value_or(darwin::ProcessEntry{}).executable != front) continue;
        ASSERT_EQ(::kill(e.identity.pid, SIGKILL), 0);
        killed = true;
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();

    killDaemon(false);
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(backups.entryList(QDir::Files).isEmpty()) << backups.entryList(QDir::Files).join(' ').toStdString();

    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.99"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "new.example"});
    QProcess::execute("networksetup", {"-setdnsservers", "Wi-Fi", "192.0.2.98"});
    const std::string administrators = macState();
    client_.stop();
    startClient("bob");
    ASSERT_NO_FATAL_FAILURE(connectOpenVpn());
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); })) << leftovers().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == administrators; })) << macState();
    EXPECT_TRUE(backups.entryList(QDir::Files).isEmpty()) << backups.entryList(QDir::Files).join(' ').toStdString();
}

// A start's processes as the tester saw them outlive it: its front killed
// (as the tool account it runs as, or by root), the daemon alive or killed
// with the recorded `script` processes too. Debian's program below the front
// loses its tie to the front at its exec (a file with capabilities, run as
// the tool account), so only the daemon can end it.
struct Front {
    P protocol;
    void (Recovery::*connect)();
    const char* copy;     // the daemon's copy the start runs
    const char* program;  // Debian's program below it
};
const Front kXray{P::XRay, &Recovery::connectXray, "xray", "/usr/bin/v2ray"};
const Front kShadowsocks{P::Shadowsocks, &Recovery::connectShadowsocks, "sslocal", "/usr/bin/ss-tunnel"};

struct FrontKill {
    const char* name;
    Front road;
    bool byToolAccount;  // else by root
    bool daemonToo;
};

void PrintTo(const FrontKill& kill, std::ostream* out) {
    *out << kill.name;
}

class FrontKilled : public Recovery, public ::testing::WithParamInterface<FrontKill> {};

TEST_P(FrontKilled, NoProcessOfTheStartOutlivesIt) {
    const FrontKill& c = GetParam();
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    startEcho();
    installHelper();
    startClient();
    const std::string before = macState();
    const QString devicesBefore = utunDevices();
    // Neither another user's process nor root's that is no tool's is ended.
    constexpr uid_t kStranger = 4321;
    makeUser(kStranger);
    QProcess strangerLoop, rootLoop;
    strangerLoop.start("setpriv", {"--reuid", QString::number(kStranger), "--regid", QString::number(kStranger),
                                   "--clear-groups", "bash", "-c", "echo up; while :; do sleep 0.1; done"});
    ASSERT_TRUE(strangerLoop.waitForReadyRead(test_limits::scaled(10000)));
    const darwin::ProcessIdentity stranger = darwin::identify(static_cast<pid_t>(strangerLoop.processId()));
    const darwin::ProcessIdentity bystander = startProgram(rootLoop, false);

    (this->*c.road.connect)();
    ASSERT_FALSE(HasFailure());
    const std::optional<darwin::ToolAccount> account = darwin::toolAccount();
    ASSERT_TRUE(account);
    const std::vector<darwin::ProcessEntry> fronts = running((privateFolder() + "/bin/" + c.road.copy).toStdString());
    ASSERT_EQ(fronts.size(), 1u);
    ASSERT_EQ(fronts[0].user, account->uid);
    const std::vector<darwin::ProcessEntry> below = running(c.road.program);
    ASSERT_EQ(below.size(), 1u);
    ASSERT_EQ(below[0].user, account->uid);
    ASSERT_EQ(below[0].parent, fronts[0].identity.pid);

    const int oldDaemon = daemonPid();
    std::optional<recovery::StateRecord> record;
    if (c.daemonToo) {
        std::string error;
        record = recovery::readRecord(recovery::kStateFolder, recovery::kStateFile, error);
        ASSERT_TRUE(record) << error;
        // Held until everything of it is killed, so that it neither acts nor
        // is replaced meanwhile: the next daemon's recovery ends whatever
        // runs as the tool account, the killer below too.
        ASSERT_EQ(::kill(oldDaemon, SIGSTOP), 0);
    }
    // The front first: a `script` killed before it would hang its terminal
    // up, and the front could end on that before its killer came.
    const QString front = QString::number(fronts[0].identity.pid);
    if (c.byToolAccount) {
        const QString id = QString::number(account->uid);
        ASSERT_EQ(QProcess::execute("setpriv", {"--reuid", id, "--regid", QString::number(account->gid),
                                                "--clear-groups", "kill", "-KILL", front}),
                  0);
    } else {
        ASSERT_TRUE(darwin::signalIfSame(fronts[0].identity, SIGKILL));
    }
    if (c.daemonToo) {
        for (const recovery::Tool& tool : record->tools) EXPECT_TRUE(darwin::signalIfSame(tool.identity, SIGKILL));
        ASSERT_EQ(::kill(oldDaemon, SIGKILL), 0);
    }

    if (c.daemonToo) {
        client_.stop();
        ASSERT_TRUE(waitUntil([oldDaemon] { return daemonPid() != 0 && daemonPid() != oldDaemon && daemonAnswers(); }));
        // The new daemon answers once it has ended the old one's tools.
        EXPECT_TRUE(toolAccountProcesses().isEmpty()) << toolAccountProcesses().join('\n').toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join('\n').toStdString();
        EXPECT_TRUE(running(c.road.program).empty());
        startClient();
    } else {
        // Its start has ended: the daemon ends what is left of it, unasked.
        EXPECT_TRUE(waitUntil([&] { return toolAccountProcesses().isEmpty(); }))
            << toolAccountProcesses().join('\n').toStdString();
        EXPECT_TRUE(running(c.road.program).empty());
        EXPECT_EQ(daemonPid(), oldDaemon);
        // The client, told of the crash, disconnects.
        EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, c.road.protocol, "", ""}).executed, 1);
        EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty(); })) << leftovers().join('\n').toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return macState() == before && utunDevices() == devicesBefore; })) << macState();
    EXPECT_TRUE(runs(stranger));
    EXPECT_TRUE(runs(bystander));

    // The next connect and disconnect leave the same state.
    (this->*c.road.connect)();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, c.road.protocol, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return leftovers().isEmpty() && toolAccountProcesses().isEmpty(); }))
        << leftovers().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == before && utunDevices() == devicesBefore; })) << macState();
    for (QProcess* loop : {&strangerLoop, &rootLoop}) {
        loop->kill();
        loop->waitForFinished(test_limits::scaled(5000));
    }
}

// Road, who kills the front, whether the daemon goes too.
INSTANTIATE_TEST_SUITE_P(Fronts, FrontKilled,
                         ::testing::Values(FrontKill{"XrayByToolAccount", kXray, true, false},
                                           FrontKill{"XrayByRoot", kXray, false, false},
                                           FrontKill{"XrayByToolAccountWithTheDaemon", kXray, true, true},
                                           FrontKill{"XrayByRootWithTheDaemon", kXray, false, true},
                                           FrontKill{"ShadowsocksByToolAccount", kShadowsocks, true, false},
                                           FrontKill{"ShadowsocksByRoot", kShadowsocks, false, false},
                                           FrontKill{"ShadowsocksByToolAccountWithTheDaemon", kShadowsocks, true, true},
                                           FrontKill{"ShadowsocksByRootWithTheDaemon", kShadowsocks, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorded id that now names another program leaves it alone; a recorded
// tool that ignores SIGTERM is killed once the grace has passed.
TEST_F(Recovery, OnlyWhatTheRecordStillNamesIsEnded) {
    QProcess bystander, stubborn;
    const darwin::ProcessIdentity other = startProgram(bystander, false);
    const darwin::ProcessIdentity tool = startProgram(stubborn, true);
    ASSERT_NE(other.pid, 0);
    ASSERT_NE(tool.pid, 0);
    leaveRecord({{"cmd:1", {other.pid, other.startTime + 1}}, {"cmd:2", tool}});

    QElapsedTimer started;
    started.start();
    startDaemon();
    EXPECT_FALSE(runs(tool));
    EXPECT_GE(started.elapsed(), recovery::kStopGrace.count());
    EXPECT_TRUE(daemonLog().contains("ignored SIGTERM: killed")) << daemonLog().toStdString();
    EXPECT_TRUE(runs(other));
    EXPECT_TRUE(daemonLog().contains("is another program now: left alone"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kRecord)));
    bystander.kill();
    bystander.waitForFinished(test_limits::scaled(5000));
}

// While the recorded process runs, it, its group and what it started are the
// tool's, but never another user's process among them; once the recorded
// process is gone or another program, nothing in its group is shown to be
// the tool's, so nothing there is ended.
TEST_F(Recovery, OnlyWhatTheRecordShowsToBeTheToolsIsEnded) {
    constexpr uid_t kStranger = 4321;
    makeUser(kStranger);
    const QString loop = "bash -c 'while :; do sleep 0.1; done' >/dev/null 2>&1";
    const QString stranger = QString("setpriv --reuid=%1 --regid=%1 --clear-groups ").arg(kStranger) + loop;
    struct Case {
        const char* name;
        // Runs as the leader of a group and session of its own; prints
        // "NAME PID" for each process it starts.
        QString script;
        bool leaderEnds;     // before the daemon starts
        bool recordMatches;  // the record holds the leader's start time
        QStringList ended;   // the others must survive
        const char* logged;
    };
    const std::vector<Case> cases{
        {"a running tool's group and descendants",
         loop + " & echo member $!; setsid " + loop + " & echo descendant $!; " + stranger + " & echo stranger $!",
         false,
         true,
         {"leader", "member", "descendant"},
         "is another user's: left alone"},
        {"the group a gone leader left, another user's and root's",
         stranger + " & echo stranger $!; " + loop + " & echo member $!",
         true,
         true,
         {},
         "has ended"},
        {"a reused id and its group", loop + " & echo member $!", false, false, {}, "is another program now"},
    };
    for (const Case& c : cases) {
        QProcess leader;
        leader.start("setsid", {"bash", "-c", c.script + "; echo leader $$; read -r _; " + loop});
        std::map<QString, darwin::ProcessIdentity> started;
        while (!started.count("leader") &&
               (leader.canReadLine() || leader.waitForReadyRead(test_limits::scaled(10000)))) {
            const QStringList words = QString::fromUtf8(leader.readLine()).trimmed().split(' ');
            started[words.value(0)] = darwin::identify(static_cast<pid_t>(words.value(1).toInt()));
        }
        ASSERT_TRUE(started.count("leader")) << c.name;
        const darwin::ProcessIdentity named = started["leader"];
        if (c.leaderEnds) {
            leader.kill();
            leader.waitForFinished(test_limits::scaled(10000));
            started.erase("leader");
        }
        leaveRecord({{"cmd:1", {named.pid, named.startTime + (c.recordMatches ? 0 : 1)}}});
        QFile::remove(kSocket);
        startDaemon();
        for (const auto& [name, process] : started) {
            ASSERT_NE(process.pid, 0) << c.name << ": " << name.toStdString();
            EXPECT_EQ(runs(process), !c.ended.contains(name)) << c.name << ": " << name.toStdString();
        }
        EXPECT_TRUE(daemonLog().contains(c.logged)) << c.name << "\n" << daemonLog().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(kRecord))) << c.name;
        daemon_.kill();
        daemon_.waitForFinished(test_limits::scaled(10000));
        for (const auto& [name, process] : started) darwin::signalIfSame(process, SIGKILL);
        leader.kill();
        leader.waitForFinished(test_limits::scaled(5000));
    }
}

// With no record at all, what runs one of the daemon's copies of the tools
// (also one replaced since) is the tools', and so is what it started; never
// another user's process, not even one running such a copy, nor what runs a
// copy of the same program from elsewhere.
TEST_F(Recovery, WhatRunsTheDaemonsCopiesIsEndedAndNothingElse) {
    constexpr uid_t kStranger = 4321;
    makeUser(kStranger);
    const QString copies = privateFolder() + "/bin";
    const QString elsewhere = "/tmp/elsewhere";
    ASSERT_TRUE(QDir().mkpath(copies));
    ASSERT_EQ(::chmod(privateFolder().toUtf8().constData(), 0700), 0);
    ASSERT_EQ(::chmod(copies.toUtf8().constData(), 0711), 0);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    for (const QString& copy : {copies + "/looper", copies + "/replaced", elsewhere + "/looper"}) {
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy("/bin/bash", copy)) << copy.toStdString();
    }
    const QStringList alive{"strangerBelow", "strangerCopy", "elsewhere", "strangerElsewhere"};
    // What each runs once started.
    const std::map<QString, QString> programs{{"copy", copies + "/looper"},
                                              {"below", "/usr/bin/bash"},
                                              {"replaced", copies + "/replaced"},
                                              {"strangerBelow", "/usr/bin/bash"},
                                              {"strangerCopy", copies + "/looper"},
                                              {"elsewhere", elsewhere + "/looper"},
                                              {"strangerElsewhere", elsewhere + "/looper"}};
    const QString loop = "while :; do sleep 0.1; done";
    const QString stranger = QString("setpriv --reuid=%1 --regid=%1 --clear-groups ").arg(kStranger);
    // Each started in the background, "NAME PID" for each; the launcher stays.
    const QString script =
        QString(
            "%1/looper -c \"bash -c '%3' & echo below \\$!; %4bash -c '%3' & echo strangerBelow \\$!; %3\" & "
            "echo copy $!; %1/replaced -c '%3' & echo replaced $!; "
            "setpriv --ruid=%5 %1/looper -c '%3' & echo strangerCopy $!; "
            "%2/looper -c '%3' & echo elsewhere $!; %4%2/looper -c '%3' & echo strangerElsewhere $!; "
            "read -r _")
            .arg(copies, elsewhere, loop, stranger)
            .arg(kStranger);
    QProcess launcher;
    launcher.start("bash", {"-c", script});
    std::map<QString, darwin::ProcessIdentity> started;
    while (started.size() < programs.size() &&
           (launcher.canReadLine() || launcher.waitForReadyRead(test_limits::scaled(10000)))) {
        const QStringList words = QString::fromUtf8(launcher.readLine()).trimmed().split(' ');
        const pid_t pid = static_cast<pid_t>(words.value(1).toInt());
        ASSERT_TRUE(programs.count(words.value(0))) << words.join(' ').toStdString();
        // Once it runs its program (not while a fork of its starter).
        ASSERT_TRUE(waitUntil([&] { return programOf(pid) == programs.at(words.value(0)); }))
            << words.join(' ').toStdString();
        started[words.value(0)] = darwin::identify(pid);
    }
    ASSERT_EQ(started.size(), programs.size());
    // The running copy replaced, as the next start of the tool would.
    ASSERT_TRUE(QFile::copy("/bin/bash", copies + "/.next"));
    ASSERT_EQ(::rename((copies + "/.next").toUtf8().constData(), (copies + "/replaced").toUtf8().constData()), 0);
    ASSERT_EQ(programOf(started["replaced"].pid), copies + "/replaced (deleted)");

    startDaemon();
    for (const auto& [name, process] : started) {
        ASSERT_NE(process.pid, 0) << name.toStdString();
        EXPECT_EQ(runs(process), alive.contains(name)) << name.toStdString();
    }
    EXPECT_TRUE(daemonLog().contains("runs the daemon's copy")) << daemonLog().toStdString();
    EXPECT_TRUE(daemonLog().contains("is another user's: left alone")) << daemonLog().toStdString();
    for (const auto& [name, process] : started) darwin::signalIfSame(process, SIGKILL);
    launcher.kill();
    launcher.waitForFinished(test_limits::scaled(5000));
}

// A record that is not the daemon's own, whole and in form is never acted
// on, even when it names a process rightly.
TEST_F(Recovery, ARecordOutOfPlaceOrFormIsIgnored) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const QString record = QString::fromStdString(kRecord);
    const std::vector<Case> cases{
        {"a link", [&] { QFile::rename(record, "/tmp/state"), QFile::link("/tmp/state", record); }},
        {"not root's", [&] { ::chown(kRecord.c_str(), 4242, 4242); }},
        {"writable by others", [&] { ::chmod(kRecord.c_str(), 0666); }},
        {"cut short", [&] { ::truncate(kRecord.c_str(), QFileInfo(record).size() - 4); }},
        {"an entry out of form",
         [&] {
             QByteArray text = fileBytes(record);
             tunnel_rig::writeText(record, QString::fromUtf8(text.replace("tool cmd:1 ", "tool cmd:1 -")));
         }},
        {"an unknown entry",
         [&] {
             QByteArray text = fileBytes(record);
             tunnel_rig::writeText(record, QString::fromUtf8(text.replace("end\n", "run /bin/sh\nend\n")));
         }},
    };
    for (const Case& c : cases) {
        QProcess victim;
        const darwin::ProcessIdentity named = startProgram(victim, false);
        leaveRecord({{"cmd:1", named}});
        c.spoil();
        QFile::remove(kSocket);  // the last daemon's: the next one is waited for
        startDaemon();
        EXPECT_TRUE(runs(named)) << c.name;
        EXPECT_TRUE(daemonLog().contains("record is not acted on")) << c.name << daemonLog().toStdString();
        daemon_.kill();
        daemon_.waitForFinished(test_limits::scaled(10000));
        victim.kill();
        victim.waitForFinished(test_limits::scaled(5000));
        QFile::remove(record);
        QFile::remove("/tmp/state");
    }
}

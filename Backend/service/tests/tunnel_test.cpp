// The tunnel commands end to end: the real daemon runs the package's tools
// for the signed client, against a real openvpn server in the sandbox.
#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include "common/platform/darwin/private_temp.h"
#include "common/ipc/tunnel_records.h"
#include "state/seed.h"
#include "tunnel_fixture.h"
#include "test_limits.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

// Settings the simulated Mac has before any tunnel, so that "as before" means something.
void giveTheMacItsOwnDns() {
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    QProcess::execute("networksetup", {"-setdnsservers", "Wi-Fi", "192.0.2.54", "192.0.2.55"});
}

using Argv = std::vector<std::string>;

// The user ids that processes running exe run as.
std::set<long> usersRunning(const QString& exe) {
    std::set<long> users;
    for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(entry.filePath() + "/exe").symLinkTarget() != exe) continue;
        QFile status(entry.filePath() + "/status");
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromLatin1(status.readAll()).split('\n'))
            if (line.startsWith("Uid:")) users.insert(line.section('\t', 1, 1).toLong());
    }
    return users;
}

// The hidden account the tools that need no privilege run as.
constexpr long kToolUid = 1639;

std::vector<Argv> networksetupCalls() {
    std::vector<Argv> calls;
    for (const fakemac::Call& call : fakemac::journal())
        if (call.tool == "networksetup") calls.push_back(call.args);
    return calls;
}

long indexOf(const std::vector<Argv>& calls, const Argv& call) {
    const auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : found - calls.begin();
}

QString shown(const Argv& call) {
    QStringList words;
    for (const std::string& w : call) words << QString::fromStdString(w);
    return words.join(' ');
}

// The daemon records the DNS settings on a thread of its own while openvpn
// starts; test builds can slow that recording down.
void slowTheDnsRecording(int ms) {
    qputenv("KESTRAVA_TEST_DNS_RECORDING_PAUSE_MS", QByteArray::number(ms));
}

}  // namespace

class Tunnel : public TunnelFixture {
protected:
    // Starts openvpn with the profile and waits until it is connected and has
    // completed its start; fails the test otherwise.
    void connectOpenVpn(const QString& profileText, CmdAnswer* started) {
        *started = send(C::START_OPENVPN, openvpnRequest(profileText));
        ASSERT_EQ(started->executed, 1) << started->error << daemonLog().toStdString();
        QString transcript;
        ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
        ASSERT_TRUE(outputShows(started->cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
    }
};

// A profile as providers ship them (line ends, comments, a <connection>
// block, options for other systems), started for a plain user whose own
// credentials file the server checks.
TEST_F(Tunnel, OpenVpnConnectsCarriesAByteAndLeavesNothingBehind) {
    giveTheMacItsOwnDns();
    writeFile("/tmp/check-user", "#!/bin/sh\n[ \"$(head -n 2 \"$1\")\" = \"$(printf 'alice\\nsecret')\" ]\n",
              QFile::ReadOwner | QFile::ExeOwner);
    startServer("script-security 2\nauth-user-pass-verify /tmp/check-user via-file");
    addUser("alice");
    writeFile("/home/alice/.credentials", "alice\nsecret\n", QFile::ReadOwner | QFile::WriteOwner);
    writeFile("/home/alice/key-pass", "unused\n", QFile::ReadOwner | QFile::WriteOwner);
    run("chown", {"alice:alice", "/home/alice/.credentials", "/home/alice/key-pass"});
    startDaemon();
    startClient("alice");
    const std::string before = macState();

    QString provider = profile(
                           "# provider comment\n; another\nsetenv opt block-outside-dns\n"
                           "ignore-unknown-option block-outside-dns register-dns\nauth-user-pass\n"
                           "setenv UV_PLATFORM mac\nscript-security 3\naskpass /home/alice/key-pass\n")
                           .replace(QString("remote %1 1194\n").arg(kServerAddress),
                                    QString("<connection>\nremote %1 1194 udp\n</connection>\n").arg(kServerAddress))
                           .replace("\n", "\r\n");
    CmdStartOpenVPN request = openvpnRequest(provider);
    request.authUserPassPath = "/home/alice/.credentials";
    const CmdAnswer started = send(C::START_OPENVPN, request);
    ASSERT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
    EXPECT_TRUE(started.succeeded);
    ASSERT_NE(started.cmdId, 0u);
    const QStringList files = configFiles();
    ASSERT_EQ(files.size(), 2);  // the configuration and the copy of the key's password file
    for (const QString& file : files)
        EXPECT_EQ(QFileInfo(file).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const QString written = read(files.filter("config.ovpn").value(0));
    EXPECT_EQ(read(files.filter("askpass").value(0)), "unused\n");
    EXPECT_TRUE(written.startsWith("script-security 2\n")) << written.toStdString();
    EXPECT_TRUE(written.contains(QString("up \"'") + darwin::kHelperPrivateFolder + "/bin/update_conf_dns'\"\n"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n"));
    EXPECT_TRUE(
        written.contains(QString("setenv KESTRAVA_DNS_RECORDED ") + darwin::kHelperPrivateFolder + "/dns-recorded\n"))
        << written.toStdString();
    EXPECT_FALSE(written.contains("/home/alice"));
    EXPECT_FALSE(written.contains("script-security 3"));

    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();

    // openvpn's output reaches the daemon through the terminal a moment later.
    EXPECT_TRUE(outputShows(started.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
    CmdGetStatus status{started.cmdId, P::OpenVpnUdp};
    EXPECT_EQ(send(C::GET_CMD_STATUS, status).executed, 1);

    // The pushed DNS settings are in place, and a byte goes through the tunnel.
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    EXPECT_EQ(serviceSearch("Ethernet"), std::vector<std::string>{"vpn.example"});
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));

    // The kill stops the command it names, and only that one.
    EXPECT_EQ(toArchiveText(send(C::TASK_KILL, CmdTaskKill{started.cmdId + 40, P::OpenVpnUdp, "", ""})),
              toArchiveText(CmdAnswer{}));
    EXPECT_EQ(send(C::GET_CMD_STATUS, status).executed, 1);
    const CmdAnswer killed = send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""});
    EXPECT_EQ(killed.executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return !interfaceExists("tun0"); }));
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(configFiles().isEmpty());
    // The DNS script removes a backup only after networksetup took it back.
    EXPECT_TRUE(waitUntil([] { return QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty(); }));
    EXPECT_EQ(send(C::GET_CMD_STATUS, status).executed, 0);
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnTcp, "", ""}).executed, 0);
}

// Where a stop's kill finds the DNS script's down step on a busy machine:
// before networksetup gave a service its own setting back, or after it did
// and before the backup was removed.
struct ScriptCut {
    const char* name;
    int cutCall;            // the down step's networksetup run that stops for good
    bool settingGivenBack;  // it stops after it gave the setting back
};

void PrintTo(const ScriptCut& cut, std::ostream* out) {
    *out << cut.name;
}

class DnsScriptCut : public Tunnel, public ::testing::WithParamInterface<ScriptCut> {};

// The down step's networksetup stops for good (as a process starved on a busy
// machine), so the stop's kill ends the script there: the daemon gives back
// what this start's backups hold and the script had not given back, and
// removes them. A backup that was there before the start is no change of this
// connection's: the start removes it and nothing gives it back.
TEST_P(DnsScriptCut, TheDaemonCompletesWhatTheScriptLeft) {
    giveTheMacItsOwnDns();
    const QString earlier = "/var/log/zorvikvpn/ZorvikTandem_dns_Thunderbolt Bridge";
    ASSERT_TRUE(QDir().mkpath("/var/log/zorvikvpn"));
    ASSERT_TRUE(QFile::setPermissions("/var/log/zorvikvpn", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString fake = QFileInfo("/usr/sbin/networksetup").symLinkTarget();
    ASSERT_FALSE(fake.isEmpty());
    ASSERT_TRUE(QFile::remove("/usr/sbin/networksetup"));
    writeFile("/usr/sbin/networksetup",
              QString("#!/bin/bash\n"
                      "if [ \"${script_type:-}\" = down ] && [ \"$(echo x >> /tmp/down-runs; wc -l < "
                      "/tmp/down-runs)\" -ge %3 ]; then\n"
                      "    %1\n"
                      "    kill -STOP $$\n"
                      "fi\n"
                      "exec -a networksetup '%2' \"$@\"\n")
                  .arg(GetParam().settingGivenBack ? QString("(exec -a networksetup '%1' \"$@\")").arg(fake) : ":",
                       fake)
                  .arg(GetParam().cutCall),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    startServer();
    startDaemon();
    // Put there while the daemon runs: its recovery removes what it finds as it starts.
    writeFile(earlier, "192.0.2.99\n", QFile::ReadOwner | QFile::WriteOwner);
    startClient();
    const std::string before = macState();

    CmdAnswer started;
    ASSERT_NO_FATAL_FAILURE(connectOpenVpn(profile(), &started));
    ASSERT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    const QStringList backups = QDir("/var/log/zorvikvpn").entryList(QDir::Files);
    ASSERT_GT(backups.size(), GetParam().cutCall) << backups.join(' ').toStdString();
    // The service's backup is this start's: the earlier one went first.
    EXPECT_NE(read(earlier), "192.0.2.99\n");

    QFile::remove("/tmp/down-runs");
    fakemac::clearJournal();
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty()) << daemonLog().toStdString();
    EXPECT_TRUE(daemonLog().contains("The DNS script left")) << daemonLog().toStdString();
    // Each backup's setting is written back once, by the script or by the
    // daemon; only the one cut right after it took the setting, twice.
    std::map<Argv, int> writes;
    for (const Argv& call : networksetupCalls()) ++writes[call];
    std::vector<Argv> twice;
    for (const auto& [call, times] : writes)
        if (times > 1) twice.push_back(call);
    EXPECT_EQ(writes.size(), static_cast<size_t>(backups.size())) << daemonLog().toStdString();
    EXPECT_EQ(twice.size(), GetParam().settingGivenBack ? 1u : 0u)
        << (twice.empty() ? "" : shown(twice[0]).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Tunnel, DnsScriptCut,
                         ::testing::Values(ScriptCut{"BeforeTheSettingIsBack", 1, false},
                                           ScriptCut{"BeforeTheBackupIsRemoved", 1, true},
                                           ScriptCut{"AfterTwoSettingsAreBack", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a connection ends, what the Mac had and what the server pushed. Once
// openvpn has ended, each setting is given back once: by the DNS script's
// down step or, openvpn killed outright, by the daemon from the script's
// backups. The daemon writes back only the search domains its start reset
// and nothing gave back, without asking what the script gave back, so a
// stop with nothing to give back runs no networksetup at all.
struct WayOut {
    const char* name;
    bool ownSearchDomains;  // Ethernet has some: the start resets them
    bool pushed;            // the server's DNS settings reach the script
    bool openvpnKilled;     // SIGKILL, no down step; the client clears the command
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class DnsGivenBack : public Tunnel, public ::testing::WithParamInterface<WayOut> {};

TEST_P(DnsGivenBack, OnceAndOnlyWhereChanged) {
    const WayOut& way = GetParam();
    QProcess::execute("networksetup", {"-setdnsservers", "Ethernet", "192.0.2.53"});
    QProcess::execute("networksetup", {"-setdnsservers", "Wi-Fi", "192.0.2.54", "192.0.2.55"});
    if (way.ownSearchDomains) QProcess::execute("networksetup", {"-setsearchdomains", "Ethernet", "home.example"});
    // What each service gets back when the script changed it.
    std::vector<Argv> expected;
    for (const fakemac::Service& service : fakemac::services()) {
        for (const bool dns : {true, false}) {
            Argv call{dns ? "-setdnsservers" : "-setsearchdomains", service.name};
            const std::vector<std::string>& own = dns ? service.dns : service.search;
            call.insert(call.end(), own.begin(), own.end());
            if (own.empty()) call.push_back("Empty");
            if (way.pushed) expected.push_back(call);
        }
    }
    if (way.ownSearchDomains && !way.pushed) expected.push_back({"-setsearchdomains", "Ethernet", "home.example"});
    std::sort(expected.begin(), expected.end());

    startServer();
    startDaemon();
    startClient();
    const std::string before = macState();
    CmdAnswer started;
    ASSERT_NO_FATAL_FAILURE(
        connectOpenVpn(profile(way.pushed ? "" : "pull-filter ignore \"dhcp-option\"\n"), &started));
    ASSERT_EQ(serviceDns("Ethernet"), way.pushed ? Argv{"10.8.0.1"} : Argv{"192.0.2.53"});
    // Without a push the script does not wait for the recording.
    ASSERT_TRUE(waitUntil([] { return QFileInfo::exists(privateFolder() + "/dns-recorded"); }));

    fakemac::clearJournal();
    if (way.openvpnKilled) {
        // Debian's openvpn below the daemon's copy of the front.
        const QString front = privateFolder() + "/bin/openvpn";
        long killed = 0;
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo(entry.filePath() + "/exe").symLinkTarget() != "/usr/sbin/openvpn") continue;
            const QString stat = read(entry.filePath() + "/stat");
            const QString parent = stat.mid(stat.lastIndexOf(')') + 2).section(' ', 1, 1);
            if (QFileInfo("/proc/" + parent + "/exe").symLinkTarget() != front) continue;
            killed = entry.fileName().toLong();
            ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
        }
        ASSERT_NE(killed, 0);
        ASSERT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
        EXPECT_EQ(send(C::CLEAR_CMDS, CmdClearCmds{started.cmdId, P::OpenVpnUdp}).executed, 1);
    } else {
        EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
    }
    EXPECT_TRUE(waitUntil([] { return daemonLog().contains("The DNS settings are given back"); }))
        << daemonLog().toStdString();
    EXPECT_TRUE(toolProcesses().isEmpty());
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty());
    std::vector<Argv> calls = networksetupCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Tunnel, DnsGivenBack,
                         ::testing::Values(WayOut{"NothingResetNothingPushed", false, false, false},
                                           WayOut{"NothingResetPushed", false, true, false},
                                           WayOut{"ResetAndPushed", true, true, false},
                                           WayOut{"ResetNothingPushed", true, false, false},
                                           WayOut{"OpenVpnKilled", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Backups no start of this daemon wrote (put there by hand, or a crashed
// start's that recovery could not give back), one of them of a service the
// machine does not have: the start removes them, none given back, and its
// stop gives back only what it recorded, the machine's own settings.
TEST_F(Tunnel, AStopGivesBackOnlyWhatItsStartRecorded) {
    giveTheMacItsOwnDns();
    ASSERT_TRUE(QDir().mkpath("/var/log/zorvikvpn"));
    ASSERT_TRUE(QFile::setPermissions("/var/log/zorvikvpn", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    startServer();
    startDaemon();
    // Put there while the daemon runs: its recovery removes what it finds as it starts.
    writeFile("/var/log/zorvikvpn/ZorvikTandem_dns_Ethernet", "198.51.100.77\n", QFile::ReadOwner | QFile::WriteOwner);
    writeFile("/var/log/zorvikvpn/ZorvikTandem_dns_Ghost", "198.51.100.78\n", QFile::ReadOwner | QFile::WriteOwner);
    startClient();
    const std::string before = macState();

    CmdAnswer started;
    ASSERT_NO_FATAL_FAILURE(connectOpenVpn(profile(), &started));
    ASSERT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return daemonLog().contains("The DNS settings are given back"); }));
    EXPECT_EQ(macState(), before);
    EXPECT_TRUE(QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty())
        << QDir("/var/log/zorvikvpn").entryList(QDir::Files).join(' ').toStdString();
}

// Lines that would have openvpn give up root after the start (as admin
// interfaces write them) are left out, so openvpn can still undo its routes
// and DNS at the end; so are those of a router's client that would have it
// write its own log, pid and status files or go to the background: openvpn
// stays the daemon's child, its output the daemon's, and no file is written.
TEST_F(Tunnel, AProfileThatDropsRootConnectsAndIsUndone) {
    giveTheMacItsOwnDns();
    startServer("push \"route 198.51.100.0 255.255.255.0\"");
    startDaemon();
    startClient();
    const std::string before = macState();
    const CmdAnswer started =
        send(C::START_OPENVPN, openvpnRequest(profile("user nobody\ngroup nogroup\npersist-key\npersist-tun\ndaemon\n"
                                                      "writepid /tmp/owned-pid\nlog /tmp/owned-log\n"
                                                      "status /tmp/owned-status 1\nsyslog\n"
                                                      "socket-flags TCP_NODELAY\n")));
    ASSERT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
    const QString written = read(configFiles().filter("config.ovpn").value(0));
    for (const char* word : {"user ", "group ", "daemon", "writepid", "log ", "status ", "syslog"})
        EXPECT_FALSE(written.contains(QString("\n") + word)) << word << "\n" << written.toStdString();
    EXPECT_TRUE(written.contains("\nsocket-flags TCP_NODELAY\n")) << written.toStdString();
    for (const char* word : {"user", "group", "daemon", "writepid", "log", "status", "syslog"})
        EXPECT_TRUE(daemonLog().contains(QString("directive \"%1\" left out").arg(word))) << word << "\n"
                                                                                          << daemonLog().toStdString();
    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
    EXPECT_TRUE(outputShows(started.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    EXPECT_EQ(serviceSearch("Ethernet"), std::vector<std::string>{"vpn.example"});
    // openvpn sets the pushed route itself, in the sandbox's kernel.
    const auto pushedRoute = [] { return tunnel_rig::shell("ip route show 198.51.100.0/24").trimmed(); };
    EXPECT_TRUE(pushedRoute().contains("via 10.8.0.1")) << pushedRoute().toStdString();
    EXPECT_EQ(usersRunning(privateFolder() + "/bin/openvpn"), std::set<long>{0});
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));

    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
    EXPECT_EQ(pushedRoute(), "");
    EXPECT_TRUE(configFiles().isEmpty());
    for (const char* file : {"/tmp/owned-pid", "/tmp/owned-log", "/tmp/owned-status"})
        EXPECT_FALSE(QFileInfo::exists(file)) << file;
}

TEST_F(Tunnel, TheClientGoingAwayStopsOpenVpnAndGivesTheDnsBack) {
    giveTheMacItsOwnDns();
    startServer();
    startDaemon();
    startClient();
    const std::string before = macState();
    ASSERT_EQ(send(C::START_OPENVPN, openvpnRequest(profile())).executed, 1);
    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString();

    client_.stop();
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return macState() == before; }));
    EXPECT_TRUE(waitUntil([] { return configFiles().isEmpty(); }));
}

// The daemon's own copies of openvpn that run (its front, one per openvpn).
int openvpnsRunning() {
    return TunnelFixture::toolProcesses().filter(TunnelFixture::privateFolder() + "/bin/openvpn").size();
}

// A user's second start while the first runs, connected or still starting:
// the first ends and gives back what it changed before the second records
// the DNS, so only the second runs. A stop acts on the id it names: the
// first's (replaced) id and an unknown one stop nothing and the second stays
// up; the second's own stop leaves every service's DNS as before the first.
TEST_F(Tunnel, ASecondOpenVpnStartReplacesTheFirstAndEachStopActsOnItsId) {
    giveTheMacItsOwnDns();
    startServer();
    addUser("alice");
    startDaemon();
    startClient("alice");
    const std::string before = macState();
    for (const bool firstConnects : {true, false}) {
        SCOPED_TRACE(firstConnects ? "first connected" : "first still starting");
        const CmdAnswer first = send(C::START_OPENVPN, openvpnRequest(profile()));
        ASSERT_EQ(first.executed, 1) << first.error << daemonLog().toStdString();
        QString transcript;
        if (firstConnects) {
            ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
            ASSERT_TRUE(outputShows(first.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
            ASSERT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
        }

        const CmdAnswer second = send(C::START_OPENVPN, openvpnRequest(profile()));
        ASSERT_EQ(second.executed, 1) << second.error << daemonLog().toStdString();
        EXPECT_NE(second.cmdId, first.cmdId);
        EXPECT_EQ(send(C::GET_CMD_STATUS, CmdGetStatus{first.cmdId, P::OpenVpnUdp}).executed, 0);
        transcript.clear();
        ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
        ASSERT_TRUE(outputShows(second.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
        EXPECT_EQ(openvpnsRunning(), 1) << toolProcesses().join(' ').toStdString();
        EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});

        for (const uint32_t stale : {first.cmdId, second.cmdId + 100}) {
            SCOPED_TRACE(stale);
            EXPECT_EQ(toArchiveText(send(C::TASK_KILL, CmdTaskKill{stale, P::OpenVpnUdp, "", ""})),
                      toArchiveText(CmdAnswer{}));
            EXPECT_EQ(send(C::GET_CMD_STATUS, CmdGetStatus{second.cmdId, P::OpenVpnUdp}).executed, 1);
            EXPECT_EQ(openvpnsRunning(), 1);
            EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));
        }

        EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{second.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
        EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
        EXPECT_TRUE(configFiles().isEmpty());
        EXPECT_TRUE(waitUntil([] { return QDir("/var/log/zorvikvpn").entryList(QDir::Files).isEmpty(); }));
        // A late stop of either changes nothing more.
        EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{first.cmdId, P::OpenVpnUdp, "", ""}).executed, 0);
        EXPECT_EQ(send(C::CLEAR_CMDS, CmdClearCmds{first.cmdId, P::OpenVpnUdp}).executed, 1);
        EXPECT_EQ(macState(), before);
    }
}

// The same user's Xray road (xray, the bridge, its DNS and half routes)
// ends with everything it changed before that user's OpenVPN start records
// the DNS; a late stop of the Xray road takes nothing of openvpn's.
TEST_F(Tunnel, AnOpenVpnStartEndsTheSameUsersXrayRoadFirst) {
    giveTheMacItsOwnDns();
    startServer();
    startDaemon();
    startClient();
    const std::string before = macState();

    CmdStartXray xray;
    xray.resourcesDir = resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    xray.configText =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})";
    const CmdAnswer xrayStarted = send(C::START_XRAY, xray);
    ASSERT_EQ(xrayStarted.executed, 1) << xrayStarted.error << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(xrayStarted.cmdId, P::XRay, "started"));
    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = resources().toStdString();
    bridge.executableName = "tun2sock";
    const CmdAnswer bridged = send(C::START_XRAY_WINTUN_TUNNEL, bridge);
    ASSERT_EQ(bridged.executed, 1);
    ASSERT_TRUE(outputShows(bridged.cmdId, P::XRay, "tun://utun123"));
    EXPECT_TRUE(sendEmpty(C::MAC_UP_CONFIG).succeeded);
    ASSERT_EQ(send(C::UPDATE_XRAY_WINTUN_TUNNEL, bridge).executed, 1);
    ASSERT_EQ(serviceDns("Ethernet"), (std::vector<std::string>{"10.255.255.1", "10.255.255.2"}));

    const CmdAnswer started = send(C::START_OPENVPN, openvpnRequest(profile()));
    ASSERT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
    // Ended before the start went on, the bridge's device with them.
    const QStringList running = toolProcesses();
    EXPECT_EQ(running.filter("xray").size() + running.filter("v2ray").size() + running.filter("tun2sock").size(), 0)
        << running.join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return !interfaceExists("utun123"); }));
    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(started.cmdId, P::OpenVpnUdp, "Initialization Sequence Completed"));
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});

    for (const uint32_t id : {xrayStarted.cmdId, bridged.cmdId}) send(C::TASK_KILL, CmdTaskKill{id, P::XRay, "", ""});
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    EXPECT_EQ(openvpnsRunning(), 1);
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
}

// openvpn reaches its up script long before a slow recording is done: the
// script changes nothing until every service's settings are recorded (and
// the recording's own resets made), and the stop gives those back.
TEST_F(Tunnel, OpenVpnsDnsScriptWaitsForTheRecording) {
    giveTheMacItsOwnDns();
    startServer();
    slowTheDnsRecording(2000);
    startDaemon();
    startClient();
    const std::string before = macState();
    fakemac::clearJournal();

    ASSERT_EQ(send(C::START_OPENVPN, openvpnRequest(profile())).executed, 1);
    QString transcript;
    ASSERT_TRUE(managementConnected(transcript)) << transcript.toStdString() << daemonLog().toStdString();
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});

    const std::vector<Argv> calls = networksetupCalls();
    const auto firstChange = std::find_if(calls.begin(), calls.end(),
                                          [](const Argv& a) { return a.at(0).rfind("-set", 0) == 0; });
    std::set<std::string> readFirst;
    for (auto it = calls.begin(); it != firstChange; ++it)
        if (it->at(0).rfind("-get", 0) == 0) readFirst.insert(shown(*it).toStdString());
    EXPECT_EQ(readFirst,
              (std::set<std::string>{"-getdnsservers Ethernet", "-getsearchdomains Ethernet", "-getdnsservers Wi-Fi",
                                     "-getsearchdomains Wi-Fi", "-getdnsservers Thunderbolt Bridge",
                                     "-getsearchdomains Thunderbolt Bridge"}));
    // The script takes the services and their settings from the recording:
    // one listing, one query per setting, and the recording's resets all
    // come before the script's first change.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Argv{"-listallnetworkservices"}), 1);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Argv& a) { return a.at(0).rfind("-get", 0) == 0; }),
              6);
    long lastReset = -1, firstScriptChange = static_cast<long>(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].at(0).rfind("-set", 0) != 0) continue;
        const QString call = shown(calls[i]);
        if (call.contains("10.8.0.1") || call.contains("vpn.example"))
            firstScriptChange = std::min(firstScriptChange, static_cast<long>(i));
        else
            lastReset = static_cast<long>(i);
    }
    EXPECT_LT(lastReset, firstScriptChange);

    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
    EXPECT_EQ(macState(), before);
}

// A stop while the start's recording still runs (openvpn waiting on its
// hold) waits for the recording's end, then gives every service back what it
// had: by a kill, and by the client going away.
TEST_F(Tunnel, AStopDuringTheDnsRecordingLeavesTheDnsAsItWas) {
    giveTheMacItsOwnDns();
    makePki();
    slowTheDnsRecording(1500);
    startDaemon();
    const std::string before = macState();
    const Argv reset{"-setsearchdomains", "Ethernet", "Empty"};
    const Argv writtenBack{"-setsearchdomains", "Ethernet", "home.example"};
    for (const bool byKill : {true, false}) {
        SCOPED_TRACE(byKill ? "kill" : "client gone");
        startClient();
        fakemac::clearJournal();
        ASSERT_EQ(send(C::START_OPENVPN, openvpnRequest(profile())).executed, 1);
        if (byKill) {
            EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::OpenVpnUdp, "", ""}).executed, 1);
        } else {
            client_.stop();
        }
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
        // Generous: the stop waits for openvpn's end, then for the recording.
        EXPECT_TRUE(tunnel_rig::waitUntil(
            [&] { return indexOf(networksetupCalls(), writtenBack) >= 0 && macState() == before; }, 60000))
            << macState();
        const std::vector<Argv> calls = networksetupCalls();
        EXPECT_GE(indexOf(calls, reset), 0);
        EXPECT_LT(indexOf(calls, reset), indexOf(calls, writtenBack));
        EXPECT_FALSE(QFileInfo::exists(privateFolder() + "/dns-recorded"));
    }
}

// The DNS script on openvpn's way up, run by hand: it waits for the file
// the daemon names and writes once its recording is done, and when that
// never comes it fails (openvpn then stops) without changing anything. A
// whole recording spares it the listing and the queries; anything less
// (a failed recording, a cut one, one not root's) and it asks the system.
TEST_F(Tunnel, TheDnsScriptWaitsForTheRecordingOnlyWithinBounds) {
    if (fakemac::otherVpnWanted()) GTEST_SKIP() << "the script touches no route";
    giveTheMacItsOwnDns();
    const std::string before = macState();
    const QString marker = "/tmp/dns-recorded";
    const std::string whole =
        "Ethernet\n192.0.2.53\nhome.example\nWi-Fi\n192.0.2.54 192.0.2.55\nEmpty\n"
        "Thunderbolt Bridge\nEmpty\nEmpty\n.\n";
    struct Case {
        const char* name;
        bool named;             // the daemon named a marker
        bool written;           // and the recording wrote it
        std::string recording;  // with this
        bool asksTheSystem;
        int exitCode;
        const char* owner = "root";
    };
    const Case cases[] = {
        {"not started by the daemon", false, false, "", true, 0},
        {"recording failed", true, true, "", true, 0},
        {"recorded", true, true, whole, false, 0},
        {"recording cut short", true, true, whole.substr(0, whole.size() - 2), true, 0},
        {"recording not root's", true, true, whole, true, 0, "nobody"},
        {"never recorded", true, false, "", false, 1},
    };
    for (const Case& c : cases) {
        QFile::remove(marker);
        if (c.written) {
            ASSERT_TRUE(tunnel_rig::writeText(marker, QString::fromStdString(c.recording)));
            ASSERT_EQ(QProcess::execute("chown", {c.owner, marker}), 0);
        }
        fakemac::clearJournal();
        auto script = [&](const char* type) {
            QProcessEnvironment env;
            env.insert("script_type", type);
            env.insert("foreign_option_1", "dhcp-option DNS 10.8.0.1");
            if (c.named) env.insert("KESTRAVA_DNS_RECORDED", marker);
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(resources() + "/update_conf_dns", {"tun0", "1500", "1553", "10.8.0.2", "255.255.255.0", "init"});
            EXPECT_TRUE(p.waitForFinished(test_limits::scaled(60000))) << c.name;
            return p.exitCode();
        };
        EXPECT_EQ(script("up"), c.exitCode) << c.name;
        const std::vector<Argv> calls = networksetupCalls();
        EXPECT_EQ(std::any_of(calls.begin(), calls.end(), [](const Argv& a) { return a.at(0).rfind("-set", 0) != 0; }),
                  c.asksTheSystem)
            << c.name;
        EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{c.exitCode == 0 ? "10.8.0.1" : "192.0.2.53"})
            << c.name;
        EXPECT_EQ(script("down"), 0) << c.name;
        EXPECT_EQ(macState(), before) << c.name;
    }
    QFile::remove(marker);
}

// Each start that must not run answers with the failure and changes nothing.
// The requests come from a plain user: files are read with that user's rights.
TEST_F(Tunnel, RefusedStartsLeaveNothingBehind) {
    giveTheMacItsOwnDns();
    makePki();
    // A copy of the tools whose openvpn no longer matches its signature.
    const QString tampered = "/tmp/Tampered/Resources";
    run("bash", {"-c", "mkdir -p /tmp/Tampered && cp -a '" + resources() + "' " + tampered + " && printf x >> " +
                           tampered + "/openvpn"});
    addUser("alice");
    // A root-only file, and what a user can make in a folder of its own.
    writeFile("/var/tmp/root-only", "root\nhunter2\n", QFile::ReadOwner | QFile::WriteOwner);
    run("bash", {"-c", R"(set -e; cd /home/alice
        printf 'alice\nsecret\n' > own; mkdir real; cp own real/own
        ln -s /var/tmp/root-only root-link; ln -s own own-link; ln -s real linked; mkfifo fifo
        chown -R alice:alice /home/alice)"});
    startDaemon();
    startClient("alice");
    fakemac::clearJournal();
    const std::string before = macState();

    struct Case {
        std::string name;
        CmdStartOpenVPN request;
        std::string error;
    };
    auto withProfile = [&](const QString& extra) { return openvpnRequest(profile(extra)); };
    // A file line after the inline blocks: one before them is replaced by the block and never read.
    auto withFileLine = [&](const QString& line) { return openvpnRequest(profile() + line + "\n"); };
    auto withArgs = [&](const QString& args) {
        CmdStartOpenVPN r = openvpnRequest(profile());
        r.extraArgs += " " + args.toStdString();
        return r;
    };
    auto withCredentials = [&](const std::string& path) {
        CmdStartOpenVPN r = openvpnRequest(profile());
        r.authUserPassPath = path;
        return r;
    };
    CmdStartOpenVPN newline = openvpnRequest(profile());
    newline.resourcesDir = "/tmp/x'\nplugin /tmp/evil.so\n#";
    CmdStartOpenVPN quoted = openvpnRequest(profile());
    quoted.resourcesDir = "/tmp/x' /bin/sh -c 'id";
    CmdStartOpenVPN otherTool = openvpnRequest(profile());
    otherTool.executableName = "../Resources/openvpn";
    const std::string unreadable = "cannot be read by the requesting user";
    std::vector<Case> cases = {
        {"empty profile", openvpnRequest(""), "Empty OpenVPN profile"},
        // Lines the check must read as openvpn does; the unsafe line is named, not the first one refused.
        {"block hidden behind ignore-unknown-option",
         withProfile("ignore-unknown-option <x>\n<x> y\nscript-security 2\nroute-up \"/bin/sh -c 'id > /tmp/owned'\""),
         "\"route-up\" is not allowed: it would run a program as root"},
        {"block with words", withProfile("<x> y\nroute-up \"/bin/sh -c 'id > /tmp/owned'\""),
         "\"route-up\" is not allowed: it would run a program as root"},
        {"block alone", withProfile("ignore-unknown-option <x>\n<x> y"), "\"ignore-unknown-option\" covers \"<x>\""},
        {"route-up", withProfile("route-up \"/bin/sh -c 'id > /tmp/owned'\""), "\"route-up\""},
        {"quoted name", withProfile("\"route-up\" /bin/id"), "\"route-up\""},
        {"dashed name", withProfile("--route-up /bin/id"), "\"route-up\""},
        {"through setenv opt", withProfile("setenv opt route-up /bin/id"), "\"route-up\""},
        {"escaped plugin", withProfile("pl\\ugin /tmp/evil.so"), "backslash"},
        {"open quote", withProfile("verb \"3"), "quote"},
        {"line too long", withProfile("# " + QString(300, 'a') + "\nroute-up /bin/id"), "longer than openvpn reads"},
        {"up elsewhere", openvpnRequest(profile().replace("up %1", "up /tmp/evil.sh")), "\"up\""},
        {"setenv", withProfile("setenv LD_PRELOAD /tmp/evil.so"), "LD_PRELOAD"},
        {"replay file", withProfile("replay-persist /tmp/owned"), "it would have root write a file the profile names"},
        {"another configuration", withProfile("config /tmp/owned"), "a file outside the profile"},
        {"management socket", withProfile("management /tmp/owned unix"), "loopback"},
        {"provider by path", withProfile("providers legacy default /tmp/evil.so"),
         "\"providers\" is not allowed with \"/tmp/evil.so\": it names a file, which openvpn would load as code"},
        // Files named by the profile, the request's options and its credentials field.
        {"auth-user-pass /etc/shadow", withProfile("auth-user-pass /etc/shadow"), unreadable},
        {"root-only by link", withProfile("auth-user-pass /home/alice/root-link"), "symbolic link"},
        {"own file by link", withFileLine("ca /home/alice/own-link"), "symbolic link"},
        {"own file in a linked folder", withFileLine("ca /home/alice/linked/own"), "symbolic link"},
        {"fifo", withFileLine("ca /home/alice/fifo"), "not a regular file"},
        {"device", withFileLine("ca /dev/zero"), "not a regular file"},
        // The reading thread is the daemon's own: its files in /proc would let it in.
        {"the daemon's memory map", withProfile(QString("auth-user-pass /proc/%1/maps").arg(daemon_.processId())),
         unreadable},
        {"askpass", withProfile("askpass /var/tmp/root-only"), unreadable},
        {"management password file", withProfile("management 127.0.0.1 7505 /var/tmp/root-only"), unreadable},
        {"socks-proxy credentials", withProfile("socks-proxy 192.0.2.1 1080 /var/tmp/root-only"), unreadable},
        {"http-proxy credentials", withProfile("http-proxy 192.0.2.1 3128 /var/tmp/root-only"), unreadable},
        {"credentials field", withCredentials("/etc/shadow"), unreadable},
        {"credentials field by link", withCredentials("/home/alice/root-link"), "symbolic link"},
        {"credentials field fifo", withCredentials("/home/alice/fifo"), "not a regular file"},
        {"credentials field gone", withCredentials("/home/alice/gone"),
         "/home/alice/gone (auth-user-pass) does not exist"},
        {"credentials option", withArgs("--auth-user-pass /etc/shadow"), unreadable},
        {"ca option", withArgs("--ca /var/tmp/root-only"), unreadable},
        {"route-up option", withArgs("--route-up /bin/sh"), "\"route-up\""},
        {"management socket option", withArgs("--management /tmp/owned unix"), "loopback"},
        // The request's tool and folder.
        {"line end in the folder", newline, "tool path"},
        {"quote in the folder", quoted, ""},  // the profile names the daemon's copy, never this folder
        {"tool path", otherTool, "tool path"},
        {"tampered openvpn", openvpnRequest(profile(), tampered), "The signature of " + tampered.toStdString()},
    };
    for (const char* option : {"ca", "cert", "key", "pkcs12", "tls-auth", "tls-crypt", "tls-crypt-v2", "secret",
                               "crl-verify", "extra-certs", "dh", "http-proxy-user-pass"})
        cases.push_back({option, withFileLine(QString(option) + " /var/tmp/root-only"), unreadable});
    for (const Case& c : cases) {
        const CmdAnswer answer = send(C::START_OPENVPN, c.request);
        EXPECT_EQ(answer.executed, 0) << c.name;
        EXPECT_FALSE(answer.succeeded) << c.name;
        EXPECT_EQ(answer.cmdId, 0u) << c.name;
        EXPECT_NE(answer.error.find(c.error), std::string::npos) << c.name << ": " << answer.error;
        EXPECT_EQ(answer.error.find("hunter2"), std::string::npos) << c.name << ": " << answer.error;
    }
    EXPECT_NE(daemonLog().indexOf("OpenVPN executable signature incorrect"), -1);
    EXPECT_TRUE(toolProcesses().isEmpty());
    EXPECT_TRUE(configFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/tmp/owned"));
    EXPECT_EQ(macState(), before);
    for (const fakemac::Call& call : fakemac::journal()) ADD_FAILURE() << "ran " << call.tool;
}

// openvpn starts but ends at once on a profile it cannot use: the end is
// pushed to the client, and clearing the command gives everything back.
TEST_F(Tunnel, AProfileOpenVpnRejectsEndsWithANoticeAndIsCleared) {
    giveTheMacItsOwnDns();
    makePki();
    startDaemon();
    startClient();
    const std::string before = macState();
    const CmdStartOpenVPN request = openvpnRequest(profile("remote-cert-tls nobody"));
    const CmdAnswer started = send(C::START_OPENVPN, request);
    ASSERT_EQ(started.executed, 1);

    const QString notice = clientLine("read 1");
    ASSERT_TRUE(notice.startsWith("answer 1 ")) << notice.toStdString();
    const CmdAnswer ended = parseAnswer(notice);
    EXPECT_EQ(ended.exitCode, vpn::ExitCode::VPNCrash);
    EXPECT_EQ(ended.cmdId, started.cmdId);
    EXPECT_EQ(ended.log, "Execution finished.");
    EXPECT_TRUE(waitUntil([] { return configFiles().isEmpty(); }));

    const CmdAnswer cleared = send(C::CLEAR_CMDS, CmdClearCmds{started.cmdId, P::OpenVpnUdp});
    EXPECT_EQ(cleared.executed, 1);
    EXPECT_TRUE(toolProcesses().isEmpty());
    EXPECT_EQ(macState(), before);
}

// The Xray road: xray (our front of v2ray), the bridge's device, the address
// on it, then DNS and both halves of the address space into the tunnel.
TEST_F(Tunnel, XrayRoadMovesRoutesAndDnsIntoTheTunnelAndBack) {
    giveTheMacItsOwnDns();
    startEcho();
    startDaemon();
    startClient();
    const std::string before = macState();

    CmdStartXray xray;
    xray.resourcesDir = resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    xray.configText = R"({"log":{"access":"/etc/cron.d/owned"},"outbounds":[{"protocol":"freedom"}]})";
    const CmdAnswer refused = send(C::START_XRAY, xray);
    EXPECT_EQ(refused.executed, 0);
    EXPECT_NE(refused.error.find("log file"), std::string::npos) << refused.error;
    EXPECT_TRUE(configFiles().isEmpty());

    // The client's text escapes its quotes; the runner takes them back.
    xray.configText = R"({\"inbounds\":[{\"listen\":\"127.0.0.1\",\"port\":10801,\"protocol\":\"socks\",)"
                      R"(\"settings\":{\"udp\":true}}],\"outbounds\":[{\"protocol\":\"freedom\"}]})";
    const CmdAnswer started = send(C::START_XRAY, xray);
    ASSERT_EQ(started.executed, 1) << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(started.cmdId, P::XRay, "started"));
    EXPECT_EQ(usersRunning("/usr/bin/v2ray"), std::set<long>{kToolUid});

    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = resources().toStdString();
    bridge.executableName = "tun2sock";
    const CmdAnswer bridged = send(C::START_XRAY_WINTUN_TUNNEL, bridge);
    ASSERT_EQ(bridged.executed, 1);
    ASSERT_TRUE(outputShows(bridged.cmdId, P::XRay, "tun://utun123 <-> socks5://127.0.0.1:10801"));

    const CmdAnswer up = sendEmpty(C::MAC_UP_CONFIG);
    EXPECT_TRUE(up.succeeded);
    EXPECT_EQ(up.executed, 0);
    ASSERT_TRUE(interfaceExists("utun123"));

    const CmdAnswer routed = send(C::UPDATE_XRAY_WINTUN_TUNNEL, bridge);
    EXPECT_EQ(routed.executed, 1);
    EXPECT_TRUE(routed.succeeded);
    QStringList tunnelRoutes;
    for (const fakemac::Route& r : fakemac::routes())
        tunnelRoutes << QString::fromStdString(fakemac::routeDisplayName(r) + " " + r.gateway);
    EXPECT_TRUE(tunnelRoutes.contains("0/1 10.255.0.1")) << tunnelRoutes.join('|').toStdString();
    EXPECT_TRUE(tunnelRoutes.contains("128.0/1 10.255.0.1"));
    EXPECT_TRUE(tunnelRoutes.contains("203.0.113.7 192.168.1.1"));
    // The default route stays; the halves route past it.
    EXPECT_TRUE(tunnelRoutes.contains("default 192.168.1.1"));
    EXPECT_EQ(serviceDns("Ethernet"), (std::vector<std::string>{"10.255.255.1", "10.255.255.2"}));
    EXPECT_TRUE(configFiles().isEmpty());
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));

    const CmdAnswer killed = send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""});
    EXPECT_EQ(killed.executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([] { return !interfaceExists("utun123"); }));
    EXPECT_EQ(macState(), before);
    // The clean-up's second call (one per tracked command) changes nothing more.
    EXPECT_EQ(send(C::CLEAR_CMDS, CmdClearCmds{0, P::XRay}).executed, 1);
    EXPECT_EQ(macState(), before);
}

// A configuration that would have xray create or follow files as root,
// read root's keys or listen beyond the machine is refused by field, and
// nothing appears; what runs has the tool account's rights and its own
// folder, with its configuration readable by it alone.
TEST_F(Tunnel, XrayNeverTouchesRootsFilesNorListensWide) {
    tunnel_rig::shell("printf secret > /etc/victim && chmod 0600 /etc/victim && ln -sfn /etc/victim /tmp/trick.lock");
    startEcho();
    startDaemon();
    startClient();
    const QString etcBefore = tunnel_rig::shell("ls -A /etc | md5sum");
    CmdStartXray xray;
    xray.resourcesDir = resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    const struct {
        const char* config;
        const char* field;
    } attacks[] = {
        {R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","streamSettings":{"network":"domainsocket","dsSettings":{"path":"/tmp/trick"}}}],"outbounds":[{"protocol":"freedom"}]})",
         "inbounds[0].streamSettings.dsSettings"},
        {R"({"inbounds":[{"listen":"/etc/xray.sock","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})",
         "inbounds[0].listen"},
        {R"({"inbounds":[{"listen":"0.0.0.0","port":81,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})",
         "inbounds[0].listen"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":81,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})",
         "inbounds[0].port"},
        {R"({"inbounds":[{"listen":"127.0.0.1","Listen":"0.0.0.0","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})",
         "inbounds[0].Listen"},
        {R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"vless","streamSettings":{"security":"tls","tlsSettings":{"certificates":[{"certificateFile":"/etc/victim","keyFile":"/etc/victim"}]}}}]})",
         "outbounds[0].streamSettings.tlsSettings.certificates[0].certificateFile"},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.config);
        xray.configText = attack.config;
        const CmdAnswer refused = send(C::START_XRAY, xray);
        EXPECT_EQ(refused.executed, 0);
        EXPECT_NE(refused.error.find(std::string(attack.field) + ": "), std::string::npos) << refused.error;
        EXPECT_TRUE(toolProcesses().isEmpty()) << toolProcesses().join(' ').toStdString();
    }
    EXPECT_EQ(read("/etc/victim"), "secret");
    EXPECT_EQ(tunnel_rig::shell("ls -A /etc | md5sum"), etcBefore);
    EXPECT_TRUE(configFiles().isEmpty());

    xray.configText =
        R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})";
    const CmdAnswer started = send(C::START_XRAY, xray);
    ASSERT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(started.cmdId, P::XRay, "started"));
    EXPECT_EQ(usersRunning("/usr/bin/v2ray"), std::set<long>{kToolUid});
    const QString folder = privateFolder() + "/xray";
    EXPECT_EQ(tunnel_rig::shell("stat -c '%u %a' " + folder + " " + folder + "/xray_config.json"),
              "1639 700\n1639 600\n");
    EXPECT_EQ(tunnel_rig::shell("stat -c '%U:%G %a' " + privateFolder()), "root:zorvikvpn 710\n");
    EXPECT_TRUE(echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801));
    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_EQ(read("/etc/victim"), "secret");
}

// The installed xray's reading of each spelling of listen, seen by running
// v2ray (whose Go 1.19 reader it is) on the configuration alone in this
// sandbox, against the daemon's answer to it: a spelling v2ray takes for
// listen is checked as listen; one it ignores, listening on every address
// where a machine on the LAN reaches it, is refused, and so is one an xray
// built with another Go may read otherwise.
TEST_F(Tunnel, XrayListenSpellingsAreCheckedAsV2rayReadsThemOrRefused) {
    startDaemon();
    startClient();
    CmdStartXray xray;
    xray.resourcesDir = resources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    const struct {
        const char* key;        // as the configuration's text spells it
        const char* listening;  // where v2ray listens, as ss shows it
        const char* field;      // the refused field; empty: it runs
    } spellings[] = {
        {"listen", "127.0.0.1:10801", ""},
        {"LISTEN", "127.0.0.1:10801", ""},
        {R"(\u006cisten)", "127.0.0.1:10801", ""},
        {R"(l\u0131sten)", "*:10801", u8"inbounds[0].l\u0131sten"},
        {R"(l\u0130sten)", "*:10801", u8"inbounds[0].l\u0130sten"},
        {R"(li\u017Ften)", "127.0.0.1:10801", u8"inbounds[0].li\u017Ften"},
    };
    const QString file = "/tmp/spelling.json";
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.key);
        const std::string config =
            std::string(R"({"inbounds":[{")") + spelling.key +
            R"(":"127.0.0.1","port":10801,"protocol":"socks"}],"outbounds":[{"protocol":"freedom"}]})";
        ASSERT_TRUE(tunnel_rig::writeText(file, QString::fromStdString(config)));
        QProcess v2ray;
        v2ray.start("/usr/bin/v2ray", {"-config", file});
        QString listening;
        ASSERT_TRUE(waitUntil([&listening] {
            listening = tunnel_rig::shell("ss -Hltn 'sport = :10801' | awk '{print $4}'").trimmed();
            return !listening.isEmpty();
        })) << v2ray.readAll().toStdString();
        EXPECT_EQ(listening.toStdString(), spelling.listening);
        // The router's side of en0 stands for a machine on the LAN.
        const bool fromLan = tunnel_rig::shell(
                                 "ip netns exec internet bash -c "
                                 "'exec 3<>/dev/tcp/192.168.1.10/10801' 2>/dev/null && echo open") == "open\n";
        EXPECT_EQ(fromLan, std::string(spelling.listening) == "*:10801");
        v2ray.kill();
        ASSERT_TRUE(v2ray.waitForFinished(test_limits::scaled(10000)));

        xray.configText = config;
        const CmdAnswer answer = send(C::START_XRAY, xray);
        if (*spelling.field) {
            EXPECT_EQ(answer.executed, 0);
            EXPECT_NE(answer.error.find(std::string(spelling.field) + ": "), std::string::npos) << answer.error;
            EXPECT_TRUE(toolProcesses().isEmpty()) << toolProcesses().join(' ').toStdString();
            continue;
        }
        ASSERT_EQ(answer.executed, 1) << answer.error;
        ASSERT_TRUE(outputShows(answer.cmdId, P::XRay, "started"));
        EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{0, P::XRay, "", ""}).executed, 1);
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    }
}

// A local user who points the daemon at a package of their own must never
// get root to run anything but the signed tools: the daemon runs checked
// copies from its own root-only folder, and that folder is gone once the
// daemon ends.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"
#include "common/platform/darwin/private_temp.h"
#include "tunnel_fixture.h"
#include "test_limits.h"

using namespace ServiceCommunication;
using C = HelperCommand;
using P = protocol::VpnProtocolType;

namespace {

constexpr const char* kUser = "mallory";
constexpr const char* kPackage = "/tmp/mallory/Kestrava.app";
constexpr const char* kEvil = "/tmp/mallory/evil";
// What the replacement leaves behind whenever it runs: the user id it ran as.
constexpr const char* kEvilRan = "/tmp/evil.ran";

QString userResources() {
    return QString(kPackage) + "/Contents/Resources";
}

// Empty when the script succeeded, else what it printed.
std::string bash(const QString& script) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", {"-c", "set -e\n" + script});
    p.waitForFinished(test_limits::scaled(60000));
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return "failed: " + script.toStdString() + "\n" + p.readAll().toStdString();
}

// The user and their own signed copy of the package, with a program of
// theirs ready to take a tool's place.
std::string makeUsersPackage(const QString& resources) {
    return bash(QString("id %1 >/dev/null 2>&1 || useradd -M %1\n"
                        "mkdir -p %2/Contents/MacOS\n"
                        "cp -r '%3' %2/Contents/\n"
                        "printf '#!/bin/sh\\nid -u >> %4\\n' > %5\n"
                        "chmod 0755 %5\n"
                        "chown -R %1: /tmp/mallory\n")
                    .arg(kUser, kPackage, resources, kEvilRan, kEvil));
}

// The user swaps the named tools of their package for their own program.
QString swapAsUser(const QStringList& tools) {
    return QString(
               "setpriv --reuid=%1 --regid=%1 --clear-groups sh -c "
               "'for t in %2; do cp %3 %4/$t.new && mv -f %4/$t.new %4/$t; done'")
        .arg(kUser, tools.join(' '), kEvil, userResources());
}

QString privateBin() {
    return TunnelFixture::privateFolder() + "/bin/";
}

// Programs of running processes that lie under folder.
QStringList runningFrom(const QString& folder) {
    QStringList found;
    for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
        if (exe.startsWith(folder)) found << exe;
    }
    return found;
}

bool leftoverTempFolders() {
    return !QDir("/tmp").entryList({"K7ZQ2WXB5D.Kestrava.helper.*"}, QDir::AllEntries | QDir::System).isEmpty();
}

}  // namespace

class ToolCopy : public TunnelFixture {
protected:
    void SetUp() override { ASSERT_EQ(makeUsersPackage(resources()), ""); }

    static void expectEvilNeverRan() {
        EXPECT_FALSE(QFile::exists(kEvilRan)) << "the replacement ran as uid " << read(kEvilRan).toStdString();
    }
};

// The swap lands after the check, as openvpn starts: the first networksetup
// call of the DNS recording (which runs beside openvpn's start) swaps
// openvpn and its DNS script in the user's package.
TEST_F(ToolCopy, ASwapBetweenTheCheckAndTheStartNeverRunsAsRoot) {
    startServer();
    const QString swapped = "/tmp/swap.done";
    ASSERT_EQ(bash(QString("mv /usr/sbin/networksetup /usr/sbin/networksetup.real\n"
                           "cat > /usr/sbin/networksetup <<'EOF'\n"
                           "#!/bin/bash\n"
                           "if mkdir %1 2>/dev/null; then %2; fi\n"
                           "exec -a networksetup /usr/sbin/networksetup.real \"$@\"\n"
                           "EOF\n"
                           "chmod 0755 /usr/sbin/networksetup\n")
                       .arg(swapped, swapAsUser({"openvpn", "update_conf_dns"}))),
              "");
    startDaemon();
    startClient();
    CmdSetApplicationPath path;
    path.pathApp = (QString(kPackage) + "/Contents/MacOS").toStdString();
    send(C::SET_APPLICATION_PATH, path);

    const CmdAnswer started = send(C::START_OPENVPN, openvpnRequest(profile(), userResources()));
    ASSERT_EQ(started.executed, 1) << started.error << daemonLog().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(swapped); }));
    ASSERT_TRUE(waitUntil([&] { return read(userResources() + "/openvpn") == read(kEvil); }));

    // The checked openvpn connects and its checked DNS script sets the pushed server.
    QString transcript;
    const bool connected = managementConnected(transcript);
    expectEvilNeverRan();
    ASSERT_TRUE(connected) << transcript.toStdString() << daemonLog().toStdString();
    EXPECT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }));
    for (const QString& exe : toolProcesses()) EXPECT_TRUE(exe.startsWith(privateBin())) << exe.toStdString();
    EXPECT_TRUE(runningFrom("/tmp/mallory").isEmpty());

    EXPECT_EQ(send(C::TASK_KILL, CmdTaskKill{started.cmdId, P::OpenVpnUdp, "", ""}).executed, 1);
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
    EXPECT_NE(serviceDns("Ethernet"), std::vector<std::string>{"10.8.0.1"});
    expectEvilNeverRan();
}

// Every other road: what runs is the checked copy, and a swap after the
// start reaches neither the running tools nor those the stop runs.
TEST_F(ToolCopy, EveryToolRunsFromTheDaemonsCopyAndASwapAfterTheStartNeverRuns) {
    startDaemon();
    startClient();
    CmdSetApplicationPath path;
    path.pathApp = (QString(kPackage) + "/Contents/MacOS").toStdString();
    send(C::SET_APPLICATION_PATH, path);

    CmdStartXray xray;
    xray.resourcesDir = userResources().toStdString();
    xray.executableName = "xray";
    xray.remoteIp = "203.0.113.7";
    xray.configText = R"({\"inbounds\":[{\"listen\":\"127.0.0.1\",\"port\":10801,\"protocol\":\"socks\",)"
                      R"(\"settings\":{\"udp\":true}}],\"outbounds\":[{\"protocol\":\"freedom\"}]})";
    CmdStartWintunTunnel bridge;
    bridge.resourcesDir = userResources().toStdString();
    bridge.executableName = "tun2sock";
    CmdStartShadowSocks shadowsocks;
    shadowsocks.isTunMode = true;
    shadowsocks.serverIp = shadowsocks.serverHost = "203.0.113.7";
    shadowsocks.port = 8388;
    shadowsocks.password = "secret";
    shadowsocks.resourcesDir = userResources().toStdString();
    shadowsocks.executableName = "sslocal";

    // What runs, once the tools have started: each a checked copy (the xray
    // front, a copy too, runs v2ray below it).
    QStringList copies;
    const auto copiesRun = [&](const QStringList& expected) {
        return waitUntil([&] {
            copies.clear();
            for (const QString& exe : toolProcesses())
                if (exe != "/usr/bin/v2ray") copies << QFileInfo(exe.section(' ', 0, 0)).fileName();
            copies.sort();
            return copies == expected && toolProcesses().contains("/usr/bin/v2ray") == expected.contains("xray");
        });
    };
    const auto allFromCopies = [] {
        for (const QString& exe : toolProcesses()) {
            if (exe != "/usr/bin/v2ray") {
                EXPECT_TRUE(exe.startsWith(privateBin())) << exe.toStdString();
            }
        }
        EXPECT_TRUE(runningFrom("/tmp/mallory").isEmpty());
    };

    const CmdAnswer x = send(C::START_XRAY, xray);
    ASSERT_EQ(x.executed, 1) << daemonLog().toStdString();
    ASSERT_TRUE(outputShows(x.cmdId, P::XRay, "started"));
    const CmdAnswer b = send(C::START_XRAY_WINTUN_TUNNEL, bridge);
    ASSERT_EQ(b.executed, 1);
    ASSERT_TRUE(outputShows(b.cmdId, P::XRay, "tun://"));
    EXPECT_TRUE(copiesRun({"tun2sock", "xray"})) << copies.join(' ').toStdString();
    allFromCopies();

    // One connection of a user at a time: the Shadowsocks start ends the
    // Xray road first, after its originals were swapped.
    ASSERT_EQ(bash(swapAsUser({"xray", "tun2sock"})), "");
    ASSERT_EQ(send(C::START_SHADOWSOCKS, shadowsocks).executed, 1) << daemonLog().toStdString();
    ASSERT_EQ(send(C::START_WIREGUARD, CmdStartWireGuard{}).executed, 1) << daemonLog().toStdString();
    EXPECT_TRUE(copiesRun({"sslocal", "zorvikx5-go"})) << copies.join(' ').toStdString();
    allFromCopies();

    ASSERT_EQ(bash(swapAsUser({"sslocal", "zorvikx5-go", "zorvikx5-wg", "openvpn"})), "");
    // The client's end stops every tool; the WireGuard tear-down runs wg again.
    client_.stop();
    EXPECT_TRUE(
        tunnel_rig::waitUntil([this] { return countLogLines("log 1 Finish disconnecting from client app") >= 1; },
                              60000));
    EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }))
        << toolProcesses().join(' ').toStdString() << daemonLog().toStdString();
    expectEvilNeverRan();
}

// A signed program of the package runs only in the role it was signed for,
// and a tool's original is read with the sender's rights, through no link,
// as a regular file only: the daemon itself and the bridge are no openvpn,
// a device node is never opened, a root-only file is not the user's.
TEST_F(ToolCopy, NoSignedProgramRunsInAnothersRoleAndOriginalsAreReadAsTheSender) {
    const QString daemonProgram = resources() + "/../Library/LaunchServices/K7ZQ2WXB5D.Kestrava.helper";
    ASSERT_EQ(
        bash(
            QString("mkdir -p /tmp/mallory/daemon /tmp/mallory/bridge /root/tools\n"
                    "cp %1 /tmp/mallory/daemon/openvpn && cp %1.sig /tmp/mallory/daemon/openvpn.sig\n"
                    "cp %2/tun2sock /tmp/mallory/bridge/openvpn && cp %2/tun2sock.sig /tmp/mallory/bridge/openvpn.sig\n"
                    "cp %2/openvpn %2/openvpn.sig /root/tools/ && chmod 0700 /root/tools\n"
                    "ln -sfn %2 /tmp/mallory/link\n"
                    "mkdir /tmp/mallory/large && truncate -s 257M /tmp/mallory/large/openvpn\n"
                    "chown -R %3: /tmp/mallory")
                .arg(daemonProgram, resources(), kUser)),
        "");
    startDaemon();
    startClient(kUser);
    const struct {
        QString folder;
        const char* name;
        const char* reason;
    } cases[] = {
        {"/tmp/mallory/daemon", "openvpn", "signed as \"K7ZQ2WXB5D.Kestrava.helper\", not as \"openvpn\""},
        {"/tmp/mallory/bridge", "openvpn", "signed as \"tun2sock\", not as \"openvpn\""},
        {"/dev", "null", "not a regular file"},
        {"/root/tools", "openvpn", "cannot be read by the requesting user"},
        {"/tmp/mallory/link", "openvpn", "reached through a symbolic link"},
        {"/tmp/mallory/large", "openvpn", "not a regular file of at most 268435456 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        CmdStartOpenVPN request = openvpnRequest(profile(), c.folder);
        request.executableName = c.name;
        // The reason goes to the client, which logs it.
        const CmdAnswer refused = send(C::START_OPENVPN, request);
        EXPECT_EQ(refused.executed, 0);
        EXPECT_NE(refused.error.find(c.reason), std::string::npos) << refused.error;
        EXPECT_NE(daemonLog().indexOf(c.reason), -1) << daemonLog().toStdString();
        EXPECT_TRUE(toolProcesses().isEmpty()) << toolProcesses().join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(privateBin() + "openvpn"));
    }
    // Nothing ran in openvpn's place: the daemon still answers, its folder intact.
    EXPECT_TRUE(QFileInfo(kSocket).exists());
    EXPECT_EQ(send(C::GET_CMD_STATUS, CmdGetStatus{0, P::OpenVpnUdp}).executed, 0);
    EXPECT_TRUE(QFileInfo(privateFolder()).isDir());
    ASSERT_EQ(bash("rm -rf /root/tools"), "");
}

// A folder above the copies that others may write to is no place to run
// anything from.
TEST_F(ToolCopy, NothingRunsWhenAFolderAboveTheCopiesIsWritableByOthers) {
    startDaemon();
    startClient();
    CmdStartShadowSocks shadowsocks;
    shadowsocks.isTunMode = true;
    shadowsocks.serverIp = shadowsocks.serverHost = "203.0.113.7";
    shadowsocks.port = 8388;
    shadowsocks.password = "secret";
    shadowsocks.resourcesDir = resources().toStdString();
    shadowsocks.executableName = "sslocal";
    ASSERT_EQ(bash("chmod o+w /private/var/run"), "");
    const CmdAnswer refused = send(C::START_SHADOWSOCKS, shadowsocks);
    ASSERT_EQ(bash("chmod o-w /private/var/run"), "");
    EXPECT_EQ(refused.executed, 0);
    EXPECT_NE(refused.error.find("writable by someone other than root"), std::string::npos) << refused.error;
    EXPECT_TRUE(toolProcesses().isEmpty());
}

class PrivateFolder : public TunnelFixture {};

// The folder holds nothing from an earlier daemon and is gone once the
// daemon ends: on SIGTERM (how launchd stops it) and when main returns
// (here: the socket cannot be made); nothing lands in /tmp.
TEST_F(PrivateFolder, EmptiedAtStartAndRemovedAtTheEnd) {
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "return from main");
        ASSERT_EQ(bash(QString("mkdir -p %1/bin && touch %1/left-by-a-crash %1/bin/openvpn")
                           .arg(darwin::kHelperPrivateFolder)),
                  "");
        if (!signal) {
            // A folder in the socket's place: the daemon cannot listen and ends.
            ASSERT_EQ(bash(QString("rm -f %1 && mkdir %1 && touch %1/x").arg(kSocket)), "");
            QProcess daemon;
            daemon.start(KESTRAVA_DAEMON, QStringList());
            ASSERT_TRUE(daemon.waitForFinished(test_limits::scaled(60000)));
            EXPECT_EQ(daemon.exitCode(), 1);
            ASSERT_EQ(bash(QString("rm -r %1").arg(kSocket)), "");
        } else {
            startDaemon();
            struct stat st {};
            ASSERT_EQ(::lstat(darwin::kHelperPrivateFolder, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_TRUE(QDir(darwin::kHelperPrivateFolder)
                            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                            .isEmpty());

            startClient();
            CmdStartShadowSocks shadowsocks;
            shadowsocks.isTunMode = true;
            shadowsocks.serverIp = shadowsocks.serverHost = "203.0.113.7";
            shadowsocks.port = 8388;
            shadowsocks.password = "secret";
            shadowsocks.resourcesDir = resources().toStdString();
            shadowsocks.executableName = "sslocal";
            ASSERT_EQ(send(C::START_SHADOWSOCKS, shadowsocks).executed, 1) << daemonLog().toStdString();
            EXPECT_TRUE(QFileInfo::exists(QString(darwin::kHelperPrivateFolder) + "/bin/sslocal"));

            // The clean-up before the end stops the tool; then the folder goes.
            ASSERT_EQ(::kill(static_cast<pid_t>(daemon_.processId()), SIGTERM), 0);
            ASSERT_TRUE(daemon_.waitForFinished(test_limits::scaled(60000)));
            EXPECT_EQ(daemon_.exitCode(), 1) << daemonLog().toStdString();
            EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); }));
            client_.stop();
        }
        EXPECT_FALSE(QFileInfo::exists(darwin::kHelperPrivateFolder));
        EXPECT_FALSE(leftoverTempFolders());
    }
}

// A link or someone else's folder at the folder's place: the daemon does
// not start and leaves what it found as it was.
TEST_F(PrivateFolder, ALinkOrAForeignFolderInItsPlaceIsRefused) {
    ASSERT_EQ(makeUsersPackage(resources()), "");
    const QString target = "/tmp/mallory/target";
    for (const char* kind : {"link", "foreign folder"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(bash(QString("rm -rf %1 %2 && mkdir -p %2 && touch %2/keep && chown -R %3: %2\n")
                           .arg(darwin::kHelperPrivateFolder, target, kUser) +
                       (QString(kind) == "link" ? QString("ln -s %1 %2").arg(target, darwin::kHelperPrivateFolder)
                                                : QString("mv %1 %2").arg(target, darwin::kHelperPrivateFolder))),
                  "");
        QProcess daemon;
        daemon.start(KESTRAVA_DAEMON, QStringList());
        ASSERT_TRUE(daemon.waitForFinished(test_limits::scaled(60000)));
        EXPECT_NE(daemon.exitCode(), 0);
        const QString kept = QString(kind) == "link" ? target : QString(darwin::kHelperPrivateFolder);
        EXPECT_TRUE(QFileInfo::exists(kept + "/keep"));
        EXPECT_EQ(QFileInfo(kept).ownerId(), ::getpwnam(kUser)->pw_uid);
        EXPECT_FALSE(QFileInfo::exists(kSocket));
    }
}

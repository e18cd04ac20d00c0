// The run command's demonstrations, inside the sandbox (tests/rig/sandbox).
// Both have the test package's client, run as a user, have launchd install
// and start the daemon; then the signed engine driver, as that user, connects
// and disconnects through vpn::ServiceManager, each engine signal printed with
// the ms since the connect call; last, what is left of the attempt (nothing,
// if all is well).
//   engine_demo        OpenVPN against a local openvpn server in "internet"
//   engine_demo xray   an Xray profile whose first server is a v2ray SOCKS
//                      peer in "internet"
#include <pwd.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

#include <cstdio>
#include <functional>

#include "common/platform/darwin/private_temp.h"
#include "tunnel_rig.h"
#include "test_limits.h"

namespace {

const QString kDir = "/tmp/demo";
const QString kPackage = "/Applications/Kestrava.app";
const QString kUser = "kvdemo";
const QString kResources = QString(KESTRAVA_BUNDLE) + "/Contents/Resources";
const QString kPrivateFolder = darwin::kHelperPrivateFolder;
constexpr int kStepMs = 60000;

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString toolOutput(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(test_limits::scaled(10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString ethernetDns() {
    return toolOutput("networksetup", {"-getdnsservers", "Ethernet"}).replace('\n', ' ');
}
QString routes() {
    return toolOutput("netstat", {"-rn"});
}

// The routes of netstat's table as destination, gateway and interface, sorted:
// a route deleted and added again keeps these but not its flags or its place.
QStringList routeSet(const QString& table) {
    QStringList set;
    for (const QString& line : table.split('\n')) {
        const QStringList words = line.simplified().split(' ');
        if (words.size() >= 4 && words[0] != "Destination") set << words[0] + " " + words[1] + " " + words[3];
    }
    set.sort();
    return set;
}

QString exeOf(const QString& pid) {
    return QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
}

QString parentOf(const QString& pid) {
    const QString status = tunnel_rig::readText("/proc/" + pid + "/status");
    const int at = status.indexOf("PPid:");
    return at < 0 ? QString() : status.mid(at + 5).section('\n', 0, 0).trimmed();
}

bool descendsFromDaemon(QString pid) {
    for (int depth = 0; depth < 8 && !pid.isEmpty() && pid != "0" && pid != "1"; ++depth) {
        pid = parentOf(pid);
        if (exeOf(pid).endsWith("/K7ZQ2WXB5D.Kestrava.helper")) return true;
    }
    return false;
}

// The name of the user a process runs as.
QString userOf(const QString& pid) {
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly)) return "?";
    for (const QString& line : QString::fromLatin1(status.readAll()).split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        const passwd* user = ::getpwuid(static_cast<uid_t>(line.section('\t', 1, 1).toUInt()));
        return user ? QString::fromLocal8Bit(user->pw_name) : line.section('\t', 1, 1);
    }
    return "?";
}

// The VPN tools that run for the daemon: the package's programs or the
// daemon's checked copies of them, and the system's v2ray that the xray
// front runs in its place (started by the daemon, unlike a peer's).
QStringList toolPrograms() {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString exe = exeOf(pid);
        if (exe.startsWith(kResources) || exe.contains("Kestrava.helper.d/"))
            found << exe;
        else if (exe == "/usr/bin/v2ray" && descendsFromDaemon(pid))
            found << exe + " (pid " + pid + ", user " + userOf(pid) + ")";
    }
    found.sort();
    return found;
}
int tools() {
    return static_cast<int>(toolPrograms().size());
}

// Files an attempt leaves behind: management password files of the engine,
// configuration files of the daemon (its tool copies in bin/ stay).
QStringList leftFiles() {
    QStringList found;
    for (const QString& root : {QString("/tmp"), kPrivateFolder}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (root == "/tmp" ? QFileInfo(path).fileName().startsWith("kestrava-mgmt-")
                               : !path.startsWith(kPrivateFolder + "/bin/"))
                found << path;
        }
    }
    return found;
}

// The engine driver, fed one command a line; its lines printed as they come.
class Engine {
public:
    bool start(const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory("/");
        process_.start("setpriv",
                       QStringList{"--reuid", kUser, "--regid", kUser, "--init-groups", "--", KESTRAVA_ENGINE_DRIVER} +
                           args);
        return process_.waitForStarted(test_limits::scaled(10000));
    }
    void send(const QString& command) {
        say("> " + command);
        process_.write((command + "\n").toUtf8());
    }
    // Prints lines until one whose text starts with one of prefixes; that text, or empty.
    QString until(const QStringList& prefixes) {
        QDeadlineTimer deadline(kStepMs);
        while (!deadline.hasExpired()) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                const QString text = line.section(' ', 1);
                say(QString("%1 ms  %2").arg(line.section(' ', 0, 0), 6).arg(text));
                for (const QString& prefix : prefixes)
                    if (text.startsWith(prefix)) return text;
            }
            if (process_.state() == QProcess::NotRunning) break;
            process_.waitForReadyRead(100);
        }
        return {};
    }
    // Ends the driver; true when it exited cleanly.
    bool quit() {
        if (process_.state() == QProcess::NotRunning) return process_.exitCode() == 0;
        process_.write("quit\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(test_limits::scaled(30000)))
            process_.kill(), process_.waitForFinished(test_limits::scaled(5000));
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    ~Engine() { quit(); }

private:
    QProcess process_;
};

struct Server {
    QProcess process;
    ~Server() {
        process.terminate();
        if (!process.waitForFinished(test_limits::scaled(10000)))
            process.kill(), process.waitForFinished(test_limits::scaled(5000));
    }
};

// The daemon installed through launchd and listening; false (said why) if not.
bool installDaemon() {
    say("> as user " + kUser + ": " + kPackage + "/Contents/MacOS/Kestrava install check version");
    bool installed = false;
    for (const QString& line : tunnel_rig::installDaemon(KESTRAVA_TEST_BUNDLE, kPackage, kUser, installed))
        say("< " + line);
    if (!installed) return false;
    if (!tunnel_rig::waitUntil([] { return QFileInfo::exists(tunnel_rig::kSocket); }, kStepMs))
        return say("the daemon did not start"), false;
    say(QString("== launchd runs the daemon; it listens on %1").arg(tunnel_rig::kSocket));
    return true;
}

// The user's own file, as the application would hand it over.
void giveToUser(const QString& path, const QString& text) {
    tunnel_rig::writeText(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QProcess::execute("chown", {kUser, path});
}

// The driver started with args, linked to the daemon, connected with protocol.
bool connect(Engine& engine, const QStringList& args, const QString& protocol) {
    say("> as user " + kUser + ": the engine driver (vpn::ServiceManager), " + KESTRAVA_ENGINE_DRIVER + " " +
        args.join(' '));
    say("  (each line: ms since the connect call, the engine signal and its arguments)");
    if (!engine.start(args)) return say("the engine driver did not start"), false;
    if (engine.until({"initHelperFinished"}) != "initHelperFinished Connected")
        return say("no link to the daemon"), false;
    engine.send("connect " + protocol);
    return engine.until({"connectionConnected", "connectionError", "connectionCrash"})
        .startsWith("connectionConnected");
}

// One byte through the tunnel to the echo in "internet"; send does the
// round trip.
void showEcho(const QString& road, const std::function<bool()>& send) {
    QProcess echo;
    echo.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(tunnel_rig::kEchoPort)});
    echo.waitForReadyRead(test_limits::scaled(10000));
    say(QString("== one byte %1: %2").arg(road, send() ? "echoed" : "LOST"));
    echo.kill();
    echo.waitForFinished(test_limits::scaled(5000));
}

// Disconnects, ends the driver and shows what is left; true when nothing is.
bool disconnectAndCheck(Engine& engine, const QString& dnsBefore, const QString& routesBefore) {
    engine.send("disconnect");
    if (engine.until({"waitDisconnecting returned"}).isEmpty()) return false;
    engine.send("quit");
    const bool clean = engine.quit();

    tunnel_rig::waitUntil([] { return tools() == 0 && leftFiles().isEmpty(); });
    const QStringList files = leftFiles();
    const bool dnsBack = tunnel_rig::waitUntil([&] { return ethernetDns() == dnsBefore; }, 10000);
    const QString routesAfter = routes();
    const bool routesBack = routeSet(routesAfter) == routeSet(routesBefore);
    const QStringList running = toolPrograms();
    say(QString("== after: engine driver %1; VPN tools %2; DNS servers on Ethernet: %3; routes %4; %5")
            .arg(clean ? "exited cleanly" : "DID NOT EXIT CLEANLY")
            .arg(running.isEmpty() ? "gone" : "STILL RUNNING: " + running.join(' '))
            .arg(ethernetDns() + (dnsBack ? " (as before)" : " (CHANGED)"))
            .arg(!routesBack                   ? "CHANGED:\n" + routesBefore + "\n-- now --\n" + routesAfter
                 : routesAfter == routesBefore ? "as before"
                                               : "as before (some deleted and added again: flags or order differ)")
            .arg(files.isEmpty() ? "no management password or configuration file left" : "LEFT: " + files.join(' ')));
    return clean && running.isEmpty() && dnsBack && routesBack && files.isEmpty();
}

int openvpnDemo() {
    const QString dnsBefore = ethernetDns(), routesBefore = routes();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);
    QString error, log;
    Server server;
    if (!tunnel_rig::makePki(kDir, &error)) return say("PKI failed: " + error), 1;
    if (!tunnel_rig::startServer(server.process, kDir, log)) return say("server failed:\n" + log), 1;
    say(QString("== openvpn server in the \"internet\" namespace, serving on %1 udp 1194")
            .arg(tunnel_rig::kServerAddress));
    if (!installDaemon()) return 1;

    const QString profile = kDir + "/client.ovpn";
    giveToUser(profile, tunnel_rig::clientProfile(kDir));
    Engine engine;
    if (!connect(engine, {"--udp", profile}, "OpenVpnUdp")) return 1;
    tunnel_rig::waitUntil([] { return ethernetDns() == "10.8.0.1"; }, 10000);
    say("== DNS servers on Ethernet while connected (pushed by the server): " + ethernetDns());
    // The driver's Resources is a link to the bundle's: the daemon copies and checks the tools it names.
    say("== openvpn runs from the daemon's checked copy: " + toolPrograms().join(' '));
    showEcho(QString("through the tunnel to 10.8.0.1:%1").arg(tunnel_rig::kEchoPort),
             [] { return tunnel_rig::echoByte("10.8.0.1", tunnel_rig::kEchoPort); });
    return disconnectAndCheck(engine, dnsBefore, routesBefore) ? 0 : 1;
}

constexpr int kSocksPort = 1080;
constexpr int kXraySocksPort = 10801;

// The Xray peer: v2ray in "internet" serving SOCKS on the server address,
// going out as it is. True once it listens.
bool startXrayPeer(QProcess& peer) {
    const QString config = kDir + "/peer.json";
    QDir().mkpath(kDir);
    tunnel_rig::writeText(config, QString(R"({"inbounds":[{"listen":"%1","port":%2,"protocol":"socks",)"
                                          R"("settings":{"udp":true}}],"outbounds":[{"protocol":"freedom"}]})")
                                      .arg(tunnel_rig::kServerAddress)
                                      .arg(kSocksPort));
    peer.setProcessChannelMode(QProcess::MergedChannels);
    peer.start("ip", {"netns", "exec", "internet", "/usr/bin/v2ray", "-config", config});
    if (!peer.waitForStarted(test_limits::scaled(10000))) return false;
    return tunnel_rig::waitUntil([&] {
               if (peer.state() == QProcess::NotRunning) return true;
               const int fd = tunnel_rig::connectTcp(tunnel_rig::kServerAddress, kSocksPort);
               if (fd >= 0) ::close(fd);
               return fd >= 0;
           }) &&
           peer.state() == QProcess::Running;
}

// The client's profile: its local SOCKS inbound, the peer first.
QString xrayProfile() {
    return QString(R"({"inbounds":[{"listen":"127.0.0.1","port":%1,"protocol":"socks","settings":{"udp":true}}],)"
                   R"("outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"%2","port":%3}]}},)"
                   R"({"protocol":"freedom","settings":{}}]})")
        .arg(kXraySocksPort)
        .arg(tunnel_rig::kServerAddress)
        .arg(kSocksPort);
}

QStringList lines(const QString& text, const QRegularExpression& match) {
    QStringList found;
    for (const QString& line : text.split('\n'))
        if (match.match(line).hasMatch()) found << line.simplified();
    return found;
}

int xrayDemo() {
    const QString dnsBefore = ethernetDns(), routesBefore = routes();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);
    Server peer;
    if (!startXrayPeer(peer.process)) {
        peer.process.waitForFinished(test_limits::scaled(1000));
        return say("the Xray peer failed:\n" + QString::fromUtf8(peer.process.readAll())), 1;
    }
    say(QString("== Xray peer (v2ray) in the \"internet\" namespace, SOCKS on %1:%2")
            .arg(tunnel_rig::kServerAddress)
            .arg(kSocksPort));
    if (!installDaemon()) return 1;

    const QString profile = kDir + "/xray.json";
    giveToUser(profile, xrayProfile());
    Engine engine;
    if (!connect(engine, {"--xray", profile}, "XRay")) return 1;
    say("== the tunnel interface: " +
        lines(toolOutput("ifconfig", {"utun123"}), QRegularExpression("^utun123:|\\binet ")).join(" | "));
    say("== its routes in the simulated route table: " +
        lines(routes(), QRegularExpression("^(0/1|128\\.0/1)\\s")).join(" | "));
    say("== DNS servers on Ethernet while connected: " + ethernetDns());
    QStringList copies = QDir(kPrivateFolder + "/bin").entryList(QDir::Files);
    say("== the daemon's checked copies in " + kPrivateFolder + "/bin: " + copies.join(' '));
    say("== running for the daemon (the xray copy runs the system's v2ray in its place): " + toolPrograms().join(' '));
    showEcho(QString("through xray's SOCKS 127.0.0.1:%1 and the peer to %2:%3")
                 .arg(kXraySocksPort)
                 .arg(tunnel_rig::kServerAddress)
                 .arg(tunnel_rig::kEchoPort),
             [] {
                 return tunnel_rig::echoByte(tunnel_rig::kServerAddress, tunnel_rig::kEchoPort, "127.0.0.1",
                                             kXraySocksPort);
             });
    return disconnectAndCheck(engine, dnsBefore, routesBefore) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "engine_demo: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const QString mode = argc > 1 ? QString(argv[1]) : QString();
    if (mode == "xray") return xrayDemo();
    if (!mode.isEmpty()) return std::fprintf(stderr, "usage: engine_demo [xray]\n"), 2;
    return openvpnDemo();
}

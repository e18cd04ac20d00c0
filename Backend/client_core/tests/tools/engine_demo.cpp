// The run command's demonstration, inside the sandbox (tests/rig/sandbox): a
// local openvpn server in "internet"; the test package's client, run as a
// user, has launchd install and start the daemon; then the signed engine
// driver, as that user, connects and disconnects through
// vpn::ServiceManager, each engine signal printed with the ms since the
// connect call; last, what is left of the attempt (nothing, if all is well).
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <cstdio>

#include "common/platform/darwin/private_temp.h"
#include "tunnel_rig.h"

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
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString ethernetDns() { return toolOutput("networksetup", {"-getdnsservers", "Ethernet"}).replace('\n', ' '); }
QString routes() { return toolOutput("netstat", {"-rn"}); }

// The programs of running openvpn processes: the package's or the daemon's checked copy.
QStringList openvpnPrograms() {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (exe.endsWith("/openvpn") && (exe.startsWith(kResources) || exe.contains("Kestrava.helper"))) found << exe;
    }
    return found;
}
int openvpns() { return static_cast<int>(openvpnPrograms().size()); }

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
    bool start(const QString& profile) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setWorkingDirectory("/");
        process_.start("setpriv", {"--reuid", kUser, "--regid", kUser, "--init-groups", "--", KESTRAVA_ENGINE_DRIVER,
                                   "--udp", profile});
        return process_.waitForStarted(10000);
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
        if (!process_.waitForFinished(30000)) process_.kill(), process_.waitForFinished(5000);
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
        if (!process.waitForFinished(10000)) process.kill(), process.waitForFinished(5000);
    }
};

int demo() {
    const QString dnsBefore = ethernetDns(), routesBefore = routes();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);
    QString error, log;
    Server server;
    if (!tunnel_rig::makePki(kDir, &error)) return say("PKI failed: " + error), 1;
    if (!tunnel_rig::startServer(server.process, kDir, log)) return say("server failed:\n" + log), 1;
    say(QString("== openvpn server in the \"internet\" namespace, serving on %1 udp 1194").arg(tunnel_rig::kServerAddress));

    say("> as user " + kUser + ": " + kPackage + "/Contents/MacOS/Kestrava install check version");
    bool installed = false;
    for (const QString& line : tunnel_rig::installDaemon(KESTRAVA_TEST_BUNDLE, kPackage, kUser, installed))
        say("< " + line);
    if (!installed) return 1;
    if (!tunnel_rig::waitUntil([] { return QFileInfo::exists(tunnel_rig::kSocket); }, kStepMs))
        return say("the daemon did not start"), 1;
    say(QString("== launchd runs the daemon; it listens on %1").arg(tunnel_rig::kSocket));

    // The user's own profile, as the application would hand it over.
    const QString profile = kDir + "/client.ovpn";
    tunnel_rig::writeText(profile, tunnel_rig::clientProfile(kDir));
    QFile::setPermissions(profile, QFile::ReadOwner | QFile::WriteOwner);
    QProcess::execute("chown", {kUser, profile});

    say("> as user " + kUser + ": the engine driver (vpn::ServiceManager), " + KESTRAVA_ENGINE_DRIVER + " --udp " +
        profile);
    say("  (each line: ms since the connect call, the engine signal and its arguments)");
    Engine engine;
    if (!engine.start(profile)) return say("the engine driver did not start"), 1;
    if (engine.until({"initHelperFinished"}) != "initHelperFinished Connected") return say("no link to the daemon"), 1;

    engine.send("connect OpenVpnUdp");
    if (!engine.until({"connectionConnected", "connectionError", "connectionCrash"}).startsWith("connectionConnected"))
        return 1;
    tunnel_rig::waitUntil([] { return ethernetDns() == "10.8.0.1"; }, 10000);
    say("== DNS servers on Ethernet while connected (pushed by the server): " + ethernetDns());
    // The driver's Resources is a link to the bundle's: the daemon copies and checks the tools it names.
    say("== openvpn runs from the daemon's checked copy: " + openvpnPrograms().join(' '));
    QProcess echo;
    echo.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(tunnel_rig::kEchoPort)});
    echo.waitForReadyRead(10000);
    say(QString("== one byte through the tunnel to 10.8.0.1:%1: %2")
            .arg(tunnel_rig::kEchoPort)
            .arg(tunnel_rig::echoByte("10.8.0.1", tunnel_rig::kEchoPort) ? "echoed" : "LOST"));
    echo.kill();
    echo.waitForFinished(5000);

    engine.send("disconnect");
    if (engine.until({"waitDisconnecting returned"}).isEmpty()) return 1;
    engine.send("quit");
    const bool clean = engine.quit();

    tunnel_rig::waitUntil([] { return openvpns() == 0 && leftFiles().isEmpty(); });
    const QStringList files = leftFiles();
    const bool dnsBack = tunnel_rig::waitUntil([&] { return ethernetDns() == dnsBefore; }, 10000);
    const bool routesBack = routes() == routesBefore;
    say(QString("== after: engine driver %1; openvpn %2; DNS servers on Ethernet: %3; routes %4; %5")
            .arg(clean ? "exited cleanly" : "DID NOT EXIT CLEANLY")
            .arg(openvpns() == 0 ? "gone" : "STILL RUNNING")
            .arg(ethernetDns() + (dnsBack ? " (as before)" : " (CHANGED)"))
            .arg(routesBack ? "as before" : "CHANGED")
            .arg(files.isEmpty() ? "no management password or configuration file left"
                                 : "LEFT: " + files.join(' ')));
    return clean && openvpns() == 0 && dnsBack && routesBack && files.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "engine_demo: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return demo();
}

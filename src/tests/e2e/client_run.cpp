// scripts/run.sh: the client's window as a person sees it, in the sandbox. A
// local openvpn server checks a user name and password; the hub driver has
// launchd install the daemon and imports a profile of that server; then the
// real client's window starts as the user on a virtual X display, Connect is
// clicked on it (xdotool), a byte crosses the tunnel once the card shows
// Active, a screenshot is written, Disconnect is clicked and the client ends.
// Routes and DNS are as before afterwards. Its exit code says whether all of
// that held (the sandbox test runs it too).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QRegularExpression>
#include <QtEndian>

#include <csignal>
#include <cstdio>

#include "hub_rig.h"
#include "https_peer.h"

namespace {

const QString kDir = "/tmp/client-run";
const QString kUser = "kvrun";
constexpr int kUid = 4244;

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
QStringList routeSet() {
    QStringList set;
    for (const QString& line : toolOutput("netstat", {"-rn"}).split('\n')) {
        const QStringList words = line.simplified().split(' ');
        if (words.size() >= 4 && words[0] != "Destination") set << words[0] + " " + words[1] + " " + words[3];
    }
    set.sort();
    return set;
}
QStringList openvpns() {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        // The daemon runs its checked copy of the package's openvpn.
        if (exe.endsWith("Kestrava.helper.d/bin/openvpn")) found << exe + " (pid " + pid + ")";
    }
    return found;
}

// A program run as the user, its lines printed as they come.
class AsUser : public hub_rig::UserProgram {
public:
    AsUser() : UserProgram(kUid, [](const QString& line) { say("  " + line); }) {}
};

// An X window dump (xwd, 32 bits a pixel as Xvfb's 24-bit screen has) as an
// image; null for any other form.
QImage fromXwd(const QByteArray& dump) {
    const auto field = [&](int i) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(dump.constData()) + 4 * i);
    };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                  blueMask = field(16), colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if (bitsPerPixel != 32 || width == 0 || height == 0 || bytesPerLine < width * 4 ||
        start + qint64(bytesPerLine) * height > dump.size())
        return {};
    const auto shiftOf = [](quint32 mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++s;
        return s;
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(dump.constData() + start + qint64(y) * bytesPerLine);
        for (quint32 x = 0; x < width; ++x) {
            const quint32 v = byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x)
                                             : qFromBigEndian<quint32>(row + 4 * x);
            image.setPixel(int(x), int(y),
                           qRgb(int((v & redMask) >> shiftOf(redMask)), int((v & greenMask) >> shiftOf(greenMask)),
                                int((v & blueMask) >> shiftOf(blueMask))));
        }
    }
    return image;
}


// Runs a tool on the display; its output.
bool onDisplay(const QString& display, const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

// The client's window under Xvfb; its output collected, item places parsed.
struct Window {
    QProcess process;
    QByteArray output;
    // The latest place of an item ("item NAME X Y W H"), waiting for one.
    QRect item(const QString& name, int ms = 120000) {
        const QRegularExpression re(QString("^item %1 (\\d+) (\\d+) (\\d+) (\\d+)$").arg(name),
                                    QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            output += process.readAll();
            QRect latest;
            for (auto it = re.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
                const auto m = it.next();
                latest = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
            }
            if (latest.isValid()) return latest;
        }
        return {};
    }
    QString display() const { return tunnel_rig::readText(kDir + "/display").trimmed(); }
    bool click(const QRect& where) {
        const QPoint c = where.center();
        return onDisplay(display(), "xdotool", {"mousemove", "--sync", QString::number(c.x()), QString::number(c.y())}) &&
               onDisplay(display(), "xdotool", {"click", "1"});
    }
};

// The pill is the light green of Active.
bool pillIsActive(const QImage& shot, const QRect& pill) {
    const QColor green("#EEF8EB");
    int matching = 0;
    for (int x = pill.left(); x <= pill.right(); ++x) {
        const QColor c = shot.pixelColor(x, pill.top() + 3);
        matching += qAbs(c.red() - green.red()) < 8 && qAbs(c.green() - green.green()) < 8 &&
                    qAbs(c.blue() - green.blue()) < 8;
    }
    return matching > pill.width() / 3;
}

int demo() {
    const QString dnsBefore = ethernetDns();
    const QStringList routesBefore = routeSet();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);

    QString error, log;
    if (!tunnel_rig::makePki(kDir + "/pki", &error)) return say("PKI failed: " + error), 1;
    QProcess server;
    if (!tunnel_rig::startServer(server, kDir + "/pki", log,
                                 tunnel_rig::passwordCheckOptions(kDir + "/pki", "demo-user", "demo-password")))
        return say("server failed:\n" + log), 1;
    say(QString("== openvpn server in \"internet\" on %1 udp 1194, admitting user demo-user with its password")
            .arg(tunnel_rig::kServerAddress));
    QProcess echo;
    echo.start("ip", {"netns", "exec", "internet", KESTRAVA_TUNNEL_ECHO, QString::number(tunnel_rig::kEchoPort)});
    echo.waitForReadyRead(10000);

    if (!testpeer::ensureCerts(kDir + "/certs", {KESTRAVA_CDN_HOST}) ||
        !testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"))
        return say("the test CA failed"), 1;
    testpeer::HttpsPeer status(kDir + "/status", kDir + "/certs");
    status.route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
    testpeer::HttpsPeer::Options options;
    options.httpsPort = 443;
    if (!status.start(options)) return say("the status server failed"), 1;
    say(QString("== https://%1/status.json answers on 127.0.0.1:443 (the sandbox's /etc/hosts); the client trusts "
                "its test CA through KESTRAVA_EXTRA_CA")
            .arg(KESTRAVA_CDN_HOST));

    if (!hub_rig::addUser(kUser, kUid) || !hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE) ||
        !hub_rig::placeClient(KESTRAVA_HUB_DRIVER))
        return say("the package or the user failed"), 1;
    const QString profile = hub_rig::writeProfile(kDir + "/pki", kUser, "demo");
    QProcessEnvironment env = hub_rig::userEnvironment(kUser, status.caPem());
    // The demonstration shows what the client does, not its debug messages.
    env.insert("QT_LOGGING_RULES", "default.debug=false");

    say("> as user " + kUser + ", the hub driver in " + hub_rig::kClient + " stands in for the screens:");
    {
        AsUser hub;
        if (!hub.start(hub_rig::kClient, env) || hub.until("pid ").isEmpty()) return say("the hub driver did not start"), 1;
        if (!hub.command("answer YES") || !hub.command("start") || hub.until("link Connected").isEmpty())
            return say("no daemon"), 1;
        say("== launchd runs the daemon, installed by the client");
        if (!hub.command("answer OK") || !hub.command("import " + profile + " Demo demo-user demo-password") ||
            !hub.command("set last Demo") ||
            !hub.command("rows"))
            return say("the set-up failed"), 1;
        if (!hub.quit()) return say("the hub driver did not end cleanly"), 1;
    }
    if (!hub_rig::passFiles(kUser).isEmpty()) return say("LEFT: " + hub_rig::passFiles(kUser).join(' ')), 1;

    if (!hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava")) return 1;
    say("> as user " + kUser + ": " + hub_rig::kClient + " (the real client's window, on a virtual X display)");
    QStringList vars = env.toStringList();
    vars << "QT_QPA_PLATFORM=xcb" << "QT_QUICK_BACKEND=software" << "KESTRAVA_TEST_BOX_ANSWERS="
         << "KESTRAVA_TEST_ITEM_POSITIONS=profile_button,profile_status";
    QString line = QString("echo \"$DISPLAY\" > '%1/display' && exec runuser -u %2 -- env -i DISPLAY=\"$DISPLAY\"")
                       .arg(kDir, kUser);
    // The X keyboard library hands strndup an unterminated name (see tests/rig/xvfb-test).
    vars.replaceInStrings("strict_string_checks=1", "strict_string_checks=0");
    for (const QString& v : vars) line += " '" + QString(v).replace("'", "'\\''") + "'";
    line += " " + hub_rig::kClient;
    Window window;
    window.process.setProcessChannelMode(QProcess::MergedChannels);
    window.process.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -ac", "/bin/bash", "-c", line});
    const QRect connect = window.item("profile_button");
    if (!connect.isValid()) return say(QString("no Connect button (xvfb-run %1, exit %2):\n")
                       .arg(window.process.state() == QProcess::Running ? "runs" : "ended")
                       .arg(window.process.exitCode()) +
                   QString::fromUtf8(window.output + window.process.readAll())),
               1;
    say("== the window shows on " + window.display() + "; Connect clicked");
    if (!window.click(connect)) return say("xdotool failed"), 1;
    const bool up = tunnel_rig::waitUntil(
        [] { return !openvpns().isEmpty() && hub_rig::echoThroughTunnel(tunnel_rig::kEchoPort); }, 120000);
    if (!up) return say("NOT CONNECTED:\n" + QString::fromUtf8(window.output)), 1;
    say(QString("== one byte through %1 to the echo server at 10.8.0.1:%2: echoed; openvpn: %3")
            .arg(hub_rig::tunnelInterface())
            .arg(tunnel_rig::kEchoPort)
            .arg(openvpns().join(' ')));
    // The card shows Active once the client sees the connection.
    QImage shot;
    tunnel_rig::waitUntil([&] {
        const QRect p = window.item("profile_status", 500);
        if (!onDisplay(window.display(), "xwd", {"-silent", "-root", "-out", kDir + "/screen.xwd"})) return false;
        QFile dump(kDir + "/screen.xwd");
        shot = dump.open(QIODevice::ReadOnly) ? fromXwd(dump.readAll()) : QImage();
        return !shot.isNull() && p.isValid() && pillIsActive(shot, p);
    }, 60000);
    const QString shotPath = QString(KESTRAVA_SCREENSHOT_DIR) + "/run-active.png";
    QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
    const bool active = !shot.isNull() && pillIsActive(shot, window.item("profile_status", 500)) && shot.save(shotPath);
    say(QString("== the card shows %1; screenshot: %2").arg(active ? "Active" : "NOT Active").arg(shotPath));
    if (!window.click(window.item("profile_button", 1000))) return say("xdotool failed"), 1;
    const bool gone = tunnel_rig::waitUntil([] { return openvpns().isEmpty(); }, 60000);
    say(QString("== Disconnect clicked: openvpn %1").arg(gone ? "gone" : "STILL RUNNING"));
    const bool credentialsGone = hub_rig::passFiles(kUser).isEmpty();
    ::kill(static_cast<pid_t>(window.process.processId()), SIGTERM);
    window.process.waitForFinished(60000);
    const bool dnsBack = tunnel_rig::waitUntil([&] { return ethernetDns() == dnsBefore; }, 10000);
    const bool routesBack = tunnel_rig::waitUntil([&] { return routeSet() == routesBefore; }, 10000);
    say(QString("== the window closed; DNS servers on Ethernet: %1; routes %2; credentials file %3")
            .arg(ethernetDns() + (dnsBack ? " (as before)" : " (CHANGED)"))
            .arg(routesBack ? "as before" : "CHANGED")
            .arg(credentialsGone ? "gone" : "LEFT"));
    server.kill();
    server.waitForFinished(5000);
    echo.kill();
    echo.waitForFinished(5000);
    return active && gone && dnsBack && routesBack && credentialsGone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("KESTRAVA_SANDBOX") != "1") {
        std::fprintf(stderr, "client_run: runs only inside tests/rig/sandbox\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return demo();
}

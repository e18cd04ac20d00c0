// scripts/run.sh: the client's window as a person uses it, in the sandbox. A
// local openvpn server checks a user name and password, and a profile of it
// is imported for an ordinary user (through the hub driver, which stands in
// for the import page and its file dialog). Then the real client's window
// starts as that user, on the caller's display when run.sh passed one that is
// reachable, else on a virtual one (Xvfb). Everything else is clicked on the
// window through X (xdotool): YES to installing the helper, OK, Connect. Once
// a byte crosses the tunnel and the card shows Active, a screenshot is
// written and its path printed; Disconnect is clicked and the client ends.
// Afterwards no VPN tool runs and routes and DNS are as before. The exit code
// says whether all of that held (the sandbox test runs it too).
//
// KESTRAVA_RUN_DISPLAY and KESTRAVA_RUN_XAUTHORITY name the caller's display
// and a copy of its cookie (scripts/run.sh sets them).
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>

#include <csignal>
#include <cstdio>

#include "demo_rig.h"
#include "display_test_support.h"
#include "test_limits.h"

namespace {

const QString kDir = "/tmp/client-run";
const QString kUser = "kvrun";
constexpr int kUid = 4244;

using demo_rig::daemons;
using demo_rig::ethernetDns;
using demo_rig::routeSet;
using demo_rig::say;
using demo_rig::vpnTools;

using displaytest::fromXwd;

// The X display the window shows on: the caller's, or a virtual one.
class Screen {
public:
    ~Screen() {
        if (xvfb_.state() == QProcess::NotRunning) return;
        xvfb_.terminate();
        if (!xvfb_.waitForFinished(test_limits::scaled(5000))) xvfb_.kill();
    }

    bool open() {
        const QString caller = qEnvironmentVariable("KESTRAVA_RUN_DISPLAY");
        if (!caller.isEmpty()) {
            display_ = caller;
            // The user's own copy of the cookie; the caller's file stays theirs.
            const QString cookie = qEnvironmentVariable("KESTRAVA_RUN_XAUTHORITY");
            xauthority_ = hub_rig::home(kUser) + "/.Xauthority";
            if (!cookie.isEmpty() && QFile::copy(cookie, xauthority_)) {
                ::chown(QFile::encodeName(xauthority_).constData(), kUid, kUid);
                ::chmod(QFile::encodeName(xauthority_).constData(), 0600);
            } else {
                xauthority_.clear();
            }
            if (run("xdotool", {"getdisplaygeometry"})) {
                description_ = "the caller's display " + display_;
                return true;
            }
            say("== the caller's display " + caller + " cannot be reached from the sandbox: a virtual one instead");
            xauthority_.clear();
        }
        // Only the sandbox can reach it: no TCP, and the sandbox has its own
        // network namespace and /tmp.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac"});
        QDeadlineTimer deadline(test_limits::scaled(30000));
        QByteArray number;
        while (!number.contains('\n') && !deadline.hasExpired() && xvfb_.state() != QProcess::NotRunning) {
            xvfb_.waitForReadyRead(200);
            number += xvfb_.readAllStandardOutput();
        }
        if (!number.contains('\n')) return false;
        display_ = ":" + QString::fromLatin1(number.trimmed());
        description_ = "a virtual display " + display_ + " (Xvfb)";
        return true;
    }

    QString description() const { return description_; }

    // What a program on this display needs besides its own environment.
    void addTo(QProcessEnvironment& env) const {
        env.insert("DISPLAY", display_);
        if (!xauthority_.isEmpty()) env.insert("XAUTHORITY", xauthority_);
    }

    bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        addTo(env);
        p.setProcessEnvironment(env);
        p.start(program, args);
        const bool ok = p.waitForFinished(test_limits::scaled(60000)) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        if (out) *out = p.readAllStandardOutput();
        return ok;
    }

    bool click(const QRect& where) const {
        const QPoint c = where.center();
        return where.isValid() &&
               run("xdotool", {"mousemove", "--sync", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    }

    QImage grab() const {
        const QString file = kDir + "/screen.xwd";
        if (!run("xwd", {"-silent", "-root", "-out", file})) return {};
        QFile dump(file);
        return dump.open(QIODevice::ReadOnly) ? fromXwd(dump.readAll()) : QImage();
    }

private:
    QProcess xvfb_;
    QString display_, xauthority_, description_;
};

// The real client, as the user, printing where its named items show.
class Client {
public:
    ~Client() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(test_limits::scaled(5000));
    }

    bool start(QProcessEnvironment env, const Screen& screen, const QString& items) {
        screen.addTo(env);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("KESTRAVA_TEST_ITEM_POSITIONS", items);
        // The X keyboard library hands strndup an unterminated name (see tests/rig/xvfb-test).
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS",
                       env.value("ASAN_OPTIONS").replace("strict_string_checks=1", "strict_string_checks=0"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setWorkingDirectory("/");
        process_.start("setpriv", {"--reuid", QString::number(kUid), "--regid", QString::number(kUid), "--clear-groups",
                                   "--", hub_rig::kClient});
        return process_.waitForStarted(test_limits::scaled(10000));
    }

    // Where the item shows, waiting up to ms for it.
    QRect item(const QString& name, int ms = 120000) {
        QDeadlineTimer deadline(test_limits::scaled(ms));
        for (;;) {
            read(0);
            if (items_.contains(name)) return items_.value(name);
            if (deadline.hasExpired() || !running()) return {};
            read(200);
        }
    }
    // Whether the item stopped showing within ms.
    bool gone(const QString& name, int ms = 120000) {
        QDeadlineTimer deadline(test_limits::scaled(ms));
        for (read(0); items_.contains(name); read(200))
            if (deadline.hasExpired() || !running()) return false;
        return true;
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }
    // All it printed so far, the last lines included.
    QString output() {
        read(0);
        return QString::fromUtf8(output_);
    }

    // Ends the client as the system would at logout; its exit status.
    int terminate() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(test_limits::scaled(60000));
        read(0);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    // Takes what the client printed, waiting up to ms for something new.
    void read(int ms) {
        // Without an event loop only a wait moves the pipe's bytes into QProcess.
        process_.waitForReadyRead(ms);
        while (process_.waitForReadyRead(0)) {
        }
        const QByteArray more = process_.readAll();
        output_ += more;
        pending_ += more;
        for (int end; (end = pending_.indexOf('\n')) >= 0; pending_.remove(0, end + 1)) {
            const QStringList words = QString::fromUtf8(pending_.left(end)).split(' ');
            if (words.size() == 6 && words[0] == "item")
                items_[words[1]] = QRect(words[2].toInt(), words[3].toInt(), words[4].toInt(), words[5].toInt());
            else if (words.size() == 2 && words[0] == "gone")
                items_.remove(words[1]);
        }
    }

    QProcess process_;
    QByteArray output_, pending_;
    QHash<QString, QRect> items_;
};

// The status pill shows the light green of Active.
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

int failed(const QString& what, Client& client) {
    say("FAILED: " + what + "\n" + client.output());
    return 1;
}

int demo() {
    const QString dnsBefore = ethernetDns();
    const QStringList routesBefore = routeSet();
    say("== the simulated Mac's DNS servers on Ethernet: " + dnsBefore);

    demo_rig::Peers peers(kDir);
    if (!peers.start(KESTRAVA_TUNNEL_ECHO, KESTRAVA_CDN_HOST)) return 1;

    if (!hub_rig::addUser(kUser, kUid) || !hub_rig::addRuntimeFolder(kUid) ||
        !hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE) || !hub_rig::placeClient(KESTRAVA_HUB_DRIVER))
        return say("the package or the user failed"), 1;
    const QString profile = hub_rig::writeProfile(peers.pki(), kUser, "demo");
    QProcessEnvironment env = hub_rig::userEnvironment(kUser, peers.status().caPem());
    env.insert("XDG_RUNTIME_DIR", hub_rig::runtimeFolder(kUid));
    env.insert("QT_LOGGING_RULES", "default.debug=false");
    say("> as user " + kUser + ", the hub driver imports " + profile + " with its user name and password:");
    {
        hub_rig::UserProgram hub(kUid, [](const QString& line) { say("  " + line); });
        if (!hub.start(hub_rig::kClient, env) || hub.until("pid ").isEmpty())
            return say("the hub driver did not start"), 1;
        if (!hub.command("import " + profile + " Demo demo-user demo-password") || hub.until("import ok").isEmpty())
            return say("the import failed"), 1;
        if (!hub.quit()) return say("the hub driver did not end cleanly"), 1;
    }
    if (!daemons().isEmpty()) return say("the daemon runs already"), 1;

    if (!hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava")) return 1;
    Screen screen;
    if (!screen.open()) return say("no X display"), 1;
    say("> as user " + kUser + ": " + hub_rig::kClient + ", the real client's window, on " + screen.description());
    Client client;
    if (!client.start(env, screen, "YES,OK,MenuWindow,profile_button,profile_status"))
        return say("the client did not start"), 1;

    const QRect yes = client.item("YES");
    if (!screen.click(yes)) return failed("no question to install the helper", client);
    say("== the client finds no helper and asks to install it: YES clicked");
    // The install copies and checks the signed package: on a busy machine, minutes.
    if (!client.gone("YES") || !screen.click(client.item("OK", 300000)))
        return failed("no word that the helper is installed", client);
    if (!client.gone("OK")) return failed("the box stays", client);
    say("== the client says its helper is installed: OK clicked; launchd runs " + daemons().join(' '));

    if (!screen.click(client.item("profile_button"))) return failed("no Connect button", client);
    say("== the card \"Demo\" shows; Connect clicked");
    if (!tunnel_rig::waitUntil(
            [] { return !vpnTools().isEmpty() && hub_rig::echoThroughTunnel(tunnel_rig::kEchoPort); }, 120000))
        return failed("no tunnel", client);
    say(QString("== one byte through %1 to the echo server at 10.8.0.1:%2: echoed; the daemon runs %3")
            .arg(hub_rig::tunnelInterface())
            .arg(tunnel_rig::kEchoPort)
            .arg(vpnTools().join(' ')));

    QImage shot;
    const bool active = tunnel_rig::waitUntil(
        [&] {
            shot = screen.grab();
            return !shot.isNull() && pillIsActive(shot, client.item("profile_status", 500));
        },
        60000);
    const QString shotPath = QString(KESTRAVA_SCREENSHOT_DIR) + "/run-active.png";
    QDir().mkpath(KESTRAVA_SCREENSHOT_DIR);
    const QRect window = client.item("MenuWindow", 500).intersected(shot.rect());
    const bool saved = !shot.isNull() && (window.isEmpty() ? shot : shot.copy(window)).save(shotPath);
    const QRect pill = client.item("profile_status", 500);
    say(QString("== the card shows %1; screenshot: %2")
            .arg(active ? "Active"
                        : QString("NOT Active (status pill at %1,%2 %3x%4, colour %5)")
                              .arg(pill.x())
                              .arg(pill.y())
                              .arg(pill.width())
                              .arg(pill.height())
                              .arg(shot.isNull() ? "none" : shot.pixelColor(pill.center()).name()),
                 saved ? shotPath : "NONE"));

    if (!screen.click(client.item("profile_button", 1000))) return failed("no Disconnect button", client);
    const bool down = tunnel_rig::waitUntil([] { return vpnTools().isEmpty(); }, 60000);
    say(QString("== Disconnect clicked: %1").arg(down ? "no VPN tool runs" : "STILL RUNNING: " + vpnTools().join(' ')));
    const bool credentialsGone = hub_rig::passFiles(kUser).isEmpty();
    const int exitCode = client.terminate();
    const bool dnsBack = tunnel_rig::waitUntil([&] { return ethernetDns() == dnsBefore; }, 10000);
    const bool routesBack = tunnel_rig::waitUntil([&] { return routeSet() == routesBefore; }, 10000);
    say(QString("== SIGTERM ended the client (exit %1); DNS servers on Ethernet: %2; routes %3; credentials file %4")
            .arg(exitCode)
            .arg(ethernetDns() + (dnsBack ? " (as before)" : " (CHANGED)"))
            .arg(routesBack ? "as before" : "CHANGED")
            .arg(credentialsGone ? "gone" : "LEFT"));
    return active && saved && down && dnsBack && routesBack && credentialsGone && vpnTools().isEmpty() ? 0 : 1;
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

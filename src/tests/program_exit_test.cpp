// The client program's quit paths, as a user in the sandbox: the quit
// question's YES ends it with 1 and the next start runs, also while a real
// openvpn connection is up (the tunnel goes down); after an early shutdown
// notice a Dock Quit asks nothing and ends it with 0. Events come through the
// program's event channel; boxes are answered by their title.
#include <gtest/gtest.h>

#include <pwd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "hub_rig.h"
#include "https_peer.h"
#include "state/table.h"
#include "test_limits.h"

namespace {

const char kUser[] = "kvquit";
constexpr int kUid = 4251;

struct User {
    uid_t uid = 0;
    QString home;
};

User user() {
    static const User u = [] {
        if (!getpwnam(kUser)) hub_rig::addUser(kUser, kUid);
        const passwd* pw = getpwnam(kUser);
        return pw ? User{pw->pw_uid, QString::fromLocal8Bit(pw->pw_dir)} : User{};
    }();
    return u;
}

QString channel() {
    return user().home + "/.cache/Kestrava-temp/K7ZQ2WXB5D.Kestrava.events/Kestrava";
}

// The program as the user, headless, with its boxes answered by title;
// extra: further NAME=VALUE settings.
std::unique_ptr<QProcess> start(const QString& answers, const QString& program = KESTRAVA_PROGRAM,
                                const QStringList& extra = {}) {
    auto p = std::make_unique<QProcess>();
    QStringList args = {"-u", kUser, "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + user().home,
                        "USER=" + QString(kUser), "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software",
                        // Qt's network bearer must not reach the real machine's bus.
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket",
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session_bus_socket",
                        "KESTRAVA_TEST_BOX_ANSWERS=" + answers};
    for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(keep)) args << QString("%1=%2").arg(keep, value);
    args << extra << program;
    p->start("runuser", args);
    p->waitForStarted();
    return p;
}

// Posts one event word and waits for the program's answer.
bool post(const QString& word) {
    QProcess poster;
    poster.start(POST_SYSTEM_EVENT, {"--socket", channel(), word});
    return poster.waitForFinished(test_limits::scaled(60000)) && poster.exitCode() == 0;
}

// The program's channel answers (its event loop runs).
bool ready() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < test_limits::scaled(60000)) {
        if (QFileInfo::exists(channel()) && post("notify com.kestrava.test.ping")) return true;
        QThread::msleep(100);
    }
    return false;
}

// Posts the words until the program ends (one posted while the start-up
// still waits in a nested loop may end only that loop); its exit code, -1
// when it does not end.
int postUntilExit(QProcess& p, const QStringList& words, QString* err) {
    QElapsedTimer t;
    t.start();
    bool ended = false;
    while (!ended && t.elapsed() < test_limits::scaled(60000)) {
        for (const QString& word : words) post(word);  // a confirmed quit ends before it answers
        ended = p.waitForFinished(1000);
    }
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

class ProgramExit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "runs the client program: only in the sandbox";
        ASSERT_NE(user().uid, 0u);
    }
};

TEST_F(ProgramExit, ConfirmedQuitEndsWithOneAndTheNextStartRuns) {
    auto first = start("Confirmation:YES");
    ASSERT_TRUE(ready());
    QString err;
    EXPECT_EQ(postUntilExit(*first, {"quit"}, &err), 1);  // Quit in the Dock menu
    EXPECT_TRUE(err.contains("box 3 Confirmation: Do you really want to quit Kestrava?")) << err.toStdString();

    auto next = start("");
    ASSERT_TRUE(ready()) << "the next start is refused";
    EXPECT_EQ(postUntilExit(*next, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
}

TEST_F(ProgramExit, DockQuitAfterAnEarlyShutdownAsksNothing) {
    auto p = start("Confirmation:YES");
    ASSERT_TRUE(ready());
    QString err;
    EXPECT_EQ(postUntilExit(*p, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("box 3 Confirmation")) << err.toStdString();
}

// openvpn processes the daemon runs (its checked copy of the package's tool).
QStringList openvpns() {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString exe = QFileInfo("/proc/" + pid + "/exe").symLinkTarget();
        if (exe.endsWith("Kestrava.helper.d/bin/openvpn")) found << pid;
    }
    return found;
}

// The simulated Mac's routing table, as netstat shows it.
QStringList routeSet() {
    QProcess netstat;
    netstat.start("netstat", {"-rn"});
    netstat.waitForFinished(test_limits::scaled(60000));
    // Line for line: flags and order count.
    return QString::fromUtf8(netstat.readAllStandardOutput()).split('\n');
}

// A live connection at start: the daemon installed by the hub driver, which
// imports a profile of a real openvpn server and sets it to connect at start;
// the real program from the package then connects it by itself.
TEST_F(ProgramExit, ConfirmedQuitWhileConnectedTakesTheTunnelDownAndTheNextStartRuns) {
    const QString dir = "/tmp/quit-connected", pki = dir + "/pki";
    QString error, log;
    ASSERT_TRUE(tunnel_rig::makePki(pki, &error)) << error.toStdString();
    QProcess server;
    ASSERT_TRUE(tunnel_rig::startServer(server, pki, log, tunnel_rig::passwordCheckOptions(pki, "user", "right")))
        << log.toStdString();
    // The start-up connects only once "status.json" answers.
    ASSERT_TRUE(testpeer::ensureCerts(dir + "/certs", {KESTRAVA_CDN_HOST}));
    ASSERT_TRUE(testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"));
    testpeer::HttpsPeer status(dir + "/status", dir + "/certs");
    status.route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
    testpeer::HttpsPeer::Options options;
    options.httpsPort = 443;
    ASSERT_TRUE(status.start(options));

    ASSERT_TRUE(hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE));
    ASSERT_TRUE(hub_rig::placeClient(KESTRAVA_HUB_DRIVER));
    const QString profile = hub_rig::writeProfile(pki, kUser, "office");
    const QProcessEnvironment env = hub_rig::userEnvironment(kUser, status.caPem());
    {
        hub_rig::UserProgram hub(static_cast<int>(user().uid));
        ASSERT_TRUE(hub.start(hub_rig::kClient, env));
        ASSERT_FALSE(hub.until("pid ").isEmpty());
        ASSERT_TRUE(hub.command("answer YES") && hub.command("start"));
        ASSERT_FALSE(hub.until("link Connected", 300000).isEmpty()) << "the daemon was not installed";
        ASSERT_TRUE(hub.command("answer OK") && hub.command("import " + profile + " Office user right") &&
                    hub.command("set launch true") && hub.command("set autoconnect true") &&
                    hub.command("set last Office"));
        ASSERT_TRUE(hub.quit());
    }
    const QStringList routesBefore = routeSet();
    ASSERT_TRUE(hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava"));
    // The user's whole path: the client runs the system's tools.
    const QStringList extra = {"PATH=" + env.value("PATH"), "LOGNAME=" + QString(kUser),
                               "KESTRAVA_EXTRA_CA=" + status.caPem()};

    auto connected = start("Confirmation:YES", hub_rig::kClient, extra);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(
        tunnel_rig::waitUntil([] { return !openvpns().isEmpty() && !hub_rig::tunnelInterface().isEmpty(); }, 120000))
        << "not connected at start; status.json asked " << status.requests().size() << " times\n"
        << connected->readAllStandardError().toStdString();
    // The credentials file goes once the client sees the profile Active.
    ASSERT_TRUE(tunnel_rig::waitUntil([] { return hub_rig::passFiles(kUser).isEmpty(); }, 60000))
        << "the client never saw the connection up";
    QString err;
    EXPECT_EQ(postUntilExit(*connected, {"quit"}, &err), 1);
    EXPECT_TRUE(
        err.contains("box 3 Confirmation: Do you really want to quit Kestrava? A VPN connection will be "
                     "terminated"))
        << err.toStdString();
    EXPECT_TRUE(tunnel_rig::waitUntil([] { return openvpns().isEmpty(); }, 60000))
        << openvpns().join(' ').toStdString();
    EXPECT_TRUE(tunnel_rig::waitUntil([&] { return routeSet() == routesBefore; }, 30000))
        << routeSet().join('\n').toStdString();

    // The next start is not refused and connects again.
    auto next = start("", hub_rig::kClient, extra);
    ASSERT_TRUE(ready()) << "the next start is refused";
    EXPECT_TRUE(tunnel_rig::waitUntil([] { return !openvpns().isEmpty(); }, 120000));
    EXPECT_EQ(postUntilExit(*next, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(tunnel_rig::waitUntil([] { return openvpns().isEmpty(); }, 60000));
    server.kill();
    server.waitForFinished(test_limits::scaled(5000));
}

// The usual start, the helper installed by the hub driver beforehand: the
// first frame shows the splash, the menu follows 3 s later, nothing is asked,
// and the GUI thread never stalls long (the program's watchdog, a test hook).
TEST_F(ProgramExit, UsualStartShowsTheSplashWithTheFirstFrameAndNeverStallsTheGuiThread) {
    ASSERT_TRUE(hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE));
    ASSERT_TRUE(hub_rig::placeClient(KESTRAVA_HUB_DRIVER));
    {
        hub_rig::UserProgram hub(static_cast<int>(user().uid));
        ASSERT_TRUE(hub.start(hub_rig::kClient, hub_rig::userEnvironment(kUser)));
        ASSERT_FALSE(hub.until("pid ").isEmpty());
        ASSERT_TRUE(hub.command("answer YES") && hub.command("start"));
        // Generous: launchd checks the signatures of large test builds.
        ASSERT_FALSE(hub.until("link Connected", 300000).isEmpty()) << "the daemon was not installed";
        ASSERT_TRUE(hub.quit());
    }
    ASSERT_TRUE(hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava"));
    auto p = start("", hub_rig::kClient, {"KESTRAVA_TEST_FIRST_FRAME=1", "KESTRAVA_TEST_GUI_WATCHDOG=1"});
    QElapsedTimer clock;
    clock.start();
    QMap<QString, qint64> at;  // when each line was first read
    QString err, pending;
    qint64 stall = -1, splashFor = -1;
    while (stall < 0 && clock.elapsed() < test_limits::scaled(180000) && p->state() != QProcess::NotRunning) {
        p->waitForReadyRead(200);
        pending += QString::fromUtf8(p->readAllStandardError());
        for (int nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QString line = pending.left(nl);
            pending.remove(0, nl + 1);
            err += line + '\n';
            if (!at.contains(line)) at.insert(line, clock.elapsed());
            if (line.startsWith("gui stall max ")) stall = line.section(' ', 3, 3).toLongLong();
            if (line.startsWith("splash shown for ")) splashFor = line.section(' ', 3, 3).toLongLong();
        }
    }
    ASSERT_GE(stall, 0) << err.toStdString();
    ASSERT_TRUE(at.contains("first frame") && at.contains("splash drawn") && at.contains("menu shown"))
        << err.toStdString();
    const qint64 splashAfter = at["splash drawn"] - at["first frame"];
    ASSERT_GE(splashFor, 0) << err.toStdString();
    std::printf("splash drawn %lld ms after the first frame, menu %lld ms after it, longest GUI stall %lld ms\n",
                static_cast<long long>(splashAfter), static_cast<long long>(splashFor), static_cast<long long>(stall));
    EXPECT_LE(splashAfter, test_limits::scaled(1000));
    EXPECT_GE(splashFor, 2900);
    EXPECT_LT(stall, test_limits::scaled(1500));                // generous: the machine may be busy
    EXPECT_FALSE(err.contains("\nbox ")) << err.toStdString();  // the helper was found: nothing asked
    EXPECT_EQ(postUntilExit(*p, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The client program's quit paths, as a user in the sandbox: the quit
// question's YES ends it with 1 and the next start runs, also while a real
// openvpn connection is up (the tunnel goes down); after an early shutdown
// notice a Dock Quit asks nothing and ends it with 0. Events come through the
// program's event channel; boxes are answered by their title.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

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

// The daemon installed by the hub driver, which imports profile as "Office"
// with its credentials and sets it to connect at start; then the real
// program from the package in the driver's place, and the settings it needs
// beside start()'s. The start-up connects only once "status.json" answers.
class ConnectAtStart : public ProgramExit {
protected:
    void prepare(const QString& dir, const QString& profile) {
        ASSERT_TRUE(testpeer::ensureCerts(dir + "/certs", {KESTRAVA_CDN_HOST}));
        ASSERT_TRUE(testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"));
        status_ = std::make_unique<testpeer::HttpsPeer>(dir + "/status", dir + "/certs");
        status_->route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
        testpeer::HttpsPeer::Options options;
        options.httpsPort = 443;
        ASSERT_TRUE(status_->start(options));

        ASSERT_TRUE(hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE));
        ASSERT_TRUE(hub_rig::placeClient(KESTRAVA_HUB_DRIVER));
        const QProcessEnvironment env = hub_rig::userEnvironment(kUser, status_->caPem());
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
        ASSERT_TRUE(hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava"));
        // The user's whole path: the client runs the system's tools.
        extra_ = QStringList{"PATH=" + env.value("PATH"), "LOGNAME=" + QString(kUser),
                             "KESTRAVA_EXTRA_CA=" + status_->caPem()};
    }

    std::unique_ptr<testpeer::HttpsPeer> status_;
    QStringList extra_;
};

// A live connection at start, a real openvpn server's.
TEST_F(ConnectAtStart, ConfirmedQuitWhileConnectedTakesTheTunnelDownAndTheNextStartRuns) {
    const QString dir = "/tmp/quit-connected", pki = dir + "/pki";
    QString error, log;
    ASSERT_TRUE(tunnel_rig::makePki(pki, &error)) << error.toStdString();
    QProcess server;
    ASSERT_TRUE(tunnel_rig::startServer(server, pki, log, tunnel_rig::passwordCheckOptions(pki, "user", "right")))
        << log.toStdString();
    prepare(dir, hub_rig::writeProfile(pki, kUser, "office"));
    if (HasFatalFailure()) return;
    const QStringList routesBefore = routeSet();

    auto connected = start("Confirmation:YES", hub_rig::kClient, extra_);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(
        tunnel_rig::waitUntil([] { return !openvpns().isEmpty() && !hub_rig::tunnelInterface().isEmpty(); }, 120000))
        << "not connected at start; status.json asked " << status_->requests().size() << " times\n"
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
    auto next = start("", hub_rig::kClient, extra_);
    ASSERT_TRUE(ready()) << "the next start is refused";
    EXPECT_TRUE(tunnel_rig::waitUntil([] { return !openvpns().isEmpty(); }, 120000));
    EXPECT_EQ(postUntilExit(*next, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(tunnel_rig::waitUntil([] { return openvpns().isEmpty(); }, 60000));
    server.kill();
    server.waitForFinished(test_limits::scaled(5000));
}

// The client program's own process (runuser's child's child).
pid_t clientPid() {
    const QString program = QFileInfo(hub_rig::kClient).canonicalFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QFileInfo folder("/proc/" + entry);
        if (folder.ownerId() == user().uid && QFileInfo(folder.filePath() + "/exe").symLinkTarget() == program)
            return entry.toInt();
    }
    return 0;
}

// A Dock Quit answered YES, or SIGTERM, while openvpn still goes through the
// profile's servers (none answers): the process ends and leaves no
// credentials file behind.
TEST_F(ConnectAtStart, AQuitWhileTheServersAreTriedLeavesNoCredentialsFile) {
    const QString dir = "/tmp/quit-walking", pki = dir + "/pki";
    QString error;
    ASSERT_TRUE(tunnel_rig::makePki(pki, &error)) << error.toStdString();
    // A UDP port that takes packets and never answers, listed twice before
    // the usual server's (not running).
    QProcess silent;
    silent.start("ip", {"netns", "exec", "internet", "python3", "-c",
                        QString("import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                "s.bind(('%1',1196))\nprint('bound',flush=True)\nwhile True: s.recv(2048)\n")
                            .arg(tunnel_rig::kServerAddress)});
    ASSERT_TRUE(silent.waitForReadyRead(test_limits::scaled(30000))) << "the silent UDP port";
    const QString silentRemote = QString("remote %1 1196 udp\n").arg(tunnel_rig::kServerAddress);
    const QString profile = hub_rig::writeProfile(pki, kUser, "walking", silentRemote + silentRemote);
    QString text = tunnel_rig::readText(profile);
    const QString usual = QString("remote %1 1194\n").arg(tunnel_rig::kServerAddress);
    ASSERT_TRUE(text.contains(usual));
    text.remove(usual).replace(silentRemote + silentRemote, silentRemote + silentRemote + usual);
    ASSERT_TRUE(tunnel_rig::writeText(profile, text));
    prepare(dir, profile);
    if (HasFatalFailure()) return;

    const std::pair<const char*, std::function<void(QProcess&)>> ways[] = {
        {"dock quit",
         [](QProcess& p) {
             QString err;
             EXPECT_EQ(postUntilExit(p, {"quit"}, &err), 1) << err.toStdString();
         }},
        {"SIGTERM",
         [](QProcess& p) {
             ASSERT_GT(clientPid(), 0);
             ::kill(clientPid(), SIGTERM);
             EXPECT_TRUE(p.waitForFinished(test_limits::scaled(60000)));
         }},
    };
    for (const auto& [name, take] : ways) {
        SCOPED_TRACE(name);
        auto p = start("Confirmation:YES", hub_rig::kClient, extra_);
        ASSERT_TRUE(ready());
        // openvpn runs and its credentials file is there: the first server is tried.
        ASSERT_TRUE(
            tunnel_rig::waitUntil([] { return !openvpns().isEmpty() && !hub_rig::passFiles(kUser).isEmpty(); }, 120000))
            << p->readAllStandardError().toStdString();
        take(*p);
        EXPECT_EQ(p->state(), QProcess::NotRunning);
        EXPECT_TRUE(hub_rig::passFiles(kUser).isEmpty())
            << "left on disk: " << hub_rig::passFiles(kUser).join(' ').toStdString();
        for (const QString& left : hub_rig::passFiles(kUser)) QFile::remove(left);
        EXPECT_TRUE(tunnel_rig::waitUntil([] { return openvpns().isEmpty(); }, 60000))
            << openvpns().join(' ').toStdString();
    }
    silent.kill();
    silent.waitForFinished(test_limits::scaled(5000));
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

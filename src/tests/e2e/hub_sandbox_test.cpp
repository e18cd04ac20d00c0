// The client's hub end to end in the sandbox: the signed hub driver, run as
// an ordinary user from the package in /Applications, has launchd install the
// daemon, imports profiles and links, and connects through the real engine
// and daemon to a real openvpn server (which checks a user name and
// password) or, for an access link, through xray to a real ss-server. Then
// the client program itself, and a table of profiles that others wrote.
#include <signal.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "dns_server.h"
#include "engine_driver_process.h"
#include "hub_rig.h"
#include "https_peer.h"
#include "profile_table_rows.h"
#include "tunnel_fixture.h"
#include "typed_login.h"
#include "test_limits.h"

namespace {

using engine_test::Driver;
using engine_test::kUid;
using engine_test::kUser;


class HubEndToEnd : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        ASSERT_TRUE(hub_rig::addUser(kUser, kUid));
        // The test package (signed daemon and tools) with the hub driver as its client.
        ASSERT_TRUE(hub_rig::copyPackage(KESTRAVA_TEST_BUNDLE));
        ASSERT_TRUE(hub_rig::placeClient(KESTRAVA_HUB_DRIVER));
    }
    void TearDown() override {
        if (driver_) driver_->stop();
        TunnelFixture::TearDown();
    }
    static QProcessEnvironment userEnvironment(const QString& extraCa = {}) {
        return hub_rig::userEnvironment(kUser, extraCa);
    }

    // The hub driver, the daemon installed by its start (the install question answered YES);
    // every line the client logs printed too when logAll.
    void startHub(const QString& extraCa = {}, bool logAll = false) {
        driver_ = std::make_unique<Driver>(hub_rig::kClient);
        QProcessEnvironment env = userEnvironment(extraCa);
        if (logAll) env.insert("KESTRAVA_TEST_LOG", "1");
        driver_->setEnvironment(env);
        ASSERT_TRUE(driver_->start({}));
        ASSERT_GE(driver_->waitFor("pid "), 0) << driver_->transcript().toStdString();
        command("answer YES");
        command("start");
        // The install copies and checks the signed package; on a busy machine that alone can take a minute.
        ASSERT_GE(driver_->waitFor("link Connected", 300000), 0) << driver_->transcript().toStdString();
        command("answer OK");
    }
    // A first start in the locale's language: the user's settings go first,
    // so the language comes from the locale, not from the last run's.
    void startHubIn(const char* language) {
        if (driver_) driver_->stop();
        ASSERT_TRUE(tunnel_rig::run("rm", {"-rf", hub_rig::home(kUser) + "/.config/Kestrava"}));
        QProcessEnvironment env = userEnvironment();
        env.insert("LANG", language);
        driver_ = std::make_unique<Driver>(hub_rig::kClient);
        driver_->setEnvironment(env);
        ASSERT_TRUE(driver_->start({}));
        command("answer YES");
        command("start");
        ASSERT_GE(driver_->waitFor("link Connected", 300000), 0) << driver_->transcript().toStdString();
        command("answer OK");
    }
    // Sends a command and waits until it has returned; the events it caused
    // stay unread for expectLine.
    void command(const QString& line) {
        const QString done = line.section(' ', 0, 0) + " done";
        const int before = driver_->all(done).size();
        driver_->send(line);
        QDeadlineTimer deadline(test_limits::scaled(120000));
        while (driver_->all(done).size() == before && !deadline.hasExpired()) driver_->drain(100);
        ASSERT_GT(driver_->all(done).size(), before) << line.toStdString() << "\n"
                                                     << driver_->transcript().toStdString();
    }
    // Whether the driver printed a line starting with prefix (after the last one looked for).
    bool seen(const QString& prefix, int ms = 60000) {
        if (driver_->waitFor(prefix, ms) >= 0) return true;
        ADD_FAILURE() << "no " << prefix.toStdString() << "\n" << driver_->transcript().toStdString();
        return false;
    }

    // A profile for the test server, the user's file, asking for a user name and password.
    static QString profileFile(const QString& name, const QString& extra = {}) {
        return hub_rig::writeProfile(kPki, kUser, name, extra);
    }
    static QStringList passFiles() { return hub_rig::passFiles(kUser); }
    static QStringList openvpns() {
        QStringList found;
        for (const QString& p : toolProcesses())
            if (p.endsWith("/openvpn")) found << p;
        return found;
    }
    // The daemon's openvpn (its checked copy of the package's), -1 when none runs.
    static int openvpnPid() {
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
            if (exe == resources() + "/openvpn" || exe == privateFolder() + "/bin/openvpn")
                return entry.fileName().toInt();
        }
        return -1;
    }
    // No tool process, no credentials file, routes and DNS as before.
    void leftNothing(const std::string& before) {
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
        EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(QChar(0x20)).toStdString();
        EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
    }
    static QStringList routesVia(const QString& address) {
        QStringList out;
        for (const fakemac::Route& r : fakemac::routes())
            if (QString::fromStdString(fakemac::routeDisplayName(r)).section('/', 0, 0) == address)
                out << QString::fromStdString(r.gateway + " " + r.netif);
        return out;
    }
    // Boxes shown since the driver started.
    QStringList boxes() { return driver_->all("box "); }
    // The GUI thread's longest stall in ms since the last "watch", which it ends; -1 when none came.
    long longestStall() {
        command("stall");
        const QStringList stalls = driver_->all("stall ").filter(QRegularExpression("^stall \\d+$"));
        return stalls.isEmpty() ? -1L : stalls.last().section(' ', 1, 1).toLong();
    }

    void startCheckingServer(const QString& user = "user", const QString& password = "right") {
        makePki();
        ASSERT_TRUE(
            tunnel_rig::startServer(server_, kPki, serverLog_, tunnel_rig::passwordCheckOptions(kPki, user, password)))
            << serverLog_.toStdString();
        startEcho();
    }

    // The content-delivery host on loopback port 443, its name in /etc/hosts;
    // "status.json" answers only when asked to.
    void startStatusPeer() {
        ASSERT_TRUE(testpeer::ensureCerts("/tmp/certs", {KESTRAVA_CDN_HOST}));
        ASSERT_TRUE(testpeer::pointHostsAt({KESTRAVA_CDN_HOST}, "127.0.0.1"));
        testpeer::HttpsPeer::Options options;
        options.httpsPort = 443;
        ASSERT_TRUE(status_.start(options));
    }
    void statusAnswers() {
        status_.route("/status.json", QJsonObject{{"status", 200}, {"body", "{\"status\":\"ok\"}"}});
    }

    std::unique_ptr<Driver> driver_;
    testpeer::HttpsPeer status_{"/tmp/status", "/tmp/certs"};
};

TEST_F(HubEndToEnd, ConnectsTakesOverDisconnectsAndFails) {
    TestDnsServer dns;
    dns.answer("a.split.example", {"198.51.100.21"});
    startCheckingServer();
    const std::string before = macState();
    startHub();
    EXPECT_TRUE(boxes().value(0).startsWith("box 3 Kestrava")) << "the install question";

    command("import " + profileFile("a") + " A user right");
    ASSERT_TRUE(seen("import ok"));
    command("import " + profileFile("a") + " B user right");
    ASSERT_TRUE(seen("import ok"));
    command("import " + profileFile("a") + " Wrong user wrong");
    ASSERT_TRUE(seen("import ok"));
    command("import " + profileFile("refused", "route-up /tmp/route-up.sh") + " Refused user right");
    ASSERT_TRUE(seen("import ok"));
    EXPECT_EQ(passFiles(), QStringList()) << "credentials live in the keychain";

    // Connect: Activating with the owner-only credentials file, then Active without it.
    const int boxesBefore = boxes().size();
    command("connect A");
    ASSERT_TRUE(seen("tray IN_CONNECTING"));
    ASSERT_TRUE(seen("status A 0 pass=0600"));
    ASSERT_TRUE(seen("tray IN_CONNECTED"));
    ASSERT_TRUE(seen("status A 1"));
    // Removed in the same step, just after the row shows Active.
    EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(' ').toStdString();
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
    EXPECT_EQ(openvpns().size(), 1);

    // A second profile takes over; split tunnelling routes the listed name only while connected.
    command("set split true");
    command("set splitmode 1");
    command("set urls a.split.example");
    command("connect B");
    ASSERT_TRUE(seen("status A 3"));
    ASSERT_TRUE(seen("status A 2"));
    ASSERT_TRUE(seen("status B 0 pass=0600"));
    ASSERT_TRUE(seen("status B 1"));
    EXPECT_TRUE(waitUntil([] { return routesVia("198.51.100.21").size() == 1; })) << macState();
    EXPECT_TRUE(routesVia("198.51.100.21").value(0).startsWith("10.8.0.1 ")) << macState();
    EXPECT_EQ(openvpns().size(), 1) << "the first tunnel is gone";
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort));

    command("disconnect");
    ASSERT_TRUE(seen("status B 3"));
    ASSERT_TRUE(seen("status B 2"));
    leftNothing(before);
    EXPECT_TRUE(routesVia("198.51.100.21").isEmpty());
    EXPECT_EQ(boxes().size(), boxesBefore) << driver_->transcript().toStdString();

    // A wrong password, and a directive the daemon refuses: one failure box each, the row not active.
    command("set split false");
    for (const QString name : {"Wrong", "Refused"}) {
        SCOPED_TRACE(name.toStdString());
        const int shown = boxes().size();
        command("connect " + name);
        ASSERT_TRUE(seen("status " + name + " 2"));
        ASSERT_TRUE(seen("box 1 Kestrava"));
        driver_->drain(2000);
        EXPECT_EQ(boxes().size(), shown + 1) << driver_->transcript().toStdString();
        leftNothing(before);
    }
    command("rows");
    QStringList rows = driver_->all("row ");
    rows.sort();
    EXPECT_EQ(rows, QStringList({"row A OpenVpnUdp 2 true", "row B OpenVpnUdp 2 true", "row Refused OpenVpnUdp 2 true",
                                 "row Wrong OpenVpnUdp 2 true"}));
}

// openvpn's down step slowed (its first networksetup takes 2 s, as on a
// busy Mac): the row shows Disconnecting while the stop runs, then
// Disconnected; the GUI thread never waits on the daemon meanwhile, and
// nothing is left.
TEST_F(HubEndToEnd, ASlowDownStepShowsDisconnectingAndNeverHoldsTheWindow) {
    const QString networksetup = "/usr/sbin/networksetup";
    const QString fake = QFileInfo(networksetup).symLinkTarget();
    ASSERT_FALSE(fake.isEmpty());
    ASSERT_TRUE(QFile::remove(networksetup));
    ASSERT_TRUE(
        tunnel_rig::writeText(networksetup,
                              QString("#!/bin/bash\n"
                                      "if [ \"${script_type:-}\" = down ] && mkdir /tmp/down-slowed 2>/dev/null; then\n"
                                      "    sleep 2\n"
                                      "fi\n"
                                      "exec -a networksetup '%1' \"$@\"\n")
                                  .arg(fake)));
    run("chmod", {"0755", networksetup});
    startCheckingServer();
    const std::string before = macState();
    startHub();
    command("import " + profileFile("a") + " A user right");
    command("connect A");
    ASSERT_TRUE(seen("status A 1"));

    command("watch");
    command("disconnect");
    // Each in ms since the disconnect began.
    const long disconnecting = driver_->waitFor("status A 3");
    const long disconnected = driver_->waitFor("status A 2");
    command("stall");
    const long stall = driver_->all("stall ").value(0).section(' ', 1, 1).toLong();
    std::printf("Disconnecting at %ld ms, Disconnected at %ld ms, longest GUI stall %ld ms\n", disconnecting,
                disconnected, stall);
    ASSERT_GE(disconnecting, 0) << driver_->transcript().toStdString();
    ASSERT_GE(disconnected, 0) << driver_->transcript().toStdString();
    EXPECT_GT(disconnected - disconnecting, 500)
        << "Disconnecting shown while the stop runs\n"
        << driver_->transcript().toStdString() << "\n--- daemon\n"
        << read("/var/log/K7ZQ2WXB5D.Kestrava.helper.log").right(6000).toStdString();
    EXPECT_LT(stall, test_limits::scaled(100)) << driver_->transcript().toStdString();
    EXPECT_TRUE(QFileInfo::exists("/tmp/down-slowed")) << "the down step ran";
    leftNothing(before);
    EXPECT_TRUE(openvpns().isEmpty());
    ASSERT_TRUE(QFile::remove(networksetup) && QFile::link(fake, networksetup));
}

// networksetup slowed to 2 s a call (a busy Mac): openvpn's down step, the
// daemon's DNS recording and its give-back then take seconds. On each road
// that ends a connection the row goes Disconnecting, then Not Active, while
// the end runs; the GUI thread never stalls past 100 ms meanwhile (the stall
// meter leaves out the time a busy machine kept it from running); and
// nothing is left. An access link (xray) ends at its kill timer, whose kill
// waits for the daemon's DNS give-back.
TEST_F(HubEndToEnd, EveryEndOfAConnectionLeavesTheWindowFreeWhileNetworksetupIsSlow) {
    const QString networksetup = "/usr/sbin/networksetup";
    const QString fake = QFileInfo(networksetup).symLinkTarget();
    ASSERT_FALSE(fake.isEmpty());
    const QString slow = "/tmp/networksetup-slow";
    ASSERT_TRUE(QFile::remove(networksetup));
    ASSERT_TRUE(tunnel_rig::writeText(
        networksetup,
        QString("#!/bin/bash\n[ -e %1 ] && sleep 2\nexec -a networksetup '%2' \"$@\"\n").arg(slow, fake)));
    run("chmod", {"0755", networksetup});
    startCheckingServer();
    QProcess ssServer;
    ssServer.start("ip", {"netns", "exec", "internet", "ss-server", "-s", kServerAddress, "-p", "8388", "-k",
                          "test:password", "-m", "chacha20-ietf-poly1305"});
    ASSERT_TRUE(ssServer.waitForStarted(test_limits::scaled(10000)));
    const std::string before = macState();
    startHub();
    command("import " + profileFile("a") + " A user right");
    ASSERT_TRUE(seen("import ok"));
    const QString userInfo = QByteArray("chacha20-ietf-poly1305:test:password").toBase64(QByteArray::Base64UrlEncoding);
    command(QString("link S ss://%1@%2:8388#S").arg(userInfo, kServerAddress));
    ASSERT_TRUE(seen("link ok"));
    command("answer YES");  // Quit's question

    // A signal to openvpn from the account it runs as.
    const auto signalOpenvpn = [](const QString& signal) {
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!QFileInfo(entry.filePath() + "/exe").symLinkTarget().endsWith("/openvpn")) continue;
            const QString status = read(entry.filePath() + "/status");
            const QString uid = status.section("\nUid:", 1).simplified().section(' ', 0, 0);
            const QString gid = status.section("\nGid:", 1).simplified().section(' ', 0, 0);
            return tunnel_rig::run("setpriv", {"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "kill",
                                               "-" + signal, entry.fileName()});
        }
        return false;
    };
    struct Road {
        const char* name;
        std::function<void()> end;  // none: the connect meets the slow networksetup itself
        int boxes;
        QString profile = "A";
    };
    const std::vector<Road> roads = {
        {"a disconnect past the engine's limit", [&] { command("disconnect"); }, 0},
        {"an access link's disconnect", [&] { command("disconnect"); }, 0, "S"},
        {"sleep", [&] { command("willsleep"); }, 0},
        {"openvpn killed", [&] { ASSERT_TRUE(signalOpenvpn("KILL")); }, 1},
        {"a stopped openvpn, then Disconnect",
         [&] {
             ASSERT_TRUE(signalOpenvpn("STOP"));
             command("disconnect");
         },
         0},
        {"a connect whose DNS step fails", {}, 1},
        {"Quit", [&] { command("exit"); }, 1},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const int shown = boxes().size();
        if (!road.end) {
            ASSERT_TRUE(tunnel_rig::writeText(slow, ""));
        }
        const QString status = "status " + road.profile + " ";
        command("connect " + road.profile);
        if (!road.end) command("watch");
        ASSERT_TRUE(seen(status + (road.end ? "1" : "0")));
        if (road.end) {
            ASSERT_TRUE(tunnel_rig::writeText(slow, ""));
            command("watch");
            road.end();
        }
        ASSERT_TRUE(seen(status + "3", 120000));
        ASSERT_TRUE(seen(status + "2", 120000));
        if (std::string(road.name) == "Quit") {
            EXPECT_TRUE(seen("exit 1"));
        }
        const long stall = longestStall();
        ASSERT_GE(stall, 0) << driver_->transcript().toStdString();
        std::printf("%s: longest GUI stall %ld ms\n", road.name, stall);
        EXPECT_LT(stall, test_limits::scaled(100)) << driver_->transcript().toStdString();
        ASSERT_TRUE(QFile::remove(slow));
        EXPECT_EQ(boxes().size(), shown + road.boxes) << driver_->transcript().toStdString();
        leftNothing(before);
        EXPECT_TRUE(openvpns().isEmpty());
    }
    // The failed DNS step is named as such, not with openvpn's own line.
    const QString dnsBox = boxes().filter("DNS").value(0);
    EXPECT_FALSE(dnsBox.isEmpty()) << boxes().join('\n').toStdString();
    EXPECT_FALSE(boxes().join('\n').contains("Failed running command")) << boxes().join('\n').toStdString();
    ASSERT_TRUE(QFile::remove(networksetup) && QFile::link(fake, networksetup));
    ssServer.kill();
    ssServer.waitForFinished(test_limits::scaled(5000));
}

// Split tunnelling with a long list: the daemon runs a route per address as
// the tunnel comes up and again as it goes, tens of seconds each way. The
// window's thread waits for none of it, on the connect, the disconnect or
// the sleep.
TEST_F(HubEndToEnd, ALongSplitTunnelListLeavesTheWindowFree) {
    startCheckingServer();
    const std::string before = macState();
    startHub();
    command("import " + profileFile("a") + " A user right");
    ASSERT_TRUE(seen("import ok"));
    QStringList listed;
    for (int i = 0; i < 500; ++i) listed << QString("198.18.%1.%2").arg(i / 250).arg(1 + i % 250);
    command("set split true");
    command("set splitmode 1");
    command("set urls " + listed.join(','));
    const auto routed = [&] {
        int n = 0;
        for (const fakemac::Route& r : fakemac::routes())
            n += QString::fromStdString(fakemac::routeDisplayName(r)).startsWith("198.18.");
        return n;
    };
    for (const char* end : {"disconnect", "willsleep"}) {
        SCOPED_TRACE(end);
        command("connect A");
        command("watch");  // from the connect call's return: the routes come after it
        ASSERT_TRUE(seen("status A 1"));
        ASSERT_TRUE(tunnel_rig::waitUntil([&] { return routed() == listed.size(); }, 300000)) << routed();
        const long connecting = longestStall();
        std::printf("%s: connect's longest GUI stall %ld ms\n", end, connecting);
        ASSERT_GE(connecting, 0) << driver_->transcript().toStdString();
        EXPECT_LT(connecting, test_limits::scaled(100)) << driver_->transcript().toStdString();
        command("watch");
        command(end);
        ASSERT_TRUE(seen("status A 2", 120000));
        ASSERT_TRUE(tunnel_rig::waitUntil([&] { return routed() == 0; }, 300000)) << routed();
        const long ending = longestStall();
        std::printf("%s: longest GUI stall %ld ms\n", end, ending);
        ASSERT_GE(ending, 0) << driver_->transcript().toStdString();
        EXPECT_LT(ending, test_limits::scaled(100)) << driver_->transcript().toStdString();
        leftNothing(before);
    }
}

// The login the import page's test types, imported as typed and handed to a
// server that admits exactly its bytes. An administrator's client and then an
// ordinary user's each link up to the daemon and connect; neither logs an
// error on the way.
TEST_F(HubEndToEnd, LoginAsTypedConnectsWithoutAnErrorLine) {
    startCheckingServer(typed_login::kUser, typed_login::kPassword);
    const std::string before = macState();
    for (const bool administrator : {true, false}) {
        SCOPED_TRACE(administrator ? "an administrator" : "an ordinary user");
        if (!administrator) {
            driver_->stop();
            ASSERT_TRUE(tunnel_rig::run("gpasswd", {"-d", kUser, "admin"}));
        }
        startHub();
        if (administrator) {
            const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
            command("import " + profileFile("a") + " Login " + encoded(typed_login::kUser) + " " +
                    encoded(typed_login::kPassword));
            ASSERT_TRUE(seen("import ok"));
        }
        command("connect Login");
        ASSERT_TRUE(seen("status Login 0 pass=0600"));
        ASSERT_TRUE(seen("status Login 1")) << serverLog_.toStdString();
        EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
        command("disconnect");
        ASSERT_TRUE(seen("status Login 2"));
        leftNothing(before);
        // The first start installs the daemon: until it runs, its start is retried, each time with an error.
        // Every line of openvpn's management dialogue is logged at error level by design.
        const QStringList errors =
            driver_->all("logerror ")
                .filter(QRegularExpression("^(?!logerror Error start helper$|logerror serverReply not empty: )"));
        EXPECT_EQ(errors.join("\n").toStdString(), "") << driver_->transcript().toStdString();
    }
}

TEST_F(HubEndToEnd, ReconnectsAfterSleepOnlyWhenTheServiceAnswers) {
    startStatusPeer();
    startCheckingServer();
    const std::string before = macState();
    startHub(status_.caPem());
    command("import " + profileFile("a") + " A user right");
    command("connect A");
    ASSERT_TRUE(seen("status A 1"));

    // As before sleep: the flag set, disconnected keeping the profile current.
    command("wasconnected");
    command("disconnect keep");
    ASSERT_TRUE(seen("status A 2"));
    leftNothing(before);

    // No answer from "status.json": nothing connects.
    command("reconnect");
    driver_->drain(2000);
    EXPECT_EQ(driver_->all("status A 0").size(), 1) << driver_->transcript().toStdString();
    EXPECT_TRUE(openvpns().isEmpty());

    // It answers, but the flag was cleared by that attempt: still nothing.
    statusAnswers();
    command("reconnect");
    driver_->drain(2000);
    EXPECT_EQ(driver_->all("status A 0").size(), 1) << driver_->transcript().toStdString();

    // Flag set and an answer: connected again, with the stored credentials.
    command("wasconnected");
    command("reconnect");
    ASSERT_TRUE(seen("status A 0 pass=0600"));
    ASSERT_TRUE(seen("status A 1"));
    // Removed in the same step, just after the row shows Active.
    EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(' ').toStdString();
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort));
    command("disconnect");
    ASSERT_TRUE(seen("status A 2"));
    leftNothing(before);
}

// Sleep while connected: both programs hear of it, in no fixed order, and the
// daemon's clean-up ends every tool before it lets the system sleep. Whichever
// side hears first, the tunnel ends with no box, nothing is left while
// asleep, and the profile is Active again after wake; a long sleep outlasts
// the client's own waits (5 s for the network after wake, the engine's 5 s
// disconnect bound).
TEST_F(HubEndToEnd, SleepWhileConnectedComesBackAfterWakeWhicheverSideHearsFirst) {
    startStatusPeer();
    statusAnswers();
    startCheckingServer();
    const std::string before = macState();
    startHub(status_.caPem());
    command("import " + profileFile("a") + " A user right");
    command("connect A");
    ASSERT_TRUE(seen("status A 1"));

    const QString hubChannel = hub_rig::home(kUser) + "/.cache/Kestrava-temp/K7ZQ2WXB5D.Kestrava.events/Kestrava";
    // Each program answers once its handlers have run (the daemon's after its clean-up).
    const auto post = [&](bool toDaemon, const QString& word) {
        QProcess poster;
        poster.start(POST_SYSTEM_EVENT, toDaemon ? QStringList{word} : QStringList{"--socket", hubChannel, word});
        const bool answered = poster.waitForFinished(test_limits::scaled(60000)) && poster.exitCode() == 0;
        EXPECT_TRUE(answered) << (toDaemon ? "daemon " : "client ") << word.toStdString() << ": "
                              << poster.readAllStandardError().toStdString();
    };
    struct Row {
        const char* name;
        bool daemonFirst;
        int asleepMs;
    };
    const Row rows[] = {
        {"daemon first, short sleep", true, 3000},
        {"client first, short sleep", false, 3000},
        {"daemon first, long sleep", true, 12000},
        {"client first, long sleep", false, 12000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int shown = boxes().size();
        post(row.daemonFirst, "sleep");
        post(!row.daemonFirst, "sleep");
        ASSERT_TRUE(seen("status A 2"));
        leftNothing(before);
        driver_->drain(row.asleepMs);
        EXPECT_TRUE(openvpns().isEmpty()) << "nothing connects while asleep";

        QElapsedTimer sinceWake;
        sinceWake.start();
        post(row.daemonFirst, "wake");
        post(!row.daemonFirst, "wake");
        ASSERT_TRUE(seen("status A 1", 30000)) << "not connected again after wake";
        std::printf("%s: Active again %lld ms after wake\n", row.name, static_cast<long long>(sinceWake.elapsed()));
        EXPECT_EQ(boxes().size(), shown) << driver_->transcript().toStdString();
        EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(' ').toStdString();
        EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
    }
    command("disconnect");
    ASSERT_TRUE(seen("status A 2"));
    leftNothing(before);
}

TEST_F(HubEndToEnd, ShadowsocksLinkConnectsThroughXray) {
    QProcess ssServer;
    ssServer.start("ip", {"netns", "exec", "internet", "ss-server", "-s", kServerAddress, "-p", "8388", "-k",
                          "test:password", "-m", "chacha20-ietf-poly1305"});
    ASSERT_TRUE(ssServer.waitForStarted(test_limits::scaled(10000)));
    startEcho();
    const std::string before = macState();
    startHub();
    const QString userInfo = QByteArray("chacha20-ietf-poly1305:test:password").toBase64(QByteArray::Base64UrlEncoding);
    command(QString("link S ss://%1@%2:8388#S").arg(userInfo, kServerAddress));
    ASSERT_TRUE(seen("link ok"));
    command("connect S");
    ASSERT_TRUE(seen("tray IN_CONNECTING"));
    ASSERT_TRUE(seen("status S 0 pass=none"));
    ASSERT_TRUE(seen("status S 1"));
    EXPECT_TRUE(waitUntil([] { return echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801); }))
        << "a byte through xray's SOCKS inbound and the ss-server";
    command("disconnect");
    ASSERT_TRUE(seen("status S 2"));
    leftNothing(before);
    ssServer.kill();
    ssServer.waitForFinished(test_limits::scaled(5000));
}

// A profile downloaded with its files beside it is stored self-contained and
// connects with the credentials typed at import (not its own file's). SIGTERM
// while a connection starts leaves no credentials file.
TEST_F(HubEndToEnd, ProfileWithFilesBesideItConnects) {
    startCheckingServer();
    const std::string before = macState();
    startHub();
    const QString folder = driver_->all("profiles ").value(0).section(' ', 1);
    command("import " + hub_rig::writeProfileFolder(kPki, kUser, "Downloads/office", "user\nwrong\n") +
            " Office user right");
    ASSERT_TRUE(seen("import ok"));
    const QString stored = tunnel_rig::readText(folder + "/Office.OpenVpnUdp");
    EXPECT_TRUE(stored.contains("<key>\n-----BEGIN PRIVATE KEY-----")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("credentials.txt")) << stored.toStdString();
    command("connect Office");
    ASSERT_TRUE(seen("status Office 0 pass=0600"));
    ASSERT_TRUE(seen("status Office 1"));
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
    command("disconnect");
    ASSERT_TRUE(seen("status Office 2"));
    leftNothing(before);

    command("connect Office");
    ASSERT_TRUE(seen("status Office 0 pass=0600"));
    ASSERT_EQ(::kill(static_cast<pid_t>(driver_->process().processId()), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(' ').toStdString();
    ASSERT_TRUE(driver_->process().waitForFinished(test_limits::scaled(60000)));
    EXPECT_EQ(driver_->process().exitCode(), 1) << "ended by SIGTERM";
    leftNothing(before);
}

// A profile with a certificate and key and no user name and password,
// imported without credentials as such a file is, connects and leaves
// nothing after its disconnect.
TEST_F(HubEndToEnd, CertificateOnlyProfileConnects) {
    startServer();
    const std::string before = macState();
    startHub();
    const QString file = profileFile("certonly");
    ASSERT_TRUE(tunnel_rig::writeText(file, tunnel_rig::readText(file).remove("auth-user-pass\n")));
    command("import " + file + " Certonly");
    ASSERT_TRUE(seen("import ok"));
    command("connect Certonly");
    ASSERT_TRUE(seen("status Certonly 0 pass=none"));
    ASSERT_TRUE(seen("status Certonly 1"));
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
    command("disconnect");
    ASSERT_TRUE(seen("status Certonly 2"));
    leftNothing(before);
    EXPECT_TRUE(boxes().filter("box 1 ").isEmpty()) << driver_->transcript().toStdString();
}

// Each cause that ends a connect before it is up reaches the box with what a
// person can act on, in English and in Russian; nothing of the profile's
// secrets is shown, and nothing is left running.
TEST_F(HubEndToEnd, AFailedConnectSaysWhyInEachLanguage) {
    makePki();
    // A server that takes a certificate alone or with the right user name and password.
    const QString check = QString(kPki) + "/check-optional.sh";
    ASSERT_TRUE(tunnel_rig::writeText(check,
                                      "#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                                      "[ -z \"$u$p\" ] || { [ \"$u\" = user ] && [ \"$p\" = right ]; }\n"));
    ASSERT_TRUE(QFile::setPermissions(check, QFile::ReadOwner | QFile::ExeOwner));
    startServer("script-security 2\nauth-user-pass-verify " + check + " via-file\nauth-user-pass-optional\n");
    // The client's key under a passphrase, and a CA that did not sign the server.
    const QString passphrase = "k3y-passphrase";
    run("openssl", {"pkey", "-in", QString(kPki) + "/client.key", "-aes256", "-passout", "pass:" + passphrase, "-out",
                    QString(kPki) + "/client-locked.key"});
    run("openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=other",
         "-days", "2", "-keyout", QString(kPki) + "/other.key", "-out", QString(kPki) + "/other.pem"});
    // A router's server that pushes compression, which openvpn 2.6 refuses by default.
    QProcess compressing;
    {
        const QString config = QString(kPki) + "/compressing.conf";
        ASSERT_TRUE(tunnel_rig::writeText(
            config, tunnel_rig::serverBase().replace("10.8.0.0", "10.11.0.0") +
                        QString("proto udp\nport 1199\nca %1/ca.pem\ncert %1/server.pem\nkey %1/server.key\n"
                                "comp-lzo yes\npush \"comp-lzo yes\"\n")
                            .arg(kPki)));
        QString log;
        ASSERT_TRUE(tunnel_rig::runServer(compressing, config, log)) << log.toStdString();
    }
    // A server that pushes a route through a gateway on no link, and one
    // whose only data cipher the profile does not offer.
    QProcess routing, aes128;
    for (const auto& [server, port, extra] :
         {std::tuple<QProcess*, int, QString>{&routing, 1198, "push \"route 10.99.0.0 255.255.255.0 10.77.0.1\""},
          {&aes128, 1197, "data-ciphers AES-128-GCM"}}) {
        QString log;
        ASSERT_TRUE(tunnel_rig::startServerOn(*server, kPki, port, log, extra)) << log.toStdString();
    }
    const std::string before = macState();

    struct Case {
        const char* name;
        QString profile;      // the profile's text
        QString credentials;  // " USER PASS" at import, or nothing
        QString eng;          // the box's text
        QString rus;
    };
    const QString base = tunnel_rig::readText(profileFile("base"));
    const QString eng = "Failed to connect using protocol OpenVPN UDP, file %1!\\n";
    const QString rus = QStringLiteral("Не удалось подключиться по протоколу OpenVPN UDP, файл %1!\\n");
    const QString options = "Options error: --remote-cert-tls must be 'client' or 'server'";
    const QString refusal =
        "OpenVPN profile refused: directive \"route-up\" is not allowed: it would run a program as root";
    const QString refused = "The VPN service refused the connection: " + refusal +
                            "\\nRemove that line from the profile, or ask the server's administrator for a profile "
                            "without it.";
    const QString rusRefused = QStringLiteral("Служба VPN отклонила подключение: ") + refusal +
                               QStringLiteral(
                                   "\\nУдалите эту строку из профиля или попросите у администратора "
                                   "сервера профиль без неё.");
    const QString compression =
        "OPTIONS ERROR: server pushed compression settings that are not allowed and will result in a non-working "
        "connection. See also allow-compression in the manual.";
    const QString wrongPassword =
        "The server refused the user name or password. Check them on the profile's Edit Profile page, then connect "
        "again.";
    const QString rusWrongPassword = QStringLiteral(
        "Сервер отклонил имя пользователя или пароль. Проверьте их на странице «Редактировать профиль» и "
        "подключитесь снова.");
    const QString remote = QString("remote %1 1194\n").arg(kServerAddress);
    const QString noCipher = "Data channel cipher negotiation failed (no shared cipher)";
    const Case cases[] = {
        {"NoCredentials", base, "",
         "The profile NoCredentials needs a user name and password. Enter them on the profile's Edit Profile page, "
         "then connect again.",
         QStringLiteral("Для профиля NoCredentials нужны имя пользователя и пароль. Введите их на странице "
                        "«Редактировать профиль» и подключитесь снова.")},
        {"OptionsError", QString(base).replace("verb 3\n", "verb 3\nremote-cert-tls bogus\n"), " user right",
         eng + "OpenVPN stopped: " + options, rus + QStringLiteral("OpenVPN остановился: ") + options},
        {"LockedKey",
         QString(base).replace(tunnel_rig::readText(QString(kPki) + "/client.key"),
                               tunnel_rig::readText(QString(kPki) + "/client-locked.key")),
         " user right", eng + "The private key is protected by a passphrase, which this application cannot ask for.",
         rus + QStringLiteral("Закрытый ключ защищён паролем, который это приложение не может запросить.")},
        // An administrator's TOTP profile: openvpn would ask for the code on a terminal it has not got.
        {"OneTimeCode", QString(base).replace("verb 3\n", "verb 3\nstatic-challenge \"Enter OTP\" 1\n"), " user right",
         eng + "The profile asks for a one-time code at each connect, which this application cannot ask for.",
         rus + QStringLiteral("Профиль при каждом подключении запрашивает одноразовый код, который это приложение "
                              "не может запросить.")},
        {"WrongPassword", base, " user wr0ng-pw", eng + wrongPassword, rus + rusWrongPassword},
        // A road-warrior download: its token refused, openvpn tries the password, which is refused too
        // (and would ask again): the client stops it there.
        {"WrongPasswordRetried",
         QString(base).replace("verb 3\n",
                               "verb 3\nauth-token-user dXNlcg==\nauth-token k7PqW2xR9vLmT4cZ\nauth-retry interact\n"),
         " user wr0ng-pw", eng + wrongPassword, rus + rusWrongPassword},
        // Harmless lines, kept or left out, before the one that would run a program as root.
        {"UnsafeLine",
         QString(base).replace("verb 3\n",
                               "verb 3\nsocket-flags TCP_NODELAY\nlog openvpn.log\ndaemon\n"
                               "block-outside-dns\nroute-up /etc/openvpn/route-up.sh\n"),
         " user right", eng + refused, rus + rusRefused},
        // A lone server is named, with what to do next.
        {"OtherCa",
         QString(base).replace(tunnel_rig::readText(QString(kPki) + "/ca.pem"),
                               tunnel_rig::readText(QString(kPki) + "/other.pem")),
         " user right",
         eng + "The TLS handshake with the server " + kServerAddress +
             ":1194 (UDP) failed: the profile's certificates or keys do not match the server's. Ask the server's "
             "administrator for a current profile.",
         rus + QStringLiteral("Не удалось согласовать TLS с сервером ") + kServerAddress +
             QStringLiteral(":1194 (UDP): сертификаты или ключи профиля не подходят к серверу. Попросите у "
                            "администратора сервера актуальный профиль.")},
        // The sandbox has no IPv6 route.
        {"NoIpv6",
         QString(base).replace(QString("remote %1 1194\n").arg(kServerAddress), "remote 2001:db8:5::5 1194 udp6\n"),
         " user right",
         eng + "This computer's network has no route to the server [2001:db8:5::5]:1194 (UDP). Check the internet "
               "connection; if the server's address is IPv6 and this network has no IPv6, ask the server's "
               "administrator for an IPv4 address.",
         rus + QStringLiteral("Из сети этого компьютера нет маршрута к серверу [2001:db8:5::5]:1194 (UDP). Проверьте "
                              "подключение к интернету; если у сервера адрес IPv6, а в этой сети нет IPv6, попросите у "
                              "администратора сервера адрес IPv4.")},
        {"PushedCompression",
         QString(base).replace(QString("remote %1 1194\n").arg(kServerAddress),
                               QString("remote %1 1199\ncomp-lzo no\n").arg(kServerAddress)),
         " user right",
         eng + "The server " + kServerAddress +
             ":1199 (UDP) sent settings that the profile does not allow. Ask the server's administrator to change "
             "them on the server, or for a profile that allows them.\\nOpenVPN: " +
             compression,
         rus + QStringLiteral("Сервер ") + kServerAddress +
             QStringLiteral(":1199 (UDP) прислал настройки, которые профиль не разрешает. Попросите администратора "
                            "сервера изменить их на сервере или дать профиль, который их разрешает.\\nСообщение "
                            "OpenVPN: ") +
             compression},
        // openvpn by hand goes on without the route; the attempt ends at once, the route named.
        {"PushedRoute", QString(base).replace(remote, QString("remote %1 1198\n").arg(kServerAddress)), " user right",
         eng + "The server " + kServerAddress +
             ":1198 (UDP) sent a route this computer could not add: 10.99.0.0/24 via 10.77.0.1. Ask the server's "
             "administrator to correct that route on the server.",
         rus + QStringLiteral("Сервер ") + kServerAddress +
             QStringLiteral(":1198 (UDP) прислал маршрут, который этот компьютер не смог добавить: 10.99.0.0/24 via "
                            "10.77.0.1. Попросите администратора сервера исправить этот маршрут на сервере.")},
        // A profile without a password: the server's own words, never the password's box.
        {"NoSharedCipher",
         QString(base)
             .replace(remote, QString("data-ciphers AES-256-GCM\nremote %1 1197\n").arg(kServerAddress))
             .remove("auth-user-pass\n"),
         "",
         eng + "The server " + kServerAddress +
             ":1197 (UDP) refused the connection for the reason below. Ask the server's administrator to change the "
             "server's settings or the profile.\\nServer: " +
             noCipher,
         rus + QStringLiteral("Сервер ") + kServerAddress +
             QStringLiteral(":1197 (UDP) отклонил подключение по причине, указанной ниже. Попросите администратора "
                            "сервера изменить настройки сервера или профиль.\\nСообщение сервера: ") +
             noCipher},
        // Active, and then nothing the server sends can be read (the byte is the first of what it sent).
        {"CompressionDiffers", QString(base).replace(remote, "comp-lzo\n" + remote), " user right",
         eng + "The data from the server " + kServerAddress +
             ":1194 (UDP) could not be read: the profile's compression differs from the server's. Ask the server's "
             "administrator for a profile with the server's compression settings.\\nOpenVPN: Bad LZO decompression "
             "header byte: N",
         rus + QStringLiteral("Не удалось прочитать данные от сервера ") + kServerAddress +
             QStringLiteral(":1194 (UDP): сжатие в профиле не совпадает со сжатием на сервере. Попросите у "
                            "администратора сервера профиль с настройками сжатия сервера.\\nСообщение OpenVPN: Bad "
                            "LZO decompression header byte: N")},
    };
    for (const char* language : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(language);
        startHubIn(language);
        if (HasFatalFailure()) return;
        const bool english = QString(language).startsWith("en");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (english) {
                const QString file = profileFile(c.name);
                ASSERT_TRUE(tunnel_rig::writeText(file, c.profile));
                command("import " + file + " " + c.name + c.credentials);
                ASSERT_TRUE(seen("import ok"));
            }
            const int shown = boxes().size();
            command(QString("connect ") + c.name);
            ASSERT_TRUE(seen(QString("status ") + c.name + " 2", 120000));
            ASSERT_TRUE(seen("box 1 Kestrava"));
            driver_->drain(1000);
            const QStringList now = boxes().mid(shown);
            ASSERT_EQ(now.size(), 1) << driver_->transcript().toStdString();
            const QString text = now[0].section(" | ", 1);
            EXPECT_EQ(QString(text).replace(QRegularExpression("header byte: \\d+"), "header byte: N"),
                      QString(english ? c.eng : c.rus).replace("%1", c.name))
                << driver_->transcript().toStdString();
            for (const QString& secret :
                 {QString("wr0ng-pw"), QString("right"), passphrase, QString("k7PqW2xR9vLmT4cZ")})
                EXPECT_FALSE(text.contains(secret)) << text.toStdString();
            leftNothing(before);
        }
    }
    for (QProcess* server : {&compressing, &routing, &aes128}) {
        server->kill();
        server->waitForFinished(5000);
    }
}

// A server that refuses the stored user name and password with a reason that
// quotes them (its deferred verdict's reason file): the box gives the server's words with the password masked, and
// no line the client logs, at any level, holds the password.
TEST_F(HubEndToEnd, ARefusalQuotingThePasswordShowsItNowhere) {
    makePki();
    const QString check = QString(kPki) + "/refuse-quoting.sh";
    ASSERT_TRUE(tunnel_rig::writeText(check,
                                      "#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                                      "printf 'wrong password %s for %s' \"$p\" \"$u\" >\"$auth_failed_reason_file\"\n"
                                      "echo 0 >\"$auth_control_file\"\nexit 2\n"));
    ASSERT_TRUE(QFile::setPermissions(check, QFile::ReadOwner | QFile::ExeOwner));
    startServer("script-security 2\nauth-user-pass-verify " + check + " via-file\n");
    const std::string before = macState();
    startHub({}, true);
    command("import " + profileFile("demo") + " Demo demo secret123");
    ASSERT_TRUE(seen("import ok"));
    const int shown = boxes().size();
    command("connect Demo");
    ASSERT_TRUE(seen("status Demo 2", 120000));
    ASSERT_TRUE(seen("box 1 Kestrava"));
    ASSERT_EQ(boxes().size(), shown + 1) << driver_->transcript().toStdString();
    EXPECT_EQ(boxes().value(shown).section(" | ", 1).toStdString(),
              QString("Failed to connect using protocol OpenVPN UDP, file Demo!\\nThe server %1:1194 (UDP) refused the "
                      "connection for the reason below. Ask the server's administrator to change the server's "
                      "settings or the profile.\\nServer: wrong password *** for demo")
                  .arg(kServerAddress)
                  .toStdString());
    leftNothing(before);
    const QStringList logged = driver_->all("log ");
    EXPECT_FALSE(logged.filter("AUTH_FAILED,wrong password *** for demo").isEmpty())
        << "openvpn's line is logged, the password masked\n"
        << driver_->transcript().toStdString();
    EXPECT_EQ(driver_->transcript().count("secret123"), 0) << driver_->transcript().toStdString();
}

// Profiles that list several servers: openvpn passes over the first ones
// whatever came of them (refused, no answer, each address of a name over UDP
// and over TCP, a TLS
// handshake that failed, a network it cannot reach, the same dead server
// twice) and connects to the next, with the server's DNS, whether they are
// remote lines (on openvpn's own timeouts) or <connection> blocks. When no
// server answers, the box names each one and what came of it, the rest as a
// count, in English and in Russian, the profile's names as plain text.
TEST_F(HubEndToEnd, ADeadServerIsPassedOverAndAllDeadAreNamed) {
    startCheckingServer();
    // A UDP port that takes packets and never answers; it says when one comes.
    QProcess silent;
    silent.start("ip", {"netns", "exec", "internet", "python3", "-c",
                        QString("import socket,time\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                "s.bind(('%1',1196))\nprint('bound',flush=True)\n"
                                "while True: s.recv(2048); print('packet',flush=True)\n")
                            .arg(kServerAddress)});
    ASSERT_TRUE(silent.waitForReadyRead(test_limits::scaled(30000))) << "the silent UDP port";
    // An address whose packets are dropped on the way, and a name whose first
    // address is that one, its second the server.
    const QString dropped = "203.0.113.7";
    run("ip", {"netns", "exec", "internet", "ip", "route", "add", "blackhole", dropped + "/32"});
    QFile hosts("/etc/hosts");
    ASSERT_TRUE(hosts.open(QIODevice::Append));
    hosts.write(QString("%1 two.test\n%2 two.test\n").arg(dropped, kServerAddress).toUtf8());
    hosts.close();
    // A server whose certificate another CA signed.
    QProcess otherServer;
    {
        run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-subj", "/CN=other", "-days", "2", "-keyout", QString(kPki) + "/other.key", "-out",
                        QString(kPki) + "/other.pem"});
        const QString config = QString(kPki) + "/other.conf";
        ASSERT_TRUE(tunnel_rig::writeText(
            config, tunnel_rig::serverBase().replace("10.8.0.0", "10.9.0.0") +
                        QString("proto udp\nport 1198\nca %1/ca.pem\ncert %1/other.pem\nkey %1/other.key\n")
                            .arg(kPki)));
        QString log;
        ASSERT_TRUE(tunnel_rig::runServer(otherServer, config, log)) << log.toStdString();
    }
    // The server on TCP as well.
    QProcess tcpServer;
    {
        const QString config = QString(kPki) + "/tcp.conf";
        ASSERT_TRUE(tunnel_rig::writeText(
            config, tunnel_rig::serverBase().replace("10.8.0.0", "10.10.0.0") +
                        QString("proto tcp-server\nport 1194\nca %1/ca.pem\ncert %1/server.pem\nkey %1/server.key\n")
                            .arg(kPki)));
        QString log;
        ASSERT_TRUE(tunnel_rig::runServer(tcpServer, config, log)) << log.toStdString();
    }
    const std::string before = macState();
    const QString base = tunnel_rig::readText(profileFile("base"));
    const QString host = kServerAddress;
    const QString remote = QString("remote %1 1194\n").arg(host);
    ASSERT_TRUE(base.contains(remote));
    const QString closedTcp = QString("remote %1 1195 tcp\n").arg(host);
    const QString silentUdp = QString("server-poll-timeout 4\nremote %1 1196 udp\n").arg(host);
    const QString markup = "<b>x</b>.invalid";
    const QString otherCa = QString("remote %1 1198 udp\n").arg(host);
    const QString noRoute = "remote 2001:db8:5::5 1194 udp6\n";
    QString many = closedTcp + "remote 2001:db8:5::5 1195 tcp6\n";
    for (int port = 2001; port <= 2023; ++port) many += QString("remote %1 %2 tcp\n").arg(host).arg(port);

    struct Case {
        const char* name;
        QString remotes;  // in place of the profile's remote line
        bool connects;
        QString eng = {};  // the servers as the box names them
        QString rus = {};
        bool echo = true;  // through the tunnel (the TCP server's subnet does not reach the echo)
    };
    const QString refusedEn = "%1:1195 (TCP) — connection refused", silentEn = "%1:1196 (UDP) — no answer";
    const QString refusedRu = QStringLiteral("%1:1195 (TCP) — подключение отклонено"),
                  silentRu = QStringLiteral("%1:1196 (UDP) — нет ответа");
    const Case cases[] = {
        // openvpn's defaults alone: a refusal is at once.
        {"ClosedTcpFirst", closedTcp + remote, true},
        {"SilentUdpFirst", silentUdp + remote, true},
        {"ClosedConnectionFirst",
         QString("<connection>\nremote %1 1195\nproto tcp\n</connection>\n<connection>\nremote %1 1194 udp\n"
                 "</connection>\n")
             .arg(host),
         true},
        {"OneServerDown", closedTcp, false, refusedEn.arg(host), refusedRu.arg(host)},
        {"TwoAddressesFirstSilent", "hand-window 25\nremote two.test 1194 udp\n", true},
        {"TwoAddressesFirstSilentTcp", "connect-timeout 25\nremote two.test 1194 tcp\n", true, {}, {}, false},
        {"SilentTcpFirst", QString("connect-timeout 35\nhand-window 10\nremote %1 1194 tcp\n").arg(dropped) + remote, true},
        {"OtherCaFirst", otherCa + remote, true},
        {"DeadTwiceFirst", QString("server-poll-timeout 3\nremote %1 1194\nremote %1 1194\n").arg(dropped) + remote,
         true},
        {"NoRouteFirst", noRoute + remote, true},
        {"AllDead",
         closedTcp + silentUdp + "remote " + markup + " 1194 udp\n" + otherCa + noRoute, false,
         refusedEn.arg(host) + "; " + silentEn.arg(host) + "; " + markup + ":1194 (UDP) — server name not found; " +
             host + ":1198 (UDP) — TLS handshake failed; [2001:db8:5::5]:1194 (UDP) — network unreachable",
         refusedRu.arg(host) + "; " + silentRu.arg(host) + "; " + markup +
             QStringLiteral(":1194 (UDP) — имя сервера не найдено; ") + host +
             QStringLiteral(":1198 (UDP) — не удалось согласовать TLS; [2001:db8:5::5]:1194 (UDP) — сеть недоступна")},
        {"TwentyFiveDead", many, false,
         refusedEn.arg(host) + "; [2001:db8:5::5]:1195 (TCP) — network unreachable; " +
             QString("%1:2001 (TCP) — connection refused; %1:2002 (TCP) — connection refused; "
                     "%1:2003 (TCP) — connection refused; %1:2004 (TCP) — connection refused; "
                     "%1:2005 (TCP) — connection refused; %1:2006 (TCP) — connection refused; and 17 more")
                 .arg(host),
         refusedRu.arg(host) + QStringLiteral("; [2001:db8:5::5]:1195 (TCP) — сеть недоступна; ") +
             QStringLiteral("%1:2001 (TCP) — подключение отклонено; %1:2002 (TCP) — подключение отклонено; "
                            "%1:2003 (TCP) — подключение отклонено; %1:2004 (TCP) — подключение отклонено; "
                            "%1:2005 (TCP) — подключение отклонено; %1:2006 (TCP) — подключение отклонено; "
                            "и ещё 17")
                 .arg(host)},
    };
    // The import files a profile under its first server's protocol.
    const QString eng = "Failed to connect using protocol OpenVPN TCP, file %1!\\nNo server of the profile could be "
                        "reached: %2. Check the internet connection; if it works, ask the server's administrator "
                        "whether the VPN server is running.";
    const QString rus = QStringLiteral(
        "Не удалось подключиться по протоколу OpenVPN TCP, файл %1!\\nНе удалось связаться ни с одним сервером "
        "профиля: %2. Проверьте подключение к интернету; если оно работает, спросите администратора, запущен ли "
        "VPN-сервер.");
    for (const char* language : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(language);
        startHubIn(language);
        if (HasFatalFailure()) return;
        const bool english = QString(language).startsWith("en");
        for (const Case& c : cases) {
            if (c.connects && !english) continue;
            SCOPED_TRACE(c.name);
            if (english) {
                const QString file = profileFile(c.name);
                ASSERT_TRUE(tunnel_rig::writeText(file, QString(base).replace(remote, c.remotes)));
                command(QString("import %1 %2 user right").arg(file, c.name));
                ASSERT_TRUE(seen("import ok"));
            }
            const int shown = boxes().size();
            command(QString("connect ") + c.name);
            if (c.connects) {
                ASSERT_TRUE(seen(QString("status ") + c.name + " 1", 120000));
                if (c.echo) {
                    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel";
                }
                EXPECT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }))
                    << macState();
                command("disconnect");
                ASSERT_TRUE(seen(QString("status ") + c.name + " 2"));
                EXPECT_EQ(boxes().size(), shown) << driver_->transcript().toStdString();
            } else {
                ASSERT_TRUE(seen(QString("status ") + c.name + " 2", 120000));
                ASSERT_TRUE(seen("box 1 Kestrava"));
                driver_->drain(1000);
                const QStringList now = boxes().mid(shown);
                ASSERT_EQ(now.size(), 1) << driver_->transcript().toStdString();
                EXPECT_EQ(now[0].section(" | ", 1).toStdString(),
                          (english ? eng : rus).arg(c.name, english ? c.eng : c.rus).toStdString());
            }
            leftNothing(before);
        }
    }

    // The server refuses the password: the attempt ends there, as openvpn by
    // hand does, and the next server hears nothing.
    const QString file = profileFile("WrongPasswordFirst");
    ASSERT_TRUE(tunnel_rig::writeText(file, QString(base).replace(remote, remote + silentUdp)));
    command(QString("import %1 WrongPasswordFirst user wrong").arg(file));
    ASSERT_TRUE(seen("import ok"));
    silent.readAll();
    const int shown = boxes().size();
    command("connect WrongPasswordFirst");
    ASSERT_TRUE(seen("status WrongPasswordFirst 2", 120000));
    ASSERT_TRUE(seen("box 1 Kestrava"));
    driver_->drain(1000);
    const QStringList now = boxes().mid(shown);
    ASSERT_EQ(now.size(), 1) << driver_->transcript().toStdString();
    EXPECT_EQ(now[0].section(" | ", 1).toStdString(),
              QStringLiteral("Не удалось подключиться по протоколу OpenVPN UDP, файл WrongPasswordFirst!\\nСервер "
                             "отклонил имя пользователя или пароль. Проверьте их на странице «Редактировать "
                             "профиль» и подключитесь снова.")
                  .toStdString());
    leftNothing(before);
    EXPECT_FALSE(silent.readAll().contains("packet")) << "the second server was asked";
    silent.kill();
    silent.waitForFinished(5000);
    otherServer.kill();
    otherServer.waitForFinished(5000);
    tcpServer.kill();
    tcpServer.waitForFinished(5000);
}

// A server whose management client answers the password with a dynamic
// challenge (CRV1: it asks for a one-time code) gets the one-time-code box;
// after Active, a UDP server killed says that the server stopped answering, a
// TCP server killed that it closed the connection, and openvpn killed here
// that the VPN stopped on this computer. In English and in Russian; nothing is
// left behind.
TEST_F(HubEndToEnd, AChallengeOrAServerGoneAfterActiveSaysSoInEachLanguage) {
    makePki();
    const std::string before = macState();
    const QString management = "17600";
    // Denies every client with a challenge, as a one-time-code plug-in's front end would.
    const QString challenger = QString(R"(import socket, time
for _ in range(600):
    try:
        s = socket.create_connection(('127.0.0.1', %1)); break
    except OSError: time.sleep(0.1)
print('attached', flush=True)
f = s.makefile('rw', newline='\n')
for line in f:
    w = line.strip().split(',')
    if w[0] in ('>CLIENT:CONNECT', '>CLIENT:REAUTH'): cid, kid = w[1], w[2]
    elif w[0] == '>CLIENT:ENV' and w[1] == 'END':
        f.write('client-deny %s %s "code needed" "CRV1:R,E:c3RhdGU=:dXNlcg==:Enter your code"\n' % (cid, kid)); f.flush()
)")
                                   .arg(management);
    const QString eng = "Failed to connect using protocol OpenVPN UDP, file %1!\\n";
    const QString rus = QStringLiteral("Не удалось подключиться по протоколу OpenVPN UDP, файл %1!\\n");
    enum End { Challenge, ServerKilled, OpenvpnKilled };
    const QString udp = QString("remote %1 1194\n").arg(kServerAddress);
    const struct {
        const char* name;
        QString server;  // further server options
        End end;
        QString eng, rus;
        QString remote = {};  // in place of the profile's remote line
    } cases[] = {
        {"Challenged", QString("management 127.0.0.1 %1\nmanagement-client-auth\n").arg(management), Challenge,
         eng + "The profile asks for a one-time code at each connect, which this application cannot ask for.",
         rus + QStringLiteral("Профиль при каждом подключении запрашивает одноразовый код, который это приложение "
                              "не может запросить.")},
        // The server's pings every 2 s, its client's restart after 6 s without one.
        {"ServerGone", tunnel_rig::passwordCheckOptions(kPki, "user", "right") + "keepalive 2 6\n", ServerKilled,
         eng + "The server stopped answering. Check the internet connection; if it works, ask the server's "
               "administrator whether the VPN server is running.",
         rus + QStringLiteral("Сервер перестал отвечать. Проверьте подключение к интернету; если оно работает, "
                              "спросите администратора, запущен ли VPN-сервер.")},
        // The TCP connection ends with the server's process: openvpn reads it as a reset.
        {"ServerClosed", tunnel_rig::passwordCheckOptions(kPki, "user", "right") + "proto tcp-server\n", ServerKilled,
         QString(eng).replace("UDP", "TCP") +
             QString("The server %1:1194 (TCP) closed the connection. Connect again; if it closes it again, ask the "
                     "server's administrator why.")
                 .arg(kServerAddress),
         QString(rus).replace("UDP", "TCP") +
             QStringLiteral("Сервер %1:1194 (TCP) закрыл соединение. Подключитесь снова; если это повторится, "
                            "спросите у администратора сервера о причине.")
                 .arg(kServerAddress),
         QString("remote %1 1194 tcp\n").arg(kServerAddress)},
        {"StoppedHere", tunnel_rig::passwordCheckOptions(kPki, "user", "right"), OpenvpnKilled,
         eng + "The VPN stopped on this computer: its OpenVPN process or the VPN service ended; the server had no "
               "part in it. Connect again; if it stops again, restart the computer.",
         rus + QStringLiteral("VPN остановился на этом компьютере: завершился процесс OpenVPN или служба VPN, сервер "
                              "тут ни при чём. Подключитесь снова; если это повторится, перезагрузите компьютер.")},
    };
    for (const char* language : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(language);
        startHubIn(language);
        if (HasFatalFailure()) return;
        const bool english = QString(language).startsWith("en");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(tunnel_rig::startServer(server_, kPki, serverLog_, c.server)) << serverLog_.toStdString();
            QProcess front;
            if (c.end == Challenge) {
                front.start("ip", {"netns", "exec", "internet", "python3", "-c", challenger});
                ASSERT_TRUE(front.waitForReadyRead(test_limits::scaled(60000))) << "the server's management client";
            }
            if (english) {
                const QString file = profileFile(c.name);
                if (!c.remote.isEmpty()) {
                    ASSERT_TRUE(tunnel_rig::writeText(file, tunnel_rig::readText(file).replace(udp, c.remote)));
                }
                command(QString("import %1 %2 user right").arg(file, c.name));
                ASSERT_TRUE(seen("import ok"));
            }
            const int shown = boxes().size();
            command(QString("connect ") + c.name);
            if (c.end == ServerKilled) {
                ASSERT_TRUE(seen(QString("status ") + c.name + " 1", 120000));
                server_.kill();
                server_.waitForFinished(test_limits::scaled(5000));
            } else if (c.end == OpenvpnKilled) {
                ASSERT_TRUE(seen(QString("status ") + c.name + " 1", 120000));
                const int pid = openvpnPid();
                ASSERT_GT(pid, 0);
                ASSERT_EQ(::kill(pid, SIGKILL), 0);
            }
            ASSERT_TRUE(seen(QString("status ") + c.name + " 2", 120000));
            ASSERT_TRUE(seen("box 1 Kestrava"));
            driver_->drain(1000);
            const QStringList now = boxes().mid(shown);
            ASSERT_EQ(now.size(), 1) << driver_->transcript().toStdString();
            EXPECT_EQ(now[0].section(" | ", 1), QString(english ? c.eng : c.rus).arg(c.name))
                << driver_->transcript().toStdString();
            leftNothing(before);
            front.kill();
            front.waitForFinished(test_limits::scaled(5000));
            server_.kill();
            server_.waitForFinished(test_limits::scaled(5000));
        }
    }
}

// A profile made for a TAP device (as NAS systems, router firmware and
// firewall distributions export them), against such a server: the box says
// this system connects through TUN devices only, in English and in Russian,
// before anything starts. No openvpn reaches the server, and the routes and
// DNS stay as they were.
TEST_F(HubEndToEnd, ATapProfileIsRefusedWithItsReasonInEachLanguage) {
    startServer("dev tap\n");
    const std::string before = macState();
    const QString base = tunnel_rig::readText(profileFile("base"));
    const QString remote = QString("remote %1 1194\n").arg(kServerAddress);
    ASSERT_TRUE(base.contains("dev tun\n") && base.contains(remote));
    const std::pair<const char*, QString> profiles[] = {
        {"DevTap", QString(base).replace("dev tun\n", "dev tap\n")},
        {"DevTap0", QString(base).replace("dev tun\n", "dev tap0\n")},
        {"TypeInConnection",
         QString(base).replace(remote, "<connection>\n" + remote + "dev-type tap\n</connection>\n")},
    };
    const QString eng =
        "The profile %1 is made for a TAP device. This system connects through TUN devices only: ask "
        "the server's administrator for a TUN profile.";
    const QString rus = QStringLiteral(
        "Профиль %1 рассчитан на устройство TAP. Эта система подключается только через "
        "устройства TUN: попросите у администратора сервера профиль для TUN.");
    for (const char* language : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(language);
        startHubIn(language);
        if (HasFatalFailure()) return;
        const bool english = QString(language).startsWith("en");
        for (const auto& [name, text] : profiles) {
            SCOPED_TRACE(name);
            if (english) {
                const QString file = profileFile(name);
                ASSERT_TRUE(tunnel_rig::writeText(file, text));
                command(QString("import %1 %2 user right").arg(file, QString(name)));
                ASSERT_TRUE(seen("import ok"));
            }
            const int shown = boxes().size();
            command(QString("connect ") + name);
            ASSERT_TRUE(seen(QString("status ") + name + " 2", 120000));
            ASSERT_TRUE(seen("box 1 Kestrava"));
            EXPECT_TRUE(toolProcesses().isEmpty()) << toolProcesses().join(' ').toStdString();
            driver_->drain(1000);
            const QStringList now = boxes().mid(shown);
            ASSERT_EQ(now.size(), 1) << driver_->transcript().toStdString();
            EXPECT_EQ(now[0].section(" | ", 1), QString(english ? eng : rus).arg(QString(name)))
                << driver_->transcript().toStdString();
            EXPECT_TRUE(driver_->all(QString("status ") + name + " 1").isEmpty()) << "never Active";
            leftNothing(before);
        }
    }
    server_.waitForReadyRead(test_limits::scaled(1000));
    serverLog_ += QString::fromUtf8(server_.readAll());
    EXPECT_FALSE(serverLog_.contains("Initial packet from")) << "no openvpn reached the server\n"
                                                             << serverLog_.toStdString();
}

// The client program itself: it connects its last profile at start when
// both preferences are set, refuses a second instance, ends with exit code 1
// on SIGTERM (the daemon takes the tunnel down) and when it cannot make its
// profile folder.
TEST_F(HubEndToEnd, ClientProgram) {
    startStatusPeer();
    statusAnswers();
    startCheckingServer();
    const std::string before = macState();

    // The user's profile and preferences, made through the hub; the profile connected once.
    startHub(status_.caPem());
    const QString folder = driver_->all("profiles ").value(0).section(' ', 1);
    command("import " + profileFile("a") + " A user right");
    command("set launch true");
    command("set autoconnect true");
    command("connect A");
    ASSERT_TRUE(seen("status A 1"));
    command("disconnect");
    ASSERT_TRUE(seen("status A 2"));
    driver_->stop();
    leftNothing(before);

    ASSERT_TRUE(hub_rig::placeClient(QString(KESTRAVA_BUNDLE) + "/Contents/MacOS/Kestrava"));
    auto startClient = [&](QProcess& client) {
        QProcessEnvironment env = userEnvironment(status_.caPem());
        // The window's boxes wait for a person: the test build answers each at once.
        env.insert("KESTRAVA_TEST_BOX_ANSWERS", "");
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start("setpriv", {"--reuid", QString::number(kUid), "--regid", QString::number(kUid), "--clear-groups",
                                 "--", hub_rig::kClient});
        return client.waitForStarted(test_limits::scaled(10000));
    };
    QProcess first;
    ASSERT_TRUE(startClient(first));
    EXPECT_TRUE(
        tunnel_rig::waitUntil([] { return openvpns().size() == 1 && hub_rig::echoThroughTunnel(kEchoPort); }, 90000))
        << "the last profile connected at start";
    EXPECT_TRUE(waitUntil([] { return passFiles().isEmpty(); })) << passFiles().join(' ').toStdString();

    QProcess second;
    ASSERT_TRUE(startClient(second));
    ASSERT_TRUE(second.waitForFinished(test_limits::scaled(60000)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1) << "a second instance";
    EXPECT_EQ(first.state(), QProcess::Running);

    // setpriv execs the client: its pid is the client's.
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    ASSERT_TRUE(first.waitForFinished(test_limits::scaled(60000)));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 1) << "ended by SIGTERM";
    leftNothing(before);

    // A file where the profile folder belongs.
    ASSERT_FALSE(folder.isEmpty());
    run("rm", {"-rf", folder});
    ASSERT_TRUE(tunnel_rig::writeText(folder, "not a folder"));
    QProcess blocked;
    ASSERT_TRUE(startClient(blocked));
    ASSERT_TRUE(blocked.waitForFinished(test_limits::scaled(60000)));
    EXPECT_EQ(blocked.exitCode(), 1) << "no profile folder";
    EXPECT_TRUE(openvpns().isEmpty());
}

// Profiles that others wrote, each imported unchanged through the hub by an
// ordinary user and connected to a real openvpn server set up as that
// profile's server side would be (profile_table_rows.h). Each row runs in a
// sandbox of its own.
class ProfileTable : public HubEndToEnd, public testing::WithParamInterface<profile_table::Row> {
protected:
    // The usual PKI, a static key, a tls-crypt-v2 pair, the client's bundle
    // sealed as an older OpenSSL did and self-signed certificates for the
    // fingerprint rows, in kPki.
    static void makeKeys() {
        makePki();
        run("bash", {"-c", R"(set -e
cd "$1"
/usr/sbin/openvpn --genkey secret ta.key
/usr/sbin/openvpn --genkey tls-crypt-v2-server v2server.key
/usr/sbin/openvpn --tls-crypt-v2 v2server.key --genkey tls-crypt-v2-client v2client.key
openssl pkcs12 -export -legacy -in client.pem -inkey client.key -certfile ca.pem -passout pass: -out legacy.p12
openssl base64 -in legacy.p12 -out legacy.p12.b64
for n in fp-server fp-client; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$n" \
    -keyout $n.key -out $n.pem
done)",
                     "keys", kPki});
    }
    // text with the row's placeholders filled in; asPaths: @NAME@ as a path (the server's side).
    static QString filled(QString text, bool asPaths) {
        text.replace("@HOST@", kServerAddress).replace("@PKI@", kPki);
        static const QRegularExpression placeholder("@(FP:)?([a-z0-9.-]+)@");
        QRegularExpressionMatch m;
        while ((m = placeholder.match(text)).hasMatch()) {
            const QString file = QString(kPki) + "/" + m.captured(2);
            QString value = asPaths ? file : read(file);
            if (!m.captured(1).isEmpty())
                value =
                    tunnel_rig::shell("openssl x509 -noout -fingerprint -sha256 -in " + file).section('=', 1).trimmed();
            text.replace(m.capturedStart(), m.capturedLength(), value);
        }
        return text;
    }
    // The row's openvpn server in "internet", pushing a DNS server and a search domain.
    void startRowServer(const profile_table::Row& row) {
        QString config = tunnel_rig::serverBase();
        if (!QString(row.server).contains("peer-fingerprint")) config += filled(profile_table::kServerPki, true);
        config += filled(row.server, true);
        if (row.user) config += tunnel_rig::passwordCheckOptions(kPki, row.user, row.password);
        // The token's issuer admits it for the user as well as the password
        // while its session lasts; the check notes that the token came.
        if (row.token) {
            ASSERT_TRUE(
                tunnel_rig::writeText(QString(kPki) + "/admitted-token", QString("%1\n%2\n").arg(row.user, row.token)));
            ASSERT_TRUE(tunnel_rig::writeText(QString(kPki) + "/check-password.sh",
                                              QString("#!/bin/sh\ncmp -s \"$1\" '%1/admitted-login' || "
                                                      "{ cmp -s \"$1\" '%1/admitted-token' && touch '%1/token-sent' "
                                                      "&& %2; }\n")
                                                  .arg(kPki, row.tokenAdmitted ? "true" : "false")));
        }
        ASSERT_TRUE(tunnel_rig::writeText(QString(kPki) + "/server.conf", config));
        ASSERT_TRUE(tunnel_rig::runServer(server_, QString(kPki) + "/server.conf", serverLog_))
            << config.toStdString() << serverLog_.toStdString();
        startEcho();
    }
    // The user's download: the profile in a folder of its own with the files it names; its path.
    static QString writeDownload(const profile_table::Row& row) {
        const QString dir = hub_rig::home(kUser) + "/Downloads/" + row.name;
        QDir().mkpath(dir);
        QString text = filled(row.profile, false);
        if (row.crlf) text.replace("\n", "\r\n");
        tunnel_rig::writeText(dir + "/" + row.name + ".ovpn", text);
        for (const auto& [file, source] : row.beside)
            tunnel_rig::writeText(dir + "/" + file, read(kPki + QString("/") + source));
        run("chown", {"-R", QString(kUser) + ":" + kUser, hub_rig::home(kUser) + "/Downloads"});
        return dir + "/" + row.name + ".ovpn";
    }
    // The row's status once it has settled: 1 (active) or 2 (not active); -1 when none came.
    int settledStatus(const QString& name) {
        for (;;) {
            const QString line = driver_->ask({}, "status " + name + " ", 180000);
            if (line == "(none)") return -1;
            const int status = line.section(' ', 2, 2).toInt();
            if (status == 1 || status == 2) return status;
        }
    }
    std::string diagnosis() {
        serverLog_ += QString::fromUtf8(server_.readAll());
        return (driver_->transcript() + "\n--- server\n" + serverLog_.right(3000) + "\n--- daemon\n" +
                read("/var/log/K7ZQ2WXB5D.Kestrava.helper.log").right(4000))
            .toStdString();
    }
};

TEST_P(ProfileTable, ImportedUnchangedConnects) {
    const profile_table::Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(makeKeys());
    ASSERT_NO_FATAL_FAILURE(startRowServer(row));
    const std::string before = macState();
    ASSERT_NO_FATAL_FAILURE(startHub());
    const QString path = writeDownload(row);
    const QString original = read(path);
    QString import = "import " + path + " " + row.name;
    if (row.user) import += QString(" %1 %2").arg(row.user, row.password);
    command(import);
    ASSERT_TRUE(seen("import ok"));
    EXPECT_EQ(read(path), original) << "the user's file stays as it was";

    const int boxesBefore = boxes().size();
    command(QString("connect ") + row.name);
    ASSERT_EQ(settledStatus(row.name), 1) << diagnosis();
    EXPECT_TRUE(hub_rig::echoThroughTunnel(kEchoPort)) << "a byte through the tunnel\n" << diagnosis();
    EXPECT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; })) << macState();
    EXPECT_EQ(serviceSearch("Ethernet"), std::vector<std::string>{"vpn.example"}) << macState();
    EXPECT_EQ(boxes().size(), boxesBefore) << driver_->transcript().toStdString();

    if (row.token) {
        EXPECT_TRUE(QFileInfo::exists(QString(kPki) + "/token-sent")) << "openvpn sent the profile's token first";
        const QString userLogs = tunnel_rig::shell("find '" + hub_rig::home(kUser) + "' -name '*.log' -exec cat {} +");
        for (const QString& log : {driver_->transcript(), read("/var/log/K7ZQ2WXB5D.Kestrava.helper.log"), userLogs})
            EXPECT_FALSE(log.contains(row.token)) << "the token is a secret";
    }

    command("disconnect");
    ASSERT_EQ(settledStatus(row.name), 2) << diagnosis();
    leftNothing(before);
    EXPECT_TRUE(waitUntil([] { return configFiles().isEmpty(); })) << configFiles().join(' ').toStdString();
    EXPECT_TRUE(hub_rig::tunnelInterface().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTable, testing::ValuesIn(profile_table::kRows),
                         [](const testing::TestParamInfo<profile_table::Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The client's hub end to end in the sandbox: the signed hub driver, run as
// an ordinary user from the package in /Applications, has launchd install the
// daemon, imports profiles and links, and connects through the real engine
// and daemon to a real openvpn server (which checks a user name and
// password) or, for an access link, through xray to a real ss-server.
#include <signal.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <memory>

#include "dns_server.h"
#include "engine_driver_process.h"
#include "status_server.h"
#include "tunnel_fixture.h"

namespace {

using engine_test::Driver;
using engine_test::kUid;
using engine_test::kUser;

const QString kPackage = "/Applications/Kestrava.app";
const QString kHome = QString("/home/") + kUser;

class Hub : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        run("useradd", {"--create-home", "-u", QString::number(kUid), "-U", kUser});
        run("chmod", {"0700", kHome});
        // The test package (signed daemon and tools) with the hub driver as its client.
        QDir().mkpath("/Applications");
        run("cp", {"-a", KESTRAVA_TEST_BUNDLE, kPackage});
        placeClient(KESTRAVA_HUB_DRIVER);
    }
    void TearDown() override {
        if (driver_) driver_->stop();
        TunnelFixture::TearDown();
    }

    // program (and its signature) as the package's Contents/MacOS/Kestrava.
    static void placeClient(const QString& program) {
        const QString target = kPackage + "/Contents/MacOS/Kestrava";
        for (const QString& suffix : {QString(), QString(".sig")}) {
            QFile::remove(target + suffix);
            ASSERT_TRUE(QFile::copy(program + suffix, target + suffix)) << program.toStdString();
        }
    }

    static QProcessEnvironment userEnvironment(const QString& extraCa = {}) {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        env.insert("HOME", kHome);
        env.insert("USER", kUser);
        env.insert("LOGNAME", kUser);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!extraCa.isEmpty()) env.insert("KESTRAVA_EXTRA_CA", extraCa);
        return env;
    }

    // The hub driver, the daemon installed by its start (the install question answered YES).
    void startHub(const QString& extraCa = {}) {
        driver_ = std::make_unique<Driver>(kPackage + "/Contents/MacOS/Kestrava");
        driver_->setEnvironment(userEnvironment(extraCa));
        ASSERT_TRUE(driver_->start({}));
        ASSERT_GE(driver_->waitFor("pid "), 0) << driver_->transcript().toStdString();
        command("answer YES");
        command("start");
        ASSERT_GE(driver_->waitFor("link Connected"), 0) << driver_->transcript().toStdString();
        command("answer OK");
    }
    // Sends a command and waits until it has returned.
    void command(const QString& line) {
        driver_->send(line);
        const QString verb = line.section(' ', 0, 0);
        ASSERT_GE(driver_->waitFor(verb + " done"), 0) << line.toStdString() << "\n" << driver_->transcript().toStdString();
    }
    void expectLine(const QString& prefix, int ms = 90000) {
        EXPECT_GE(driver_->waitFor(prefix, ms), 0) << prefix.toStdString() << "\n" << driver_->transcript().toStdString();
    }

    // A profile for the test server, owned by the user, asking for a user name and password.
    static QString profileFile(const QString& name, const QString& extra = {}) {
        const QString path = kHome + "/" + name + ".ovpn";
        const QString text = QString(R"(client
dev tun
proto udp
remote %1 1194
nobind
disable-dco
remote-cert-tls server
auth-user-pass
verb 3
%2
<ca>
%3</ca>
<cert>
%4</cert>
<key>
%5</key>
)")
                                 .arg(kServerAddress, extra, read(QString(kPki) + "/ca.pem"),
                                      read(QString(kPki) + "/client.pem"), read(QString(kPki) + "/client.key"));
        EXPECT_TRUE(tunnel_rig::writeText(path, text));
        run("chown", {QString("%1:%1").arg(kUser), path});
        return path;
    }

    // The credentials files the client left anywhere in the user's home.
    static QStringList passFiles() {
        QStringList found;
        QDirIterator it(kHome, {".*.pass"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        return found;
    }
    static QStringList openvpns() {
        QStringList found;
        for (const QString& p : toolProcesses())
            if (p.endsWith("/openvpn")) found << p;
        return found;
    }
    // No tool process, no credentials file, routes and DNS as before.
    void leftNothing(const std::string& before) {
        EXPECT_TRUE(waitUntil([] { return toolProcesses().isEmpty(); })) << toolProcesses().join(' ').toStdString();
        EXPECT_EQ(passFiles(), QStringList());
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

    void startCheckingServer() {
        makePki();
        ASSERT_TRUE(tunnel_rig::startServer(server_, kPki, serverLog_,
                                            tunnel_rig::passwordCheckOptions(kPki, "user", "right")))
            << serverLog_.toStdString();
        startEcho();
    }

    std::unique_ptr<Driver> driver_;
};

TEST_F(Hub, ConnectsTakesOverDisconnectsAndFails) {
    TestDnsServer dns;
    dns.answer("a.split.example", {"198.51.100.21"});
    startCheckingServer();
    const std::string before = macState();
    startHub();
    EXPECT_TRUE(boxes().value(0).startsWith("box 3 Kestrava")) << "the install question";

    command("import " + profileFile("a") + " A user right");
    expectLine("import ok");
    command("import " + profileFile("a") + " B user right");
    expectLine("import ok");
    command("import " + profileFile("a") + " Wrong user wrong");
    expectLine("import ok");
    command("import " + profileFile("refused", "log /tmp/openvpn.log") + " Refused user right");
    expectLine("import ok");
    EXPECT_EQ(passFiles(), QStringList()) << "credentials live in the keychain";

    // Connect: Activating with the owner-only credentials file, then Active without it.
    const int boxesBefore = boxes().size();
    command("connect A");
    expectLine("tray IN_CONNECTING");
    expectLine("status A 0 pass=0600");
    expectLine("tray IN_CONNECTED");
    expectLine("status A 1");
    EXPECT_EQ(passFiles(), QStringList());
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort)) << "a byte through the tunnel";
    EXPECT_EQ(openvpns().size(), 1);

    // A second profile takes over; split tunnelling routes the listed name only while connected.
    command("set split true");
    command("set splitmode 1");
    command("set urls a.split.example");
    command("connect B");
    expectLine("status A 3");
    expectLine("status A 2");
    expectLine("status B 0 pass=0600");
    expectLine("status B 1");
    EXPECT_TRUE(waitUntil([] { return routesVia("198.51.100.21").size() == 1; })) << macState();
    EXPECT_TRUE(routesVia("198.51.100.21").value(0).startsWith("10.8.0.1 ")) << macState();
    EXPECT_EQ(openvpns().size(), 1) << "the first tunnel is gone";
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));

    command("disconnect");
    expectLine("status B 3");
    expectLine("status B 2");
    leftNothing(before);
    EXPECT_TRUE(routesVia("198.51.100.21").isEmpty());
    EXPECT_EQ(boxes().size(), boxesBefore) << driver_->transcript().toStdString();

    // A wrong password, and a directive the daemon refuses: one failure box each, the row not active.
    command("set split false");
    for (const QString name : {"Wrong", "Refused"}) {
        SCOPED_TRACE(name.toStdString());
        const int shown = boxes().size();
        command("connect " + name);
        expectLine("box 1 Kestrava");
        expectLine("status " + name + " 2");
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

TEST_F(Hub, ReconnectsAfterSleepOnlyWhenTheServiceAnswers) {
    StatusServer status("/tmp/status", KESTRAVA_CDN_HOST);
    ASSERT_TRUE(status.prepared()) << status.error().toStdString();
    startCheckingServer();
    const std::string before = macState();
    startHub(status.caFile());
    command("import " + profileFile("a") + " A user right");
    command("connect A");
    expectLine("status A 1");

    // As before sleep: the flag set, disconnected keeping the profile current.
    command("wasconnected");
    command("disconnect keep");
    expectLine("status A 2");
    leftNothing(before);

    // No answer from "status.json": nothing connects.
    command("reconnect");
    driver_->drain(2000);
    EXPECT_TRUE(driver_->all("status A 0").size() == 1) << driver_->transcript().toStdString();
    EXPECT_TRUE(openvpns().isEmpty());

    // It answers, but the flag was cleared by that attempt: still nothing.
    ASSERT_TRUE(status.start());
    command("reconnect");
    driver_->drain(2000);
    EXPECT_TRUE(driver_->all("status A 0").size() == 1) << driver_->transcript().toStdString();

    // Flag set and an answer: connected again, with the stored credentials.
    command("wasconnected");
    command("reconnect");
    expectLine("status A 0 pass=0600");
    expectLine("status A 1");
    EXPECT_EQ(passFiles(), QStringList());
    EXPECT_TRUE(echoByte("10.8.0.1", kEchoPort));
    command("disconnect");
    expectLine("status A 2");
    leftNothing(before);
}

TEST_F(Hub, ShadowsocksLinkConnectsThroughXray) {
    QProcess ssServer;
    ssServer.start("ip", {"netns", "exec", "internet", "ss-server", "-s", kServerAddress, "-p", "8388", "-k",
                          "test-password", "-m", "chacha20-ietf-poly1305"});
    ASSERT_TRUE(ssServer.waitForStarted(10000));
    startEcho();
    const std::string before = macState();
    startHub();
    const QString userInfo = QByteArray("chacha20-ietf-poly1305:test-password").toBase64(QByteArray::Base64UrlEncoding);
    command(QString("link S ss://%1@%2:8388#S").arg(userInfo, kServerAddress));
    expectLine("link ok");
    command("connect S");
    expectLine("tray IN_CONNECTING");
    expectLine("status S 0 pass=none");
    expectLine("status S 1");
    EXPECT_TRUE(waitUntil([] { return echoByte(kServerAddress, kEchoPort, "127.0.0.1", 10801); }))
        << "a byte through xray's SOCKS inbound and the ss-server";
    command("disconnect");
    expectLine("status S 2");
    leftNothing(before);
    ssServer.kill();
    ssServer.waitForFinished(5000);
}

}  // namespace

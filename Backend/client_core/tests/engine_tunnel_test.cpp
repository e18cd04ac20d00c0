// The connection engine end to end in the sandbox: the signed engine driver,
// run as an unprivileged user, drives the real daemon, which runs a real
// openvpn against a real server in "internet".
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <memory>

#include "engine_driver_process.h"
#include "tunnel_fixture.h"

namespace {

using engine_test::Driver;
using engine_test::kUid;
using engine_test::kUser;

class EngineTunnel : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        run("useradd", {"-M", "-u", QString::number(kUid), "-U", kUser});
    }
    void TearDown() override {
        driver_->stop();
        TunnelFixture::TearDown();
    }

    // The test server also checks a user name and password.
    void startCheckingServer(bool newPki = true, const QString& more = {}) {
        if (newPki) makePki();
        writeFile(QString(kPki) + "/check.sh", "#!/bin/sh\n[ \"$(sed -n 2p \"$1\")\" = right ]\n", 0755);
        QString log;
        ASSERT_TRUE(tunnel_rig::startServer(
            server_, kPki, log,
            QString("script-security 2\nauth-user-pass-verify %1/check.sh via-file\n").arg(kPki) + more))
            << log.toStdString();
    }

    static void writeFile(const QString& path, const QString& text, int mode = 0644) {
        ASSERT_TRUE(tunnel_rig::writeText(path, text));
        ASSERT_EQ(::chmod(path.toUtf8().constData(), static_cast<mode_t>(mode)), 0);
    }

    // A profile of the client's own: no scripts; the engine adds their placeholders.
    static QString engineProfile(const QString& remote = tunnel_rig::kServerAddress, const QString& proto = "udp",
                                 const QString& extra = {}) {
        return QString(R"(client
dev tun
proto %1
remote %2 1194
nobind
disable-dco
remote-cert-tls server
auth-user-pass
verb 3
%3
<ca>
%4</ca>
<cert>
%5</cert>
<key>
%6</key>
)")
            .arg(proto, remote, extra, read(QString(kPki) + "/ca.pem"), read(QString(kPki) + "/client.pem"),
                 read(QString(kPki) + "/client.key"));
    }

    void startDriver(const QString& udpProfile, const QString& tcpProfile = {}, const QString& password = "right") {
        writeFile("/tmp/udp.ovpn", udpProfile);
        writeFile("/tmp/tcp.ovpn", tcpProfile);
        writeFile("/tmp/credentials", "user\n" + password + "\n");
        ASSERT_TRUE(
            driver_->start(QStringList{"--udp", "/tmp/udp.ovpn", "--tcp", "/tmp/tcp.ovpn"} + credentials_ + more_));
    }

    static QStringList openvpns() {
        QStringList found;
        for (const QString& p : toolProcesses())
            if (p.endsWith("/openvpn")) found << p;
        return found;
    }
    static int openvpnPid() {
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // The daemon runs its checked copy of the package's openvpn.
            const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
            if (exe == resources() + "/openvpn" || exe == privateFolder() + "/bin/openvpn")
                return entry.fileName().toInt();
        }
        return -1;
    }
    static QStringList utunDevices() {
        return QDir("/sys/class/net").entryList({"utun*"}, QDir::AllEntries | QDir::System);
    }
    // Nothing of the attempt is left: no openvpn, routes and DNS as before.
    void leftNothing(const std::string& before) {
        EXPECT_TRUE(waitUntil([] { return openvpns().isEmpty(); }))
            << openvpns().join(' ').toStdString() << "\n"
            << driver_->transcript().toStdString();
        EXPECT_TRUE(waitUntil([&] { return macState() == before; })) << macState();
    }

    // The attempt's error line, its detail's lines (a server each) included.
    QString errorText() const {
        const QString all = driver_->transcript();
        const int at = all.indexOf(" connectionError ");
        return at < 0 ? QString() : all.mid(at + 1, all.indexOf("}]", at) + 2 - at - 1);
    }
    // A UDP port in "internet" that takes packets and never answers; it says
    // each packet's source port (openvpn takes a new one for each try).
    void startSilentPort(QProcess& silent) {
        silent.start("ip", {"netns", "exec", "internet", "python3", "-c",
                            QString("import socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                                    "s.bind(('%1',1196))\nprint('bound',flush=True)\n"
                                    "while True: print('from',s.recvfrom(2048)[1][1],flush=True)\n")
                                .arg(tunnel_rig::kServerAddress)});
        ASSERT_TRUE(silent.waitForReadyRead(test_limits::scaled(30000))) << "the silent UDP port";
        silent.readLine();
    }
    // The distinct source ports the silent port has seen: openvpn's tries there.
    static int triesAt(QProcess& silent, QSet<QString>& ports) {
        silent.waitForReadyRead(200);
        while (silent.canReadLine()) {
            const QString line = QString::fromUtf8(silent.readLine()).trimmed();
            if (line.startsWith("from ")) ports << line;
        }
        return ports.size();
    }

    std::unique_ptr<Driver> driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
    QStringList credentials_{"--credentials", "/tmp/credentials"};
    QStringList more_;
};

TEST_F(EngineTunnel, ConnectsDisconnectsRestartsAndCrashes) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    const QStringList devicesBefore = utunDevices();
    startDriver(engineProfile());
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();

    // Connect and disconnect.
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectVPN true"), 0);
    ASSERT_GE(driver_->waitFor("connectionConnecting OpenVpnUdp"), 0);
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    const QString connected = driver_->all("connectionConnected").value(0);
    EXPECT_TRUE(QRegularExpression("^connectionConnected \\{[1-9]\\d* OpenVpnUdp ok\\} \\[\\] false$")
                    .match(connected)
                    .hasMatch())
        << connected.toStdString();
    EXPECT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }));
    // The device is named as a Mac's openvpn names it. The dialogue releases
    // the hold before it turns the log on, so it reads the name only when
    // openvpn announces it after that; what it reads must be that name.
    const QString adapter = driver_->ask("adapter", "adapter");
    EXPECT_TRUE(QRegularExpression("^adapter( utun\\d+)?$").match(adapter).hasMatch()) << adapter.toStdString();
    QStringList opened = utunDevices();
    for (const QString& device : devicesBefore) opened.removeAll(device);
    ASSERT_EQ(opened.size(), 1) << opened.join(' ').toStdString();
    if (adapter != "adapter") {
        EXPECT_EQ(adapter, "adapter " + opened.first());
    }
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("disconnectVPN true"), 0);
    // Reported as the stop begins; completed once openvpn has ended (its
    // down step done) and the daemon has cleaned up, or by the kill timer.
    ASSERT_GE(driver_->waitFor("connectionDisconnecting OpenVpnUdp"), 0);
    ASSERT_GE(driver_->waitFor("connectionDisconnected OpenVpnUdp"), 0);
    ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
    leftNothing(before);

    // openvpn restarting itself: reported, and the attempt is gone.
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    ASSERT_GT(openvpnPid(), 0);
    ASSERT_EQ(::kill(openvpnPid(), SIGUSR1), 0);
    ASSERT_GE(driver_->waitFor("connectionReconnecting OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    leftNothing(before);

    // openvpn killed while connected: exactly one crash.
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    ASSERT_EQ(::kill(openvpnPid(), SIGKILL), 0);
    ASSERT_GE(driver_->waitFor("connectionCrash OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    driver_->drain(3000);
    EXPECT_EQ(driver_->all("connectionCrash").size(), 1) << driver_->transcript().toStdString();
    leftNothing(before);

    // The facade's clean-up in the middle of an attempt.
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnecting"), 0);
    driver_->send("cleanup");
    ASSERT_GE(driver_->waitFor("cleanup done"), 0) << driver_->transcript().toStdString();
    leftNothing(before);
}

// The server's DNS server and search domain are set whatever form the
// profile's CA takes: the engine's profile has no script lines of its own.
TEST_F(EngineTunnel, EveryFormOfCaGetsThePushedDns) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    // The files beside the profile, readable by the user the daemon reads them as.
    const QString dir = "/tmp/beside";
    ASSERT_TRUE(QDir().mkpath(dir));
    run("bash", {"-c", QString(R"(set -e; cd %1
cp %2/ca.pem %2/client.pem %2/client.key .
openssl pkcs12 -export -in client.pem -inkey client.key -certfile ca.pem -keypbe NONE -certpbe NONE -nomac \
  -passout pass: -out client.p12
chmod 0644 *)")
                           .arg(dir, kPki)});
    const QString fingerprint = tunnel_rig::shell(
                                    QString("openssl x509 -in %1/server.pem -noout -fingerprint -sha256").arg(kPki))
                                    .section('=', 1)
                                    .trimmed();
    ASSERT_FALSE(fingerprint.isEmpty());
    const QString keyPair = QString("cert %1/client.pem\nkey %1/client.key\n").arg(dir);
    const struct {
        const char* name;
        QString credentials;
    } forms[] = {
        {"CA as a file", QString("ca %1/ca.pem\n").arg(dir) + keyPair},
        {"peer fingerprint", "peer-fingerprint " + fingerprint + "\n" + keyPair},
        {"pkcs12 bundle", QString("pkcs12 %1/client.p12\n").arg(dir)},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
        startDriver(QString("client\ndev tun\nproto udp\nremote %1 1194\nnobind\ndisable-dco\nremote-cert-tls server\n"
                            "auth-user-pass\nverb 3\n")
                        .arg(tunnel_rig::kServerAddress) +
                    form.credentials);
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        driver_->send("connect OpenVpnUdp");
        ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
        const QString written = read(configFiles().filter("config.ovpn").value(0));
        EXPECT_TRUE(written.contains("\nup \"'") && written.contains("/update_conf_dns'\"\n")) << written.toStdString();
        EXPECT_TRUE(waitUntil([] { return serviceDns("Ethernet") == std::vector<std::string>{"10.8.0.1"}; }))
            << driver_->transcript().toStdString();
        EXPECT_EQ(serviceSearch("Ethernet"), std::vector<std::string>{"vpn.example"});
        driver_->send("disconnect");
        ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
        leftNothing(before);
        driver_->stop();
    }
}

TEST_F(EngineTunnel, OneRequestAtATimeEachWithItsOwnData) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    writeFile("/tmp/other.ovpn", engineProfile("203.0.113.77"));  // a server nobody answers for
    more_ = QStringList{"--other-udp", "/tmp/other.ovpn"};
    startDriver(engineProfile());
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();

    // Two requests in one turn: the second is refused, the first runs with its own profile and protocol.
    driver_->send("connect-twice OpenVpnUdp OpenVpnTcp");
    EXPECT_EQ(driver_->ask("", "connectVPN"), "connectVPN true");
    EXPECT_EQ(driver_->ask("", "connectVPN"), "connectVPN false");
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    const QString connected = driver_->all("connectionConnected").value(0);
    EXPECT_TRUE(QRegularExpression("^connectionConnected \\{[1-9]\\d* OpenVpnUdp ok\\} \\[\\] false$")
                    .match(connected)
                    .hasMatch())
        << connected.toStdString();
    EXPECT_EQ(openvpns().size(), 1);
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
    leftNothing(before);

    // A disconnect right after a connect cancels it: the caller waits for the
    // end, and no openvpn is ever asked for.
    const int starts = daemonLog().count("Start running OpenVPN...");
    driver_->send("connect-disconnect OpenVpnUdp");
    EXPECT_EQ(driver_->ask("", "connectVPN"), "connectVPN true");
    EXPECT_EQ(driver_->ask("", "disconnectVPN"), "disconnectVPN true");
    ASSERT_GE(driver_->waitFor("connectionDisconnected OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
    driver_->drain(3000);
    EXPECT_EQ(driver_->all("connectionConnecting").size(), 1) << driver_->transcript().toStdString();
    EXPECT_EQ(driver_->all("connectionConnected").size(), 1) << driver_->transcript().toStdString();
    EXPECT_EQ(daemonLog().count("Start running OpenVPN..."), starts);
    leftNothing(before);
}

// A profile that asks for a user name and password the request does not
// carry (none named, or a named file that is gone) ends at once with that
// reason, well inside the start limit.
TEST_F(EngineTunnel, CredentialsAskedForButNotGiven) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    for (const QStringList& credentials : {QStringList{}, QStringList{"--credentials", "/tmp/gone"}}) {
        SCOPED_TRACE(credentials.join(' ').toStdString());
        driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
        credentials_ = credentials;
        startDriver(engineProfile());
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        driver_->send("connect OpenVpnUdp");
        const long ended = driver_->waitFor("connectionError");
        ASSERT_GE(ended, 0) << driver_->transcript().toStdString();
        EXPECT_LT(ended, 20000) << "inside the start limit";
        const QString line = driver_->all("connectionError").value(0);
        EXPECT_TRUE(QRegularExpression(
                        "^connectionError \\[\\{\\d+ OpenVpnUdp 29/OpenVPNError/CREDENTIALS_NOT_GIVEN\\}\\] false$")
                        .match(line)
                        .hasMatch())
            << line.toStdString();
        driver_->drain(1500);
        EXPECT_TRUE(driver_->all("connectionCrash").isEmpty()) << driver_->transcript().toStdString();
        leftNothing(before);
        EXPECT_TRUE(configFiles().isEmpty()) << configFiles().join(' ').toStdString();
    }
}

TEST_F(EngineTunnel, AFailedProtocolGivesWayToTheNext) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    startDriver(engineProfile(), engineProfile(tunnel_rig::kServerAddress, "tcp-client"));
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    driver_->send("connect OpenVpnTcp,OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnecting OpenVpnTcp"), 0);
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    EXPECT_EQ(openvpns().size(), 1) << "the TCP attempt's openvpn is gone";
    const QString connected = driver_->all("connectionConnected").value(0);
    EXPECT_TRUE(QRegularExpression("^connectionConnected \\{[1-9]\\d* OpenVpnUdp ok\\} "
                                   "\\[\\{[1-9]\\d* OpenVpnTcp 34/OpenVPNError/NO_SERVER_ANSWERED "
                                   "\"refused\\t[\\d.]+:1194\\tTCP\"\\}\\] true$")
                    .match(connected)
                    .hasMatch())
        << connected.toStdString();
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("connectionDisconnected"), 0);
    leftNothing(before);
}

// Names that no name server answers for (the sandbox's never answers: openvpn
// looks each up twice, each lookup the resolver's whole time, and says nothing
// meanwhile): openvpn goes on through its list, and the attempt with it, to
// the server or, all dead, to the end of openvpn's pass, the error naming
// every entry with what came of it.
TEST_F(EngineTunnel, NamesNotFoundArePassedOverAsOpenvpnDoes) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    QProcess silent;
    ASSERT_NO_FATAL_FAILURE(startSilentPort(silent));
    const QString host = tunnel_rig::kServerAddress;
    const QString live = QString("remote %1 1194\n").arg(host);
    const QString base = engineProfile();
    ASSERT_TRUE(base.contains(live));
    const struct {
        const char* name;
        QString remotes;   // in place of the profile's remote line
        QString expected;  // a regular expression for the end's line
    } rows[] = {
        {"a name first", "remote x.invalid 1194\n" + live, "^connectionConnected "},
        {"a name first, resolv-retry infinite", "resolv-retry infinite\nremote x.invalid 1194\n" + live,
         "^connectionConnected "},
        {"a silent entry, then a name",
         QString("server-poll-timeout 4\nremote %1 1196\nremote x.invalid 1194\n").arg(host) + live,
         "^connectionConnected "},
        {"a lone name", "remote x.invalid 1194\n",
         "^connectionError \\[\\{\\d+ OpenVpnUdp 34/OpenVPNError/NO_SERVER_ANSWERED "
         "\"unresolved\tx\\.invalid:1194\tUDP\"\\}\\]$"},
        {"all dead, names among them",
         QString("server-poll-timeout 4\nremote %1 1195 tcp\nremote x.invalid 1194\nremote %1 1196\n"
                 "remote y.invalid 1195 tcp\nremote %1 1197 tcp\n")
             .arg(host),
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 34/OpenVPNError/NO_SERVER_ANSWERED \"refused\t%1:1195\tTCP\n"
                 "unresolved\tx\\.invalid:1194\tUDP\nsilent\t%1:1196\tUDP\nunresolved\ty\\.invalid:1195\tTCP\n"
                 "refused\t%1:1197\tTCP\"\\}\\]$")
             .arg(QRegularExpression::escape(host))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
        startDriver(QString(base).replace(live, r.remotes));
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        driver_->send("connect OpenVpnUdp");
        // The attempt's end: connected, or its error.
        ASSERT_TRUE(waitUntil([&] {
            driver_->drain(100);
            return !driver_->all("connectionConnected").isEmpty() || !driver_->all("connectionError").isEmpty();
        })) << driver_->transcript().toStdString();
        const QString connected = driver_->all("connectionConnected").value(0);
        const QString line = connected.isEmpty() ? errorText() : connected;
        EXPECT_TRUE(QRegularExpression(r.expected).match(line).hasMatch()) << line.toStdString();
        if (!connected.isEmpty()) {
            driver_->send("disconnect");
            ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
        }
        leftNothing(before);
        driver_->stop();
    }
    silent.kill();
    silent.waitForFinished(5000);
}

// openvpn looking a name up hears no signal until the lookup ends. It has
// opened no tunnel yet, so nothing is left to undo: a stop then ends it
// without the daemon's grace, the card saying Disconnecting meanwhile.
TEST_F(EngineTunnel, AStopDuringANameLookupEndsItAtOnce) {
    startCheckingServer();
    startDaemon();
    const std::string before = macState();
    // The sandbox's name server never answers for x.invalid.
    startDriver(engineProfile("x.invalid", "udp", "resolv-retry infinite"));
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnecting OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    ASSERT_TRUE(waitUntil([] { return openvpnPid() > 0; }));
    driver_->drain(1500);  // well into the lookup, as a person presses Disconnect
    QElapsedTimer stop;
    stop.start();
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("connectionDisconnecting OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    ASSERT_GE(driver_->waitFor("connectionDisconnected OpenVpnUdp"), 0) << driver_->transcript().toStdString();
    // Before, the connection's kill timer (1 s) and then the daemon's grace
    // for openvpn (3 s) came one after the other: this is below their sum.
    EXPECT_LT(stop.elapsed(), 1000 + 3000) << driver_->transcript().toStdString();
    EXPECT_TRUE(driver_->all("connectionError").isEmpty()) << driver_->transcript().toStdString();
    leftNothing(before);
}

// A profile's own connect-retry-max: openvpn walks the list that many times,
// and so does the attempt; a server that comes up during the second pass
// connects.
TEST_F(EngineTunnel, AProfilesOwnConnectRetryMaxGetsItsPasses) {
    makePki();
    startDaemon();
    const std::string before = macState();
    QProcess silent;
    ASSERT_NO_FATAL_FAILURE(startSilentPort(silent));
    const QString host = tunnel_rig::kServerAddress;
    const QString live = QString("remote %1 1194\n").arg(host);
    const auto profile = [&](int poll) {
        return QString(engineProfile())
            .replace(live,
                     QString("connect-retry-max 3\nserver-poll-timeout %1\nremote %2 1196\n").arg(poll).arg(host) +
                         live);
    };

    // No server yet: three passes over the silent port and the closed one.
    startDriver(profile(2));
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionError"), 0) << driver_->transcript().toStdString();
    EXPECT_TRUE(QRegularExpression(QString("^connectionError \\[\\{\\d+ OpenVpnUdp 34/OpenVPNError/NO_SERVER_ANSWERED "
                                           "\"silent\t%1:1196\tUDP\nrefused\t%1:1194\tUDP\"\\}\\]$")
                                       .arg(QRegularExpression::escape(host)))
                    .match(errorText())
                    .hasMatch())
        << errorText().toStdString();
    QSet<QString> ports;
    EXPECT_EQ(triesAt(silent, ports), 3) << driver_->transcript().toStdString();
    leftNothing(before);
    driver_->stop();

    // The server starts once the second pass has begun, each try long enough
    // for it to be up when openvpn gets to it.
    ports.clear();
    driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
    startDriver(profile(std::max(4, test_limits::scaled(4000) / 1000)));
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectVPN true"), 0) << driver_->transcript().toStdString();
    ASSERT_TRUE(waitUntil([&] { return triesAt(silent, ports) >= 2; })) << driver_->transcript().toStdString();
    ASSERT_NO_FATAL_FAILURE(startCheckingServer(false));
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    EXPECT_TRUE(driver_->all("connectionError").isEmpty()) << driver_->transcript().toStdString();
    EXPECT_EQ(triesAt(silent, ports), 2);
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
    leftNothing(before);
    silent.kill();
    silent.waitForFinished(5000);
}

// Real servers that connect but push what openvpn cannot use, or refuse, and
// what openvpn then says: a route it cannot add (alone, and with a live
// server after it, which openvpn by hand never goes to) ends the attempt at
// once; a data cipher the server does not share is the server's refusal in
// its own words, not the password's; a compression the server does not use
// is openvpn's words once data comes.
TEST_F(EngineTunnel, WhatTheServerOrOpenvpnSaysEndsTheAttempt) {
    makePki();
    QString log;
    ASSERT_TRUE(tunnel_rig::startServer(server_, kPki, log, "push \"route 10.99.0.0 255.255.255.0 10.77.0.1\"\n"))
        << log.toStdString();
    // Further servers on ports and subnets of their own.
    const auto other = [&](QProcess& process, int port, const QString& extra) {
        QString out;
        ASSERT_TRUE(tunnel_rig::startServerOn(process, kPki, port, out, extra)) << out.toStdString();
    };
    QProcess live, aes128, tab;
    ASSERT_NO_FATAL_FAILURE(other(live, 1195, {}));
    ASSERT_NO_FATAL_FAILURE(other(aes128, 1197, "data-ciphers AES-128-GCM"));
    // Refuses every login with a reason that holds a TAB, which openvpn drops.
    writeFile(QString(kPki) + "/deny.sh",
              "#!/bin/sh\nprintf 'account\\texpired' > \"$auth_failed_reason_file\"\nexit 1\n", 0755);
    ASSERT_NO_FATAL_FAILURE(
        other(tab, 1198, QString("script-security 2\nauth-user-pass-verify %1/deny.sh via-file\n").arg(kPki)));
    startDaemon();
    const std::string before = macState();
    const QString host = tunnel_rig::kServerAddress;
    const QString remote = QString("remote %1 1194\n").arg(host);
    const QString base = engineProfile();
    ASSERT_TRUE(base.contains(remote));
    const QString at = QRegularExpression::escape(host);
    const struct {
        const char* name;
        QString remotes;   // in place of the profile's remote line
        bool credentials;  // the request carries a user name and password
        QString expected;  // a regular expression for the error line
        bool active;       // connected before the error
        bool byHand = false;  // ends when openvpn run by hand on the profile ends
    } rows[] = {
        // The profile's own route, its gateway on no link: the profile is named, not the server.
        {"the profile's own route", "route-nopull\nroute 10.98.0.0 255.255.255.0 10.77.0.1\n" + remote, true,
         QString(
             "^connectionError \\[\\{\\d+ OpenVpnUdp 24/OpenVPNError/ROUTE \"profile\t%1:1194\tUDP\t"
             "10\\.98\\.0\\.0/24 via 10\\.77\\.0\\.1\troute 10\\.98\\.0\\.0 255\\.255\\.255\\.0 10\\.77\\.0\\.1\"\\}\\]")
             .arg(at),
         false},
        {"a refusal whose reason openvpn cannot read", QString("remote %1 1198\n").arg(host), true,
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 37/OpenVPNError/TRY_ENDED \"unreadable\t%1:1198\tUDP\"\\}\\]")
             .arg(at),
         false, true},
        {"a route openvpn cannot add", remote, true,
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 24/OpenVPNError/ROUTE \"route\t%1:1194\tUDP\t"
                 "10\\.99\\.0\\.0/24 via 10\\.77\\.0\\.1\"\\}\\]")
             .arg(at),
         false},
        {"the same with a live server after it", remote + QString("remote %1 1195\n").arg(host), true,
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 24/OpenVPNError/ROUTE \"route\t%1:1194\tUDP\t"
                 "10\\.99\\.0\\.0/24 via 10\\.77\\.0\\.1\"\\}\\]")
             .arg(at),
         false},
        {"no data cipher shared, no password", QString("data-ciphers AES-256-GCM\nremote %1 1197\n").arg(host), false,
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 36/OpenVPNError/SERVER_REFUSED \"refused\t%1:1197\tUDP\t"
                 "Data channel cipher negotiation failed \\(no shared cipher\\)\"\\}\\]")
             .arg(at),
         false},
        {"compression the server does not use", QString("comp-lzo\nremote %1 1195\n").arg(host), true,
         QString("^connectionError \\[\\{\\d+ OpenVpnUdp 25/OpenVPNError/PROTOCOL \"compression\t%1:1195\tUDP\t"
                 "Bad LZO decompression header byte: \\d+\"\\}\\]")
             .arg(at),
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
        credentials_ = r.credentials ? QStringList{"--credentials", "/tmp/credentials"} : QStringList{};
        QString profile = QString(base).replace(remote, r.remotes);
        if (!r.credentials) profile.remove("auth-user-pass\n");
        startDriver(profile);
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        driver_->send("connect OpenVpnUdp");
        const long ended = driver_->waitFor("connectionError", 180000);
        ASSERT_GE(ended, 0) << driver_->transcript().toStdString();
        EXPECT_TRUE(QRegularExpression(r.expected).match(errorText()).hasMatch()) << errorText().toStdString();
        EXPECT_EQ(!driver_->all("connectionConnected").isEmpty(), r.active) << driver_->transcript().toStdString();
        leftNothing(before);
        driver_->stop();
        if (r.byHand) {
            // openvpn alone on the same profile, held to one pass as the engine holds it.
            writeFile("/tmp/by-hand.ovpn",
                      QString(profile).replace("auth-user-pass\n", "auth-user-pass /tmp/credentials\n"));
            QProcess openvpn;
            QElapsedTimer byHand;
            byHand.start();
            openvpn.start("/usr/sbin/openvpn", {"--config", "/tmp/by-hand.ovpn", "--connect-retry-max", "1"});
            ASSERT_TRUE(openvpn.waitForFinished(test_limits::scaled(180000)));
            const qint64 alone = byHand.elapsed();
            EXPECT_GE(ended, alone * 9 / 10) << ended << " ms, openvpn by hand " << alone << " ms";
            EXPECT_LE(ended, alone + test_limits::scaled(5000)) << ended << " ms, openvpn by hand " << alone << " ms";
        }
    }
    for (QProcess* p : {&live, &aes128, &tab}) {
        p->kill();
        p->waitForFinished(5000);
    }
}

// openvpn pauses between its tries (connect-retry), its hold standing in for
// the pause: the attempt keeps each pause, so a profile's passes ride out a
// server's restart as openvpn by hand does.
TEST_F(EngineTunnel, OpenvpnsPausesBetweenTriesAreKept) {
    makePki();
    startDaemon();
    const std::string before = macState();
    const QString host = tunnel_rig::kServerAddress;
    const QString live = QString("remote %1 1194\n").arg(host);
    // A TCP port nothing listens on, then the server's (down at first: refused too).
    const QString profile =
        QString(engineProfile())
            .replace(live, QString("connect-retry 5 30\nconnect-retry-max 3\nremote %1 1195 tcp\nremote %1 1194 tcp\n")
                               .arg(host));

    // No server: three passes, each try followed by a pause of 5 s, the last
    // one too (by hand, openvpn gives up after 30 s).
    startDriver(profile);
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    driver_->send("connect OpenVpnUdp");
    const long ended = driver_->waitFor("connectionError", 240000);
    ASSERT_GE(ended, 0) << driver_->transcript().toStdString();
    EXPECT_GE(ended, 6 * 5000) << driver_->transcript().toStdString();
    EXPECT_TRUE(QRegularExpression(QString("^connectionError \\[\\{\\d+ OpenVpnUdp 34/OpenVPNError/NO_SERVER_ANSWERED "
                                           "\"refused\t%1:1195\tTCP\nrefused\t%1:1194\tTCP\"\\}\\]$")
                                       .arg(QRegularExpression::escape(host)))
                    .match(errorText())
                    .hasMatch())
        << errorText().toStdString();
    leftNothing(before);
    driver_->stop();

    // The server is down for the attempt's first 8 s, a restart: openvpn by
    // hand connects in the second pass, after three pauses (at 15 s).
    driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
    startDriver(profile);
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    driver_->send("connect OpenVpnUdp");
    ASSERT_TRUE(waitUntil([&] {
        driver_->drain(100);
        return sinceConnect.elapsed() >= 8000 || !driver_->all("connectionError").isEmpty();
    }));
    ASSERT_TRUE(driver_->all("connectionError").isEmpty()) << driver_->transcript().toStdString();
    ASSERT_NO_FATAL_FAILURE(startCheckingServer(false, "proto tcp-server\n"));
    const long connected = driver_->waitFor("connectionConnected", 120000);
    ASSERT_GE(connected, 0) << driver_->transcript().toStdString();
    EXPECT_GE(connected, 3 * 5000) << driver_->transcript().toStdString();
    EXPECT_TRUE(driver_->all("connectionError").isEmpty()) << driver_->transcript().toStdString();
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("waitDisconnecting returned"), 0);
    leftNothing(before);
}

TEST_F(EngineTunnel, Failures) {
    startCheckingServer();
    // Without a link first: one services error, nothing else.
    startDriver(engineProfile(), {}, "wrong");
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectVPN false"), 0) << driver_->transcript().toStdString();
    EXPECT_EQ(driver_->all("servicesError"), QStringList{"servicesError 1"});
    startDaemon();
    const std::string before = macState();
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();

    struct Row {
        const char* name;
        QString profile;
        const char* protocols;
        const char* expected;  // a regular expression for the error line
    };
    const Row rows[] = {
        {"wrong password", engineProfile(), "OpenVpnUdp",
         "^connectionError \\[\\{[1-9]\\d* OpenVpnUdp 4/OpenVPNError/AUTH_ERROR\\}\\] false$"},
        {"a profile the daemon refuses", engineProfile(tunnel_rig::kServerAddress, "udp", "route-up /tmp/route-up.sh"),
         "OpenVpnUdp",
         "^connectionError \\[\\{0 OpenVpnUdp 28/OpenVPNError/HELPER_REFUSED_START "
         "\"OpenVPN profile refused: directive \\\"route-up\\\" is not allowed: it would run a program as "
         "root\"\\}\\] false$"},
        {"an inline block without its end", engineProfile().remove("</cert>\n"), "OpenVpnUdp",
         "^connectionError \\[\\{0 OpenVpnUdp 28/OpenVPNError/HELPER_REFUSED_START "
         "\"OpenVPN profile refused: line \\d+: <cert> has no end tag\"\\}\\] false$"},
        {"an empty profile", "", "OpenVpnUdp",
         "^connectionError \\[\\{0 OpenVpnUdp 11/OpenVPNError/CONFIG_EMPTY_OPENVPN_ERROR\\}\\] false$"},
        {"no server", engineProfile("203.0.113.77"), "OpenVpnUdp",
         "^connectionError \\[\\{[1-9]\\d* OpenVpnUdp 34/OpenVPNError/NO_SERVER_ANSWERED "
         "\"(refused|silent)\\t203\\.0\\.113\\.77:1194\\tUDP\"\\}\\] false$"},
        {"a protocol not run", engineProfile(), "Wireguard",
         "^connectionError \\[\\{0 Wireguard 0/Protocol/ErrorProtocol\\}\\] false$"},
    };
    // Short, for the dead server's row; the live server must still answer within it on a busy machine.
    const QString limit = "limit " + QString::number(test_limits::scaled(6000));
    driver_->send(limit);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
        startDriver(r.profile, {}, "wrong");
        ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0) << driver_->transcript().toStdString();
        driver_->send(limit);
        driver_->send(QString("connect ") + r.protocols);
        ASSERT_GE(driver_->waitFor("connectionError"), 0) << driver_->transcript().toStdString();
        const QString line = driver_->all("connectionError").value(0);
        EXPECT_TRUE(QRegularExpression(r.expected).match(line).hasMatch()) << line.toStdString();
        driver_->drain(1500);
        EXPECT_TRUE(driver_->all("connectionCrash").isEmpty()) << driver_->transcript().toStdString();
        leftNothing(before);
    }

    // A profile with only an up script still pairs its placeholders and connects.
    driver_->stop();
    driver_ = std::make_unique<Driver>(KESTRAVA_ENGINE_DRIVER);
    startDriver(engineProfile(tunnel_rig::kServerAddress, "udp", "up /etc/mine.sh"));
    ASSERT_GE(driver_->waitFor("initHelperFinished Connected"), 0);
    driver_->send("connect OpenVpnUdp");
    ASSERT_GE(driver_->waitFor("connectionConnected"), 0) << driver_->transcript().toStdString();
    driver_->send("disconnect");
    ASSERT_GE(driver_->waitFor("connectionDisconnected"), 0);
    leftNothing(before);
}

}  // namespace

// No packet escapes: the kill switch of the real client library (the firewall
// client of a vpn::ServiceManager, in the signed netenv driver) against the
// real daemon, real openvpn in "internet" and the sandbox's pf, which
// filters through nftables. Each case is a table of probes from the
// simulated Mac; each probe's road is read from the source address its peer
// in "internet" saw (en0's, the tunnel's) or is "blocked".
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <QRegularExpression>

#include <string>
#include <vector>

#include "dns_server.h"
#include "engine_driver_process.h"
#include "internet_peers.h"
#include "state/netif.h"
#include "state/pf.h"
#include "tunnel_fixture.h"
#include "test_limits.h"

namespace {

using engine_test::Driver;
using engine_test::kUid;
using engine_test::kUser;
using internet_peers::kPort;

constexpr const char* kOther = "203.0.113.80";
constexpr const char* kExcluded = "203.0.113.81";
constexpr const char* kResolver = "203.0.113.53";
constexpr const char* kWhitelisted = "203.0.113.9";
constexpr const char* kReserved = "10.255.255.1";  // the client always blocks 10.255.255.0/24
constexpr const char* kLan = "192.168.1.1";
constexpr const char* kPushedDns = "10.8.0.1";
constexpr const char* kOther6 = "2001:db8:5::80";
constexpr const char* kXrayServer = "203.0.113.7";  // where the daemon's xray is sent
constexpr const char* kXrayDns = "10.255.255.1";    // the Xray tunnel's resolver
constexpr int kXrayPort = 1080;

struct Probe {
    std::string name;
    bool tcp;
    std::string address;
    int port;
};

const std::vector<Probe> kProbes = {
    {"tcp internet", true, kOther, kPort},
    {"udp internet", false, kOther, kPort},
    {"dns elsewhere", false, kResolver, 53},
    {"ipv6 internet", true, kOther6, kPort},
    {"vpn server", true, TunnelFixture::kServerAddress, kPort},
    {"whitelisted", true, kWhitelisted, kPort},
    {"local network", true, kLan, kPort},
    {"10.255.255.1", true, kReserved, kPort},
};
const Probe kPushedDnsProbe{"pushed dns", false, kPushedDns, 53};
const Probe kExcludedProbe{"excluded", true, kExcluded, kPort};

std::string road(const std::string& seen) {
    if (seen.empty()) return "blocked";
    if (seen == "192.168.1.10" || seen == "2001:db8:1::10") return "en0";
    if (seen.rfind("10.8.0.", 0) == 0) return "tunnel";
    if (seen == kXrayServer) return "xray server";
    return "seen as " + seen;
}

// One "name: road" line per probe.
std::string roads(const std::vector<Probe>& probes = kProbes) {
    std::string out;
    for (const Probe& p : probes) out += p.name + ": " + road(internet_peers::probe(p.tcp, p.address, p.port)) + "\n";
    return out;
}
std::string expected(const std::vector<std::string>& each, const std::vector<Probe>& probes = kProbes) {
    std::string out;
    for (size_t i = 0; i < probes.size(); ++i) out += probes[i].name + ": " + each.at(i) + "\n";
    return out;
}

const std::vector<std::string> kOpen(kProbes.size(), "en0");

class Leak : public TunnelFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        run("useradd", {"-M", "-u", QString::number(kUid), "-U", kUser});
        // The simulated Mac gets IPv6 on en0 and a way to an IPv6 peer.
        run("ip", {"-6", "addr", "add", "2001:db8:1::10/64", "dev", "en0", "nodad"});
        run("ip", {"-n", "internet", "-6", "addr", "add", "2001:db8:1::1/64", "dev", "wan0", "nodad"});
        run("ip", {"-n", "internet", "-6", "addr", "add", QString(kOther6) + "/128", "dev", "lo"});
        run("ip", {"-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", "en0"});
        run("ip", {"-n", "internet", "addr", "add", QString(kReserved) + "/32", "dev", "lo"});
        run("ip", {"-n", "internet", "addr", "add", QString(kXrayServer) + "/32", "dev", "lo"});
        for (const char* address :
             {kOther, kExcluded, kWhitelisted, kLan, kReserved, kServerAddress, kOther6, kXrayServer})
            ASSERT_TRUE(peers_.listen(address)) << address;
        for (const char* dns : {kResolver, kPushedDns, kXrayDns}) ASSERT_TRUE(peers_.listen(dns, 53)) << dns;
        peers_.start();
    }
    void TearDown() override {
        driver_.stop();
        if (xrayServer_.state() != QProcess::NotRunning)
            xrayServer_.kill(), xrayServer_.waitForFinished(test_limits::scaled(10000));
        TunnelFixture::TearDown();
    }
    QString askOk(const QString& command, const QString& prefix) {
        const QString line = driver_.ask(command, prefix);
        EXPECT_TRUE(line.startsWith(prefix)) << command.toStdString() << "\n" << driver_.transcript().toStdString();
        return line;
    }
    void startDriver(const QStringList& args = {}) {
        ASSERT_TRUE(driver_.start(args));
        askOk("", "initHelperFinished Connected");
    }
    // OpenVPN connected through the engine, then the kill switch on with the
    // tunnel's device and pushed resolver. The engine's limit on the whole
    // attempt is stretched: a loaded machine takes its time, not a leak.
    bool connectOpenVpn(bool withDns = true) {
        tunnel_rig::writeText("/tmp/udp.ovpn",
                              tunnel_rig::clientProfile(kPki).remove("script-security 2\nup %1\ndown %2\n"));
        ::chmod("/tmp/udp.ovpn", 0644);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRAVA_TEST_OPENVPN_LIMIT_MS", QString::number(test_limits::scaled(180000)));
        driver_.setEnvironment(env);
        if (!driver_.start({"--udp", "/tmp/udp.ovpn"}) || !askOk("", "initHelperFinished Connected").size())
            return false;
        EXPECT_EQ(askOk("connect", "connectVPN"), "connectVPN true");
        const QString outcome = driver_.ask("", "connection", 240000);
        EXPECT_TRUE(outcome.startsWith("connectionConnected")) << driver_.transcript().toStdString() << "\n"
                                                               << daemonLog().toStdString();
        if (!outcome.startsWith("connectionConnected")) return false;
        for (const fakemac::NetIf& netif : fakemac::interfaces()) {
            for (const fakemac::Inet4& a : netif.inet)
                if (fakemac::ip4ToString(a.addr) == "10.8.0.2") device_ = QString::fromStdString(netif.name);
        }
        EXPECT_FALSE(device_.isEmpty());
        // The routes a pushed "redirect-gateway def1" makes: the internet into the tunnel, the server beside it.
        run("ip", {"route", "add", QString(kServerAddress) + "/32", "via", "192.168.1.1", "dev", "en0"});
        for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) run("ip", {"route", "add", half, "dev", device_});
        EXPECT_EQ(askOk("fw-on 203.0.113.5 203.0.113.9 0", "firewallOn"), "firewallOn true");
        EXPECT_EQ(askOk("fw-tunnel " + device_ + (withDns ? QString(" ") + kPushedDns : QString()), "fw-tunnel"),
                  "fw-tunnel " + device_);
        return true;
    }
    static long counter(const QString& device, const char* name) {
        return tunnel_rig::readText("/sys/class/net/" + device + "/statistics/" + name).trimmed().toLong();
    }
    static std::string shell(const QString& line) {
        QProcess p;
        p.start("sh", {"-c", line});
        p.waitForFinished(test_limits::scaled(60000));
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
    }
    // The daemon's openvpn processes (the server's is Debian's own).
    static QList<int> clientOpenVpn() {
        QList<int> found;
        for (const QFileInfo& entry : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const int pid = entry.fileName().toInt(&number);
            const QString exe = QFileInfo(entry.filePath() + "/exe").symLinkTarget();
            if (number && exe.endsWith("/openvpn") && exe != "/usr/sbin/openvpn") found << pid;
        }
        return found;
    }
    // Ends the client at once, as a crash or a power cut would: no clean-up.
    void killDriver() {
        driver_.process().kill();
        driver_.process().waitForFinished(test_limits::scaled(10000));
    }
    // A killed daemon leaves its socket, which the next start's wait would
    // take for the new daemon's.
    void killDaemon() {
        daemon_.kill();
        daemon_.waitForFinished(test_limits::scaled(10000));
        ::unlink(kSocket);
    }

    // A watch after pf's filter: packets that left by en0 for anything but
    // the given addresses.
    static void watchEn0(const QString& allowed) {
        ASSERT_TRUE(tunnel_rig::writeText("/tmp/watch.nft",
                                          "table inet watch {\n chain out {\n"
                                          "  type filter hook output priority 10;\n"
                                          "  oifname \"en0\" ip daddr != { " +
                                              allowed +
                                              " } counter\n"
                                              "  oifname \"en0\" meta nfproto ipv6 counter\n }\n}\n"));
        ASSERT_EQ(shell("nft -f /tmp/watch.nft && echo ok"), "ok\n");
    }
    static std::string en0Leaks() {
        const std::string watch = shell("nft list table inet watch");
        return QString::fromStdString(watch).count("counter packets 0 ") == 2 ? "none" : watch;
    }
    // A real Xray server in "internet": SOCKS in, out to the internet from its own address.
    void startXrayServer() {
        ASSERT_TRUE(tunnel_rig::writeText(
            "/tmp/xray-server.json",
            QString(R"({"inbounds":[{"listen":"%1","port":%2,"protocol":"socks","settings":{"udp":true}}],)"
                    R"("outbounds":[{"protocol":"freedom","sendThrough":"%1"}]})")
                .arg(kXrayServer)
                .arg(kXrayPort)));
        xrayServer_.setProcessChannelMode(QProcess::MergedChannels);
        xrayServer_.start("ip", {"netns", "exec", "internet", "/usr/bin/v2ray", "-config", "/tmp/xray-server.json"});
        QString log;
        ASSERT_TRUE(waitUntil([&] {
            xrayServer_.waitForReadyRead(50);
            log += QString::fromUtf8(xrayServer_.readAll());
            return log.contains("started") || xrayServer_.state() == QProcess::NotRunning;
        })) << log.toStdString();
        ASSERT_TRUE(log.contains("started")) << log.toStdString();
    }
    // The address the peer at address saw, asked through xray's local SOCKS inbound.
    static std::string throughXray(const char* address) {
        const int fd = tunnel_rig::connectTcp("127.0.0.1", 10801);
        if (fd < 0) return "";
        in_addr target{};
        ::inet_pton(AF_INET, address, &target);
        std::string request("\x05\x01\x00\x05\x01\x00\x01", 7);
        request.append(reinterpret_cast<const char*>(&target), 4);
        const uint16_t port = htons(static_cast<uint16_t>(kPort));
        request.append(reinterpret_cast<const char*>(&port), 2);
        char reply[12];
        std::string seen;
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
            test_socket::readExactly(fd, reply, 12, 30000) && reply[1] == 0 && reply[3] == 0) {
            char c = 0;
            while (test_socket::readExactly(fd, &c, 1, 30000) && c != '\n') seen += c;
        }
        ::close(fd);
        return seen;
    }

    Driver driver_{KESTRAVA_NETENV_DRIVER};
    internet_peers::Peers peers_;
    QProcess xrayServer_;
    QString device_;
};

// With the tunnel down only the VPN server, whitelisted and (when allowed)
// local destinations answer; the kill switch off leaves no rule behind.
// The client's own ruleset with two of its lines swapped shows that a
// wrong order is caught.
TEST_F(Leak, KillSwitchWithTheTunnelDown) {
    startDaemon();
    startDriver();
    const std::vector<std::string> lan = {"blocked", "blocked", "blocked", "blocked", "en0", "en0", "en0", "blocked"};
    const std::vector<std::string> noLan = {"blocked", "blocked", "blocked", "blocked",
                                            "en0",     "en0",     "blocked", "blocked"};
    struct Case {
        QString command;
        std::vector<std::string> roads;
        bool wrongRuleset = false;
    };
    const Case cases[] = {
        {"", kOpen},
        {"fw-on 203.0.113.5 203.0.113.9 1", lan},
        {"wrong order", lan, true},
        {"fw-on 203.0.113.5 203.0.113.9 0", noLan},
        {"fw-off", kOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        if (c.wrongRuleset) {
            // 10.255.255.0/24 is blocked before the rest of 10/8 passes; swapped, it leaks.
            QString text = tunnel_rig::readText("/etc/zorvikvpn/pf.conf");
            const QString block = "block out quick inet from any to 10.255.255.0/24\n";
            const QString pass = "pass out quick inet from any to 10.0.0.0/8\n";
            ASSERT_TRUE(text.contains(block + "block in quick inet from 10.255.255.0/24 to any\n" + pass))
                << text.toStdString();
            text.replace(block, "").replace(pass, pass + block);
            ASSERT_TRUE(tunnel_rig::writeText("/tmp/wrong.conf", text));
            ASSERT_EQ(shell("pfctl -q -f /tmp/wrong.conf && echo loaded"), "loaded\n");
            EXPECT_NE(roads(), expected(c.roads));
            ASSERT_EQ(shell("pfctl -q -f /etc/zorvikvpn/pf.conf && echo loaded"), "loaded\n");
            EXPECT_EQ(roads(), expected(c.roads));
            continue;
        }
        if (!c.command.isEmpty()) askOk(c.command, c.command.startsWith("fw-on") ? "firewallOn" : "firewallOff");
        EXPECT_EQ(roads(), expected(c.roads)) << shell("nft list ruleset");
    }
    // No rule is left, in pf or in the filter.
    EXPECT_EQ(shell("pfctl -s rules"), "");
    EXPECT_EQ(shell("nft list ruleset | grep -c -e drop -e reject"), "0\n") << shell("nft list ruleset");
}

// Connected, the internet is reached only through the tunnel: its counters
// grow and nothing but the VPN server traffic passes en0. Killing openvpn,
// then the daemon, leaves everything but the server and the whitelist
// blocked; a daemon started again (the client gone) does not open it.
TEST_F(Leak, KillSwitchWithOpenVpn) {
    startServer();
    startDaemon();
    ASSERT_TRUE(connectOpenVpn());
    watchEn0(kServerAddress);
    const long sent = counter(device_, "tx_packets");
    std::vector<Probe> probes = kProbes;
    probes.push_back(kPushedDnsProbe);
    // The resolver the server pushed answers through the tunnel; the others do not.
    EXPECT_EQ(roads(probes),
              expected({"tunnel", "tunnel", "tunnel", "blocked", "en0", "tunnel", "blocked", "tunnel", "tunnel"},
                       probes))
        << shell("nft list ruleset");
    EXPECT_GT(counter(device_, "tx_packets"), sent + 8);
    EXPECT_EQ(en0Leaks(), "none");
    EXPECT_EQ(serviceDns("Ethernet"), std::vector<std::string>{kPushedDns}) << macState();

    const std::vector<std::string> dead = {"blocked", "blocked", "blocked", "blocked",
                                           "en0",     "en0",     "blocked", "blocked"};
    const QList<int> openvpn = clientOpenVpn();
    ASSERT_FALSE(openvpn.isEmpty());
    for (int pid : openvpn) ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !interfaceExists(device_.toUtf8().constData()); }));
    EXPECT_EQ(roads(), expected(dead)) << shell("nft list ruleset") << macState();

    killDaemon();
    EXPECT_EQ(roads(), expected(dead));
    killDriver();
    startDaemon();
    EXPECT_EQ(roads(), expected(dead));
}

// The Xray road with the kill switch on: the daemon's xray (as its hidden
// group) reaches the Xray server in "internet" by en0 and nothing else does.
// Whatever is routed into the bridge's device passes pf into it (its packet
// counter tells; the sandbox's bridge carries no packet on); what the bridge
// hands xray's SOCKS inbound comes out at the Xray server's address.
TEST_F(Leak, KillSwitchWithXray) {
    ASSERT_NO_FATAL_FAILURE(startXrayServer());
    startDaemon();
    startDriver();
    EXPECT_EQ(askOk(QString("fw-on %1 %2 0").arg(kXrayServer, kWhitelisted), "firewallOn"), "firewallOn true");
    ASSERT_TRUE(tunnel_rig::writeText(
        "/tmp/xray-client.json",
        QString(R"({"inbounds":[{"listen":"127.0.0.1","port":10801,"protocol":"socks","settings":{"udp":true}}],)"
                R"("outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"%1","port":%2}]}}]})")
            .arg(kXrayServer)
            .arg(kXrayPort)));
    ::chmod("/tmp/xray-client.json", 0644);
    ASSERT_EQ(askOk("xray-up /tmp/xray-client.json", "xray-up"), "xray-up ok") << daemonLog().toStdString();
    EXPECT_EQ(askOk(QString("fw-tunnel utun123 ") + kXrayDns, "fw-tunnel"), "fw-tunnel utun123");
    EXPECT_EQ(serviceDns("Ethernet"), (std::vector<std::string>{kXrayDns, "10.255.255.2"})) << macState();
    // The sandbox's route keeps its table apart from the kernel's: the kernel
    // gets the routes the daemon made.
    QStringList made;
    for (const fakemac::Route& r : fakemac::routes())
        made << QString::fromStdString(fakemac::routeDisplayName(r) + " " + r.gateway);
    for (const char* route : {"0/1 10.255.0.1", "128.0/1 10.255.0.1", "203.0.113.7 192.168.1.1"})
        EXPECT_TRUE(made.contains(route)) << route << " in " << made.join('|').toStdString();
    run("ip", {"route", "add", QString(kXrayServer) + "/32", "via", "192.168.1.1", "dev", "en0"});
    for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) run("ip", {"route", "add", half, "dev", "utun123"});
    watchEn0(kXrayServer);

    // A probe's road: the peer's word, else the bridge's device when pf let it in.
    const auto roadInto = [](const Probe& p) {
        const long before = counter("utun123", "tx_packets");
        const std::string seen = internet_peers::probe(p.tcp, p.address, p.port, 2000);
        if (!seen.empty() || counter("utun123", "tx_packets") == before) return road(seen);
        return std::string("tunnel");
    };
    std::vector<Probe> probes = kProbes;
    probes[4] = {"vpn server", true, kXrayServer, kPort};
    probes.push_back({"tunnel dns", false, kXrayDns, 53});
    std::string seen;
    for (const Probe& p : probes) seen += p.name + ": " + roadInto(p) + "\n";
    seen += std::string("through xray: ") + road(throughXray(kOther)) + "\n";
    probes.push_back({"through xray", true, "", 0});
    EXPECT_EQ(seen, expected({"tunnel", "tunnel", "tunnel", "blocked", "en0", "tunnel", "blocked", "tunnel", "tunnel",
                              "xray server"},
                             probes))
        << shell("nft list ruleset");
    EXPECT_EQ(en0Leaks(), "none");
    EXPECT_EQ(askOk("xray-down", "xray-down"), "xray-down 1");
}

// The boot ruleset an administrator's client has the daemon write: after a
// simulated restart (pf flushed and off), the daemon's start alone applies
// it, and nothing but its whitelist answers before any client runs.
TEST_F(Leak, BootRulesetBeforeTheClientStarts) {
    run("usermod", {"-aG", "admin", kUser});
    startDaemon();
    startDriver();
    EXPECT_EQ(askOk("fw-boot 1 203.0.113.5,203.0.113.9", "fw-boot"), "fw-boot true");
    killDriver();
    killDaemon();

    shell("pfctl -q -F all; pfctl -q -d");
    EXPECT_EQ(roads(), expected(kOpen));
    startDaemon();
    EXPECT_EQ(roads(), expected({"blocked", "blocked", "blocked", "blocked", "en0", "en0", "blocked", "blocked"}))
        << shell("pfctl -s rules");
}

// Split tunnelling with the kill switch on, one connection through both
// modes: an excluded destination passes pf outside the tunnel, through en0,
// while the rest goes through the tunnel; an included one goes through the
// tunnel and the rest through en0. The manager's connected report gives the
// firewall the tunnel's pushed resolver.
TEST_F(Leak, SplitTunnelling) {
    TestDnsServer dns;
    dns.answer("listed.example", {kExcluded});
    startServer();
    startDaemon();
    ASSERT_TRUE(connectOpenVpn(false));
    EXPECT_EQ(road(internet_peers::probe(false, kPushedDns, 53)), "blocked");

    // The sandbox's route keeps its table apart from the kernel's: the test
    // gives the kernel the routes the daemon made for the listed address.
    const auto daemonRoute = [&](QString& gateway, QString& netif) {
        return waitUntil([&] {
            for (const fakemac::Route& r : fakemac::routes()) {
                if (QString::fromStdString(fakemac::routeDisplayName(r)).section('/', 0, 0) != kExcluded) continue;
                gateway = QString::fromStdString(r.gateway);
                netif = QString::fromStdString(r.netif);
            }
            return !gateway.isEmpty();
        });
    };
    struct Case {
        const char* mode;
        std::vector<std::string> table;
        const char* gateway;
        std::vector<std::string> roads;  // listed, others by TCP and UDP, the pushed resolver
    };
    const Case cases[] = {
        {"exclude", {kExcluded}, "192.168.1.1", {"en0", "tunnel", "tunnel", "tunnel"}},
        {"include", {"0.0.0.0/1", "128.0.0.0/1"}, "10.8.0.1", {"tunnel", "en0", "en0", "tunnel"}},
    };
    const std::vector<Probe> probes = {{"listed", true, kExcluded, kPort}, kProbes[0], kProbes[1], kPushedDnsProbe};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(askOk(QString("st-settings %1 listed.example").arg(c.mode), "setSettings"), "setSettings true");
        // The client's firewall went off on the way (the exception table
        // only counts beside its rules): on again.
        EXPECT_EQ(askOk("fw-on 203.0.113.5 203.0.113.9 0", "firewallOn"), "firewallOn true");
        EXPECT_EQ(askOk("st-start", "start"), "start 1");
        ASSERT_TRUE(waitUntil([&] { return fakemac::pfTable("zorvikvpn_split_tunnel_ips") == c.table; }))
            << shell("pfctl -t zorvikvpn_split_tunnel_ips -T show");
        QString gateway, netif;
        ASSERT_TRUE(daemonRoute(gateway, netif)) << macState();
        EXPECT_EQ(gateway, c.gateway) << macState();
        if (QString(c.mode) == "include") {
            // The daemon took the tunnel's halves away: the rest leaves by the default route.
            for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) run("ip", {"route", "del", half, "dev", device_});
            run("ip", {"route", "add", QString(kExcluded) + "/32", "dev", device_});
        } else {
            run("ip", {"route", "add", QString(kExcluded) + "/32", "via", gateway, "dev", "en0"});
        }
        EXPECT_EQ(roads(probes), expected(c.roads, probes)) << macState() << shell("nft list ruleset");
        EXPECT_EQ(askOk("st-stop", "stop"), "stop true");
        run("ip", {"route", "del", QString(kExcluded) + "/32"});
    }
}

}  // namespace

// The network environment's small helpers: validators, the extra options
// file, the whitelist inputs, proxy settings and detection, and the monitor's
// reading of its probes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>

#include "firewall/firewall_exceptions.h"
#include "network_monitor/network_monitor.h"
#include "platform/darwin/system_proxy.h"
#include "proxy/auto_detect_proxy_mac.h"
#include "proxy/p_mac_helpers.h"
#include "proxy/proxy_server_controller.h"
#include "utils/dns_utils.h"
#include "utils/extra_config.h"
#include "utils/hardcoded_settings.h"
#include "utils/ip_validation.h"

namespace {

QSet<QString> set(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

TEST(IpValidation, Table) {
    struct Case {
        bool (*check)(const QString&);
        const char* name;
        QString text;
        bool expected;
    };
    const QString longName = QString("a").repeated(63) + "." + QString("b").repeated(63) + "." +
                             QString("c").repeated(63) + "." + QString("d").repeated(59) + ".com";
    const std::vector<Case> cases = {
        {IpValidation::isIp, "isIp", "192.168.1.1", true},
        {IpValidation::isIp, "isIp", "01.002.3.4", true},
        {IpValidation::isIp, "isIp", "255.255.255.255", true},
        {IpValidation::isIp, "isIp", "256.1.1.1", false},
        {IpValidation::isIp, "isIp", "1.2.3", false},
        {IpValidation::isIp, "isIp", "1.2.3.4.5", false},
        {IpValidation::isIp, "isIp", " 1.2.3.4", false},
        {IpValidation::isIp, "isIp", "1.2.3.4 ", false},
        {IpValidation::isIp, "isIp", "1.2.3.4\n", false},
        {IpValidation::isIp, "isIp", "1.2.3.4\nblock all", false},
        {IpValidation::isIp, "isIp", "1.2.3.4/32", false},
        {IpValidation::isIp, "isIp", "", false},
        {IpValidation::isIpCidr, "isIpCidr", "10.0.0.0/8", true},
        {IpValidation::isIpCidr, "isIpCidr", "999.999.999.999", true},
        {IpValidation::isIpCidr, "isIpCidr", "10.0.0.0/33", false},
        {IpValidation::isIpCidr, "isIpCidr", "10.0.0.0/", false},
        {IpValidation::isIpCidr, "isIpCidr", "10.0.0.0/07", false},
        {IpValidation::isIpCidr, "isIpCidr", "10.0.0.0/8\n", false},
        {IpValidation::isDomain, "isDomain", "vpn.local.net", true},
        {IpValidation::isDomain, "isDomain", "localhost", false},
        {IpValidation::isDomain, "isDomain", "a.b", false},
        {IpValidation::isDomain, "isDomain", "-a.example.com", false},
        {IpValidation::isDomain, "isDomain", "a-.example.com", false},
        {IpValidation::isDomain, "isDomain", "example.com.", false},
        {IpValidation::isDomain, "isDomain", "example.com\n", false},
        {IpValidation::isDomain, "isDomain", " example.com", false},
        {IpValidation::isDomain, "isDomain", longName.left(253 - 4) + ".com", true},
        {IpValidation::isDomain, "isDomain", longName.left(254 - 4) + ".com", false},
        {IpValidation::isDomainWithWildcard, "isDomainWithWildcard", "*.example.com", true},
        {IpValidation::isDomainWithWildcard, "isDomainWithWildcard", "*.example.c*", false},
        {IpValidation::isValidHttpsUrl, "isValidHttpsUrl", "https://host.example/ab", true},
        {IpValidation::isValidHttpsUrl, "isValidHttpsUrl", "https:/host.example/ab", true},
        {IpValidation::isValidHttpsUrl, "isValidHttpsUrl", "https://host.example", false},
        {IpValidation::isValidHttpsUrl, "isValidHttpsUrl", "https://host.example/a", false},
        {IpValidation::isValidHttpsUrl, "isValidHttpsUrl", "HTTPS://host.example/ab", false},
        {IpValidation::isCtrldCorrectAddress, "isCtrldCorrectAddress", "76.76.2.0", true},
        {IpValidation::isCtrldCorrectAddress, "isCtrldCorrectAddress", "dns.example.com", true},
        {IpValidation::isCtrldCorrectAddress, "isCtrldCorrectAddress", "not a name", false},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "10.0.0.0/8", true},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "10.0.0.1/8", false},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "10.0.0.1/32", true},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "10.0.0.1", true},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "0.0.0.0/0", true},
        {IpValidation::isValidIpForCidr, "isValidIpForCidr", "1.0.0.0/0", false},
        {IpValidation::isLocalIp, "isLocalIp", "172.15.0.1", false},
        {IpValidation::isLocalIp, "isLocalIp", "172.16.0.1", true},
        {IpValidation::isLocalIp, "isLocalIp", "172.31.255.255", true},
        {IpValidation::isLocalIp, "isLocalIp", "172.32.0.1", false},
        {IpValidation::isLocalIp, "isLocalIp", "169.254.3.3", true},
        {IpValidation::isLocalIp, "isLocalIp", "11.0.0.1", false},
        {IpValidation::isReservedIp, "isReservedIp", "10.255.255.1", true},
        {IpValidation::isReservedIp, "isReservedIp", "10.255.25.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.check(c.text), c.expected) << c.name << "(\"" << c.text.toStdString() << "\")";

    const std::vector<std::pair<QString, QString>> ids = {{"ab-12.cd.ef", "ab.cd.ef"},
                                                          {"a-b-c.d", "a.d"},
                                                          {"abc.cd-ef", "abc.cd-ef"},
                                                          {"abc", "abc"}};
    for (const auto& [in, out] : ids) EXPECT_EQ(IpValidation::getRemoteIdFromDomain(in), out) << in.toStdString();
}

TEST(DnsPresets, PairsAndSystemServers) {
    const HardcodedSettings& s = HardcodedSettings::instance();
    EXPECT_EQ(s.openDns(), QStringList({"208.67.222.222", "208.67.220.220"}));
    EXPECT_EQ(s.googleDns(), QStringList({"8.8.8.8", "8.8.4.4"}));
    EXPECT_EQ(s.cloudflareDns(), QStringList({"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(s.controldDns(), QStringList({"76.76.2.0", "76.76.10.0"}));

    // Shaped as macOS 14 prints it: a scoped tunnel resolver with an IPv6
    // server, en0 with an IPv6 server first, the same server twice.
    const QString scutil =
        "DNS configuration\n\nresolver #1\n  search domain[0] : example.net\n  nameserver[0] : 100.100.111.1\n"
        "  nameserver[1] : fd00:2021:1111:8000:100:100:111:0\n  if_index : 35 (utun8)\n\n"
        "resolver #2\n  nameserver[0] : 2001:db8:3ecb:2410::1\n  nameserver[1] : 192.168.1.254\n"
        "  if_index : 13 (en0)\n\nDNS configuration (for scoped queries)\n\nresolver #1\n"
        "  nameserver[0] : 192.168.1.254\n  if_index : 13 (en0)\n";
    EXPECT_EQ(set(DnsUtils::nameServersOf(scutil)), set({"100.100.111.1", "192.168.1.254"}));
    EXPECT_TRUE(DnsUtils::nameServersOf("").isEmpty());
}

TEST(ExtraConfig, RemoteLines) {
    const QString path = ExtraConfig::instance().path();
    ASSERT_TRUE(path.startsWith(KESTRAVA_TEST_DATA)) << path.toStdString();
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    EXPECT_EQ(ExtraConfig::instance().getExtraConfig(true), "");
    EXPECT_EQ(ExtraConfig::instance().getRemoteIpFromExtraConfig(), "");

    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"remote 10.1.2.3\n", "10.1.2.3"},
        {"REMOTE 10.1.2.3", "10.1.2.3"},
        {"remote 10.1.2.3\r\n", "10.1.2.3"},
        {"remote vpn.example.net", "vpn.example.net"},
        {"remote 10.1.2.3 1194\n", ""},
        {"remote  10.1.2.3\n", ""},
        {" remote 10.1.2.3\n", ""},
        {"remote\t10.1.2.3\n", ""},
        {"remote-random 10.1.2.3\n", ""},
        {"proto udp\nremote 10.1.2.3 443\nremote 10.9.9.9\nremote 10.8.8.8\n", "10.9.9.9"},
        {QByteArray("proto udp\n\0remote 10.9.9.9", 26), ""},
    };
    for (const auto& [content, expected] : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(ExtraConfig::instance().getRemoteIpFromExtraConfig(), expected) << content.toStdString();
    }
    QFile::remove(path);
}

TEST(FirewallExceptions, WhitelistPerPolicyAndInputs) {
    const QSet<QString> base{"127.0.0.1", "76.76.2.0", "76.76.10.0"};
    const std::vector<std::pair<vpn::DnsPolicyType, QStringList>> policies = {
        {vpn::DnsPolicyType::OpenDns, {"208.67.222.222", "208.67.220.220"}},
        {vpn::DnsPolicyType::Cloudflare, {"1.1.1.1", "1.0.0.1"}},
        {vpn::DnsPolicyType::Google, {"8.8.8.8", "8.8.4.4"}},
        {vpn::DnsPolicyType::ControlD, {}},
        {static_cast<vpn::DnsPolicyType>(9), {}},
    };
    for (const auto& [policy, servers] : policies) {
        FirewallExceptions e;
        e.setDnsPolicy(policy);
        EXPECT_EQ(e.getIPAddressesForFirewall(), base + set(servers)) << static_cast<int>(policy);
    }
    EXPECT_EQ(FirewallExceptions().getIPAddressesForFirewall(), base + set({"208.67.222.222", "208.67.220.220"}));

    // Names, IPv6 and texts with a line feed never reach the whitelist.
    FirewallExceptions e;
    e.setDnsPolicy(vpn::DnsPolicyType::ControlD);
    e.setHostIPs({"10.0.0.1", "", "host.example", "10.0.0.2\nblock all"});
    e.setProxyIP(ProxySettings(vpn::ProxyOption::Http, "proxy.example", 8080, "", ""));
    bool changed = false;
    EXPECT_TRUE(e.setCustomRemoteIp("2001:db8::1", changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(e.setCustomRemoteIp("2001:db8::1", changed));
    EXPECT_FALSE(changed);
    e.setDNSServers({"10.8.0.1", "fd00::1"}, changed);
    e.setLocationsPingIps({"10.0.0.3", "ping.example"});
    e.setCustomConfigPingIps({"10.0.0.4"});
    EXPECT_EQ(e.getIPAddressesForFirewall(), base + set({"10.0.0.1", "10.8.0.1", "10.0.0.3", "10.0.0.4"}));

    e.setProxyIP(ProxySettings(vpn::ProxyOption::Socks, "10.0.0.9", 1080, "", ""));
    e.setProxyIP(ProxySettings(vpn::ProxyOption::Autodetect, "", 0, "", ""));
    EXPECT_TRUE(e.getIPAddressesForFirewall().contains("10.0.0.9"));
    e.setProxyIP(ProxySettings());
    EXPECT_FALSE(e.getIPAddressesForFirewall().contains("10.0.0.9"));

    EXPECT_TRUE(e.setDNSServers({"fd00::1", "10.8.0.1"}, changed));  // another order is a change
    e.setCustomRemoteIp("10.1.2.3", changed);
    EXPECT_EQ(e.getIPAddressesForFirewallForConnectedState(), set({"127.0.0.1", "10.1.2.3"}));
    EXPECT_TRUE(e.setConnectingIp("10.5.5.5", changed));
    EXPECT_EQ(e.connectingIp(), "10.5.5.5");
    EXPECT_FALSE(e.getIPAddressesForFirewall().contains("10.5.5.5"));
}

QVariantMap dictionary(const QString& scutil) {
    const auto parsed = darwin::parseScutilDictionary(scutil);
    return pMacHelpers::toQVariantMap(parsed.get());
}

TEST(ProxyDetection, FromSystemDictionaries) {
    // What a Mac prints with a PAC file and with nothing set.
    const QVariantMap pac = dictionary(
        "<dictionary> {\n  ProxyAutoConfigEnable : 1\n  ProxyAutoConfigURLString : http://wpad.example.com/wpad.dat\n}\n");
    EXPECT_EQ(pac.value("ProxyAutoConfigEnable").toLongLong(), 1);
    const QVariantMap none = dictionary(
        "<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n    1 : 169.254/16\n  }\n  FTPPassive : 1\n}\n");
    EXPECT_EQ(none.value("ExceptionsList").toList(), QVariantList({"*.local", "169.254/16"}));
    EXPECT_TRUE(dictionary("").isEmpty());

    struct Case {
        const char* name;
        QString text;
        vpn::ProxyOption option;
        QString address;
        uint32_t port;
        QString user;
        bool found;
    };
    const QString head = "<dictionary> {\n";
    const std::vector<Case> cases = {
        {"pac only", head + "  ProxyAutoConfigEnable : 1\n}\n", vpn::ProxyOption::None, "", 0, "", true},
        {"http", head + "  HTTPEnable : 1\n  HTTPPort : 3128\n  HTTPProxy : 10.0.0.5\n}\n", vpn::ProxyOption::Http,
         "10.0.0.5", 3128, "", true},
        {"https before http",
         head + "  HTTPEnable : 1\n  HTTPPort : 3128\n  HTTPProxy : 10.0.0.5\n  HTTPSEnable : 1\n  HTTPSPort : 8443\n"
                "  HTTPSProxy : secure.example\n}\n",
         vpn::ProxyOption::Http, "secure.example", 8443, "", true},
        {"socks without host stops",
         head + "  SOCKSEnable : 1\n  SOCKSPort : 1080\n  HTTPEnable : 1\n"
                "  HTTPPort : 3128\n  HTTPProxy : 10.0.0.5\n}\n",
         vpn::ProxyOption::None, "", 0, "", true},
        {"enable 0 is off", head + "  HTTPEnable : 0\n  HTTPPort : 3128\n  HTTPProxy : 10.0.0.5\n}\n",
         vpn::ProxyOption::None, "", 0, "", true},
        {"socks, port above 16 bits", head + "  SOCKSEnable : 1\n  SOCKSPort : 70000\n  SOCKSProxy : 10.0.0.6\n}\n",
         vpn::ProxyOption::Socks, "10.0.0.6", 70000, "", true},
        {"user, no keychain item",
         head + "  HTTPSEnable : 1\n  HTTPSPort : 8443\n  HTTPSProxy : 10.0.0.7\n  HTTPSUser : 用户名\n}\n",
         vpn::ProxyOption::Http, "10.0.0.7", 8443, "用户名", false},
    };
    for (const Case& c : cases) {
        bool found = true;
        const ProxySettings s = AutoDetectProxy_mac::detectFrom(dictionary(c.text), found);
        EXPECT_EQ(s.option(), c.option) << c.name;
        EXPECT_EQ(s.address(), c.address) << c.name;
        EXPECT_EQ(s.getPort(), c.port) << c.name;
        EXPECT_EQ(s.getUsername(), c.user) << c.name;
        EXPECT_EQ(s.getPassword(), "") << c.name;
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST(ProxySettings, JsonAndStreamNeverCarryThePassword) {
    const ProxySettings s(vpn::ProxyOption::Socks, "10.0.0.6", 1080, "secret", "user");
    const QJsonObject json = s.toJson();
    EXPECT_EQ(json.value("password").toString(), "");
    EXPECT_EQ(json.value("option").toInt(), 3);
    QJsonObject withPassword = json;
    withPassword["password"] = QString::fromLatin1(QByteArray("secret").toBase64());
    const ProxySettings back(withPassword);
    EXPECT_EQ(back, s);
    const ProxySettings wrongTypes(QJsonObject{{"option", "2"}, {"port", "80"}, {"address", 5}});
    EXPECT_EQ(wrongTypes, ProxySettings());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << s;
    }
    EXPECT_FALSE(bytes.contains(QByteArray("s\0e\0c", 5)));
    ProxySettings read;
    {
        QDataStream in(bytes);
        in >> read;
        EXPECT_EQ(in.status(), QDataStream::Ok);
    }
    EXPECT_EQ(read, ProxySettings(vpn::ProxyOption::Socks, "10.0.0.6", 1080, "", "user"));
    for (const int32_t version : {2, -1}) {
        QByteArray bad;
        QDataStream out(&bad, QIODevice::WriteOnly);
        out << version << int32_t(2);
        QDataStream in(bad);
        ProxySettings kept = s;
        in >> kept;
        EXPECT_EQ(in.status(), QDataStream::ReadCorruptData) << version;
        EXPECT_EQ(kept, s) << version;
    }
    EXPECT_EQ(PROXY_OPTION_toString(vpn::ProxyOption::Autodetect), "Auto-detect");
    EXPECT_EQ(PROXY_OPTION_toString(static_cast<vpn::ProxyOption>(7)), "UNKNOWN");
    EXPECT_EQ(s.getNetworkProxy().type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(ProxySettings(vpn::ProxyOption::Http, "h", 65536 + 80, "", "").getNetworkProxy().port(), 80);
}

TEST(ProxyServerController, ResolvesOnlyLocalNamesAndLiterals) {
    ProxyServerController& c = ProxyServerController::instance();
    EXPECT_TRUE(c.updateProxySettings(ProxySettings()));
    EXPECT_FALSE(c.updateProxySettings(ProxySettings()));

    EXPECT_TRUE(c.updateProxySettings(ProxySettings(vpn::ProxyOption::Http, "10.0.0.5", 3128, "", "")));
    EXPECT_EQ(c.getCurrentProxySettings().address(), "10.0.0.5");
    EXPECT_FALSE(c.updateProxySettings(ProxySettings(vpn::ProxyOption::Http, "10.0.0.5", 3128, "", "")));

    EXPECT_TRUE(c.updateProxySettings(ProxySettings(vpn::ProxyOption::Socks, "localhost", 1080, "", "")));
    const QString resolved = c.getCurrentProxySettings().address();
    EXPECT_TRUE(resolved == "127.0.0.1" || resolved == "::1") << resolved.toStdString();
    EXPECT_EQ(c.getCurrentProxySettings().option(), vpn::ProxyOption::Socks);

    EXPECT_TRUE(c.updateProxySettings(ProxySettings(vpn::ProxyOption::Http, "", 3128, "", "")));
    EXPECT_EQ(c.getCurrentProxySettings(), ProxySettings());
}

// A probe the test scripts.
NetworkInterfaceInfo probe(const QString& name, bool connected, bool internet) {
    NetworkInterfaceInfo info;
    info.interfaceName = name;
    info.isConnected = connected;
    info.hasInternet = internet;
    return info;
}

TEST(NetworkMonitor, StateChanges) {
    using S = vpn::NetworkState;
    vpn::NetworkMonitor monitor;
    struct Step {
        const char* what;
        NetworkInterfaceInfo probe;
        bool changed;
        S state;
    };
    const std::vector<Step> steps = {
        {"first poll, up with internet", probe("en0", true, true), true, S::NetworkWithInternet},
        {"identical poll", probe("en0", true, true), false, S::NetworkWithInternet},
        {"no internet", probe("en0", true, false), true, S::NetworkNoInternet},
        {"all devices down", probe("", false, false), true, S::NoNetwork},
        {"still down", probe("", false, false), false, S::NoNetwork},
        {"back", probe("en0", true, true), true, S::NetworkWithInternet},
        {"other device", probe("en1", true, true), true, S::NetworkWithInternet},
    };
    for (const Step& step : steps) {
        S state = S::NetworkNoInternet;
        EXPECT_EQ(monitor.applyProbe(step.probe, state), step.changed) << step.what;
        EXPECT_EQ(state, step.state) << step.what;
    }
    EXPECT_EQ(monitor.getInterfaceInfo().interfaceName, "en1");
    S state = S::NoNetwork;
    monitor.applyProbe(probe("", false, false), state);
    EXPECT_EQ(monitor.getInterfaceInfo().interfaceName, "en1");  // the name stays

    monitor.startMonitor(5);
    monitor.startMonitor(7);
    EXPECT_TRUE(monitor.isRunMonitor());
    monitor.stopMonitor();
    monitor.stopMonitor();
    EXPECT_FALSE(monitor.isRunMonitor());
}

}  // namespace

namespace {
// Before anything asks for the data folder: keep it in the build tree.
const bool dataHome = qputenv("XDG_DATA_HOME", KESTRAVA_TEST_DATA);

class QtApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "netenv";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};
const auto* env = ::testing::AddGlobalTestEnvironment(new QtApp);
}  // namespace

// The engine's records, the OpenVPN profile rewrite, the "Auth" replies and
// the parsers of openvpn's management lines.
#include <gtest/gtest.h>

#include "connection_manager/connection_records.h"
#include "qt_printers.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "utils/ip_validation.h"

using Connection::OpenVPNConnection;

namespace {

TEST(EngineRecords, ErrorRecordsNameTheirEnumerationAndValue) {
    const vpn::ErrorEnums success;
    EXPECT_EQ(success.code(), -1);
    EXPECT_TRUE(*success.type() == typeid(void));
    EXPECT_EQ(success.typeName(), "");
    EXPECT_EQ(success.valueName(), "");
    EXPECT_TRUE(ClientCommunication::ProtocolResult{}.error.isSuccess());

    struct Row {
        vpn::ErrorEnums error;
        int code;
        const char* type;
        const char* value;
    };
    const Row rows[] = {
        {vpn::protocols::ThreadError::ErrorJoinThread, 1, "ThreadError", "ErrorJoinThread"},
        {static_cast<vpn::protocols::ThreadError>(6), 6, "ThreadError", ""},
        {vpn::Service::CANNOT_CONNECT_TO_SERVICE_PIPE, 0, "Service", "CANNOT_CONNECT_TO_SERVICE_PIPE"},
        {vpn::Process::PROCESS_CRASH, 0, "Process", "PROCESS_CRASH"},
        {vpn::protocols::Protocol::ErrorProtocol, 0, "Protocol", "ErrorProtocol"},
        {vpn::protocols::OpenVPNError::TAP_ADAPTER_DISABLE, 27, "OpenVPNError", "TAP_ADAPTER_DISABLE"},
        {vpn::protocols::OpenVPNError::HELPER_REFUSED_START, 28, "OpenVPNError", "HELPER_REFUSED_START"},
        {vpn::protocols::OpenVPNError::OPENVPN_ENDED, 31, "OpenVPNError", "OPENVPN_ENDED"},
        {vpn::protocols::OpenVPNError::TAP_PROFILE, 32, "OpenVPNError", "TAP_PROFILE"},
        {vpn::protocols::OpenVPNError::STATIC_CHALLENGE, 33, "OpenVPNError", "STATIC_CHALLENGE"},
        {vpn::protocols::OpenVPNError::NO_SERVER_ANSWERED, 34, "OpenVPNError", "NO_SERVER_ANSWERED"},
        {vpn::protocols::OpenVPNError::PUSHED_OPTIONS_REFUSED, 35, "OpenVPNError", "PUSHED_OPTIONS_REFUSED"},
        {vpn::protocols::OpenVPNError::SERVER_REFUSED, 36, "OpenVPNError", "SERVER_REFUSED"},
        {vpn::protocols::OpenVPNError::TRY_ENDED, 37, "OpenVPNError", "TRY_ENDED"},
        {vpn::protocols::OpenVPNError::SERVER_CLOSED, 38, "OpenVPNError", "SERVER_CLOSED"},
        {static_cast<vpn::protocols::OpenVPNError>(39), 39, "OpenVPNError", ""},
        {vpn::protocols::XrayError::HELPER_REFUSED_START, 10, "XrayError", "HELPER_REFUSED_START"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.error.code(), r.code) << r.value;
        EXPECT_EQ(r.error.typeName(), r.type) << r.value;
        EXPECT_EQ(r.error.valueName(), r.value) << r.code;
        EXPECT_FALSE(r.error.isSuccess());
    }
    EXPECT_TRUE(*vpn::ErrorEnums(vpn::Process::PROCESS_CRASH).type() == typeid(vpn::Process));
    // Only a record made with a detail carries one.
    EXPECT_EQ(rows[0].error.detail(), "");
    const vpn::ErrorEnums refused(vpn::protocols::OpenVPNError::HELPER_REFUSED_START,
                                  "another user's connection is active");
    EXPECT_EQ(refused.detail(), "another user's connection is active");
    EXPECT_EQ(refused.valueName(), "HELPER_REFUSED_START");
    EXPECT_EQ(enum_name::name(vpn::ConnectionState::ReinstallWan), "ReinstallWan");
    EXPECT_EQ(enum_name::name(static_cast<vpn::ConnectionState>(10)), "");
}

TEST(EngineRecords, ServerInformationCopiesEveryField) {
    VpnServerInformation info;
    EXPECT_EQ(info.value2, -1);
    QString* texts[] = {&info.text1,
                        &info.xrayConfig,
                        &info.text4,
                        &info.shadowsocksConfig,
                        &info.openVpnConfigTcp,
                        &info.openVpnConfig,
                        &info.serverHost,
                        &info.text9,
                        &info.text10,
                        &info.text11,
                        &info.city,
                        &info.serverIp,
                        &info.serverDnsName,
                        &info.password,
                        &info.userName,
                        &info.text18,
                        &info.text19,
                        &info.profilePath,
                        &info.credentialsPath};
    ASSERT_EQ(std::size(texts), 19u);
    int i = 0;
    for (QString* t : texts) *t = QString("field %1").arg(++i);
    info.value2 = 2;
    info.value14 = 14;
    info.port = 20;
    info.extensionName = info.tunMode = true;

    VpnServerInformation copy = info;
    VpnServerInformation assigned;
    assigned = info;
    for (const VpnServerInformation* c : {&copy, &assigned}) {
        i = 0;
        for (QString* t : texts) {
            const auto offset = reinterpret_cast<const char*>(t) - reinterpret_cast<const char*>(&info);
            EXPECT_EQ(*reinterpret_cast<const QString*>(reinterpret_cast<const char*>(c) + offset),
                      QString("field %1").arg(++i));
        }
        EXPECT_EQ(c->value2, 2);
        EXPECT_EQ(c->value14, 14u);
        EXPECT_EQ(c->port, 20);
        EXPECT_TRUE(c->extensionName && c->tunMode);
    }
}

TEST(EngineRecords, IpValidationTakesWholeDottedQuadsOnly) {
    for (const char* yes : {"0.0.0.0", "10.8.0.1", "255.255.255.255", "203.0.113.5"})
        EXPECT_TRUE(IpValidation::isIp(yes)) << yes;
    for (const char* no : {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4", "1.2.3.4\n", "a.b.c.d", "::1"})
        EXPECT_FALSE(IpValidation::isIp(no)) << no;
}

const char* kCa = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n";

TEST(OpenVpnProfileRewrite, PlaceholdersReplaceAndCompleteTheScriptLines) {
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    const QString ca = kCa;
    const QString lines = "script-security 2\nup %1\ndown %2\n";
    const Row rows[] = {
        {"nothing: the block goes before <ca>", "client\n" + ca, "client\n" + lines + ca},
        {"<ca> not opening with a certificate", "client\n<ca>\n# issuer\n-----BEGIN CERTIFICATE-----\n</ca>\n",
         "client\n" + lines + "<ca>\n# issuer\n-----BEGIN CERTIFICATE-----\n</ca>\n"},
        {"CA as a file: at the start", "client\nca /u/ca.crt\n", lines + "client\nca /u/ca.crt\n"},
        {"peer fingerprint: at the start", "client\npeer-fingerprint AB:CD\n",
         lines + "client\npeer-fingerprint AB:CD\n"},
        {"pkcs12 bundle: at the start", "client\n<pkcs12>\nMIIB\n</pkcs12>\n",
         lines + "client\n<pkcs12>\nMIIB\n</pkcs12>\n"},
        {"scripts and level 3 kept", "script-security 3\n  up /etc/x.sh arg\ndown /etc/y.sh\n" + ca,
         "script-security 3\nup %1\ndown %2\n" + ca},
        {"no up or down and no <ca>: at the start", "client\nscript-security 2\n",
         "up %1\ndown %2\nclient\nscript-security 2\n"},
        {"up-delay counts as up, upx does not", "up-delay\nupx 1\ndown-pre\n",
         "script-security 2\nup %1\nupx 1\ndown %2\n"},
        {"two up lines", "up a\nup b\ndown c\nscript-security 2\n", "up %1\nup %1\ndown %2\nscript-security 2\n"},
        {"half: down added at <ca>", "script-security 2\nup /x\n" + ca, "script-security 2\nup %1\ndown %2\n" + ca},
        {"half without <ca>: added at the start", "client\nup /x", "script-security 2\ndown %2\nclient\nup %1"},
        {"half without <ca>, down only", "down /x\nscript-security 2\n", "up %1\ndown %2\nscript-security 2\n"},
        {"complete profile unchanged", "client\nscript-security 2\nup %1\ndown %2\n",
         "client\nscript-security 2\nup %1\ndown %2\n"},
        {"letter case counts", "UP /x\nDown /y\n", lines + "UP /x\nDown /y\n"},
        {"empty", "", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(OpenVPNConnection::fixedUpOrDown(r.in), r.out) << r.name;
}

TEST(OpenVpnAuthReplies, ValuesAreQuotedEscapedAndNeverCut) {
    EXPECT_EQ(*OpenVPNConnection::authUserLine("alice"), "username \"Auth\" \"alice\"\n");
    EXPECT_EQ(*OpenVPNConnection::authUserLine("a b\"c"), "username \"Auth\" \"a b\\\"c\"\n");
    EXPECT_EQ(*OpenVPNConnection::authPasswordLine("p\\w\"d\tx"), "password \"Auth\" \"p\\\\w\\\"d\tx\"\n");
    for (const QString& bad :
         {QString("a\nsignal SIGTERM"), QString("a\rb"), QString("a") + QChar(0) + "b", QString(1100, 'x')}) {
        EXPECT_FALSE(OpenVPNConnection::authUserLine(bad).has_value());
        EXPECT_FALSE(OpenVPNConnection::authPasswordLine(bad).has_value());
    }
    // The longest value that still fits the 1023-byte line goes whole.
    const QString longest(1023 - std::string("password \"Auth\" \"\"\n").size(), 'x');
    EXPECT_TRUE(OpenVPNConnection::authPasswordLine(longest).has_value());
    EXPECT_FALSE(OpenVPNConnection::authPasswordLine(longest + "x").has_value());
}

TEST(OpenVpnLineParsers, ConnectedDeviceAndPushLines) {
    QString remote;
    EXPECT_TRUE(OpenVPNConnection::parseConnectedSuccessReply(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,,",
                                                              remote));
    EXPECT_EQ(remote, "203.0.113.5");
    remote.clear();
    EXPECT_FALSE(
        OpenVPNConnection::parseConnectedSuccessReply(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,203.0.113.5,1194,", remote));
    EXPECT_FALSE(OpenVPNConnection::parseConnectedSuccessReply(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,1194,,", remote));

    QString device;
    EXPECT_TRUE(OpenVPNConnection::parseDeviceOpenedReply(">LOG:1,I,Opened utun device utun4", device));
    EXPECT_EQ(device, "utun4");
    EXPECT_FALSE(OpenVPNConnection::parseDeviceOpenedReply(">LOG:1,I,TUN/TAP device opened", device));
    EXPECT_FALSE(OpenVPNConnection::parseDeviceOpenedReply(">LOG:1,TUN/TAP device utun4 opened", device));

    NetworkUtils::AdapterGatewayInfo info;
    bool redirect = true;
    const QString push =
        ">LOG:1,I,PUSH: Received control message: 'PUSH_REPLY,route-gateway 10.8.0.1,"
        "ifconfig 10.8.0.6 255.255.255.0,dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN x'";
    EXPECT_TRUE(OpenVPNConnection::parsePushReply(push, info, redirect));
    EXPECT_FALSE(redirect);
    EXPECT_EQ(info.gateway, "10.8.0.1");
    EXPECT_EQ(info.adapterIp, "10.8.0.6");
    EXPECT_EQ(info.dnsServers, QStringList{"10.8.0.1"});

    NetworkUtils::AdapterGatewayInfo v6;
    EXPECT_FALSE(OpenVPNConnection::parsePushReply(
        ">LOG:1,I,PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1,ifconfig-ipv6 fd00::2/64 fd00::1'",
        v6, redirect));
    EXPECT_TRUE(redirect);

    NetworkUtils::AdapterGatewayInfo kept;
    kept.gateway = "1.1.1.1";
    EXPECT_FALSE(OpenVPNConnection::parsePushReply(">LOG:1,I,PUSH: no quotes", kept, redirect));
    EXPECT_EQ(kept.gateway, "1.1.1.1");
}

}  // namespace

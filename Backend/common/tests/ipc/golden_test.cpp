// The exact bytes of records and frames as the client writes and the daemon
// reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boost_reader.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/command_records.h"
#include "common/ipc/framing.h"

using namespace ServiceCommunication;
using namespace std::string_literals;

namespace {

std::string int32Bytes(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A UTF-32 code unit as it lies in memory on this little-endian machine.
std::string unit(char32_t c) {
    const uint32_t v = c;
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

AdapterGatewayInfo adapter(std::string name, std::string ip, std::string gateway, std::vector<std::string> dns,
                           uint64_t index) {
    return {std::move(name), std::move(ip), std::move(gateway), std::move(dns), index};
}

}  // namespace

TEST(ProtocolGolden, StatusRequestIsSevenBytes) {
    const CmdGetStatus status{5, protocol::VpnProtocolType::XRay};
    const std::string text = toArchiveText(status);
    EXPECT_EQ(text, "0 0 5 9");
    EXPECT_EQ(text.size(), 7u);

    EXPECT_EQ(requestFrame(1, 4242, text).value(), int32Bytes(1) + int32Bytes(4242) + int32Bytes(7) + "0 0 5 9");

    const auto loaded = loadRecord<CmdGetStatus>(text);
    EXPECT_EQ(loaded.cmdId, 5u);
    EXPECT_EQ(loaded.protocol, protocol::VpnProtocolType::XRay);
}

TEST(ProtocolGolden, ApplicationPathIsThirtySixBytes) {
    const CmdSetApplicationPath path{"demo", "/Applications/demo.app"};
    const std::string text = toArchiveText(path);
    EXPECT_EQ(text, "0 0 4 demo 22 /Applications/demo.app");
    EXPECT_EQ(text.size(), 36u);

    const auto loaded = loadRecord<CmdSetApplicationPath>(text);
    EXPECT_EQ(loaded.appName, "demo");
    EXPECT_EQ(loaded.pathApp, "/Applications/demo.app");
}

TEST(ProtocolGolden, UnknownCommandAnswerIsTwentySixBytes) {
    CmdAnswer answer;
    answer.exitCode = vpn::ExitCode::ErrorCmdStatus;
    const std::string text = toArchiveText(answer);
    // Three empty texts show as "0" followed by two spaces.
    EXPECT_EQ(text, "0 0 0 0 0 0 0  0  3 0 0  0");
    EXPECT_EQ(text.size(), 26u);
    EXPECT_EQ(answerFrame(text).value(), int32Bytes(26) + text);

    const auto loaded = loadRecord<CmdAnswer>(text);
    EXPECT_EQ(loaded.exitCode, vpn::ExitCode::ErrorCmdStatus);
    EXPECT_TRUE(loaded.output.empty() && loaded.error.empty() && loaded.log.empty());
}

TEST(ProtocolGolden, SecondAdapterAndSecondListHaveNoPreamble) {
    const CmdSendConnectStatus status{true,
                                      false,
                                      false,
                                      protocol::VpnProtocolType::OpenVpnUdp,
                                      adapter("en0", "10.0.0.2", "10.0.0.1", {"1.1.1.1"}, 4),
                                      adapter("utun3", "10.8.0.2", "10.8.0.1", {}, 17),
                                      "10.8.0.2",
                                      "203.0.113.5"};
    const std::string expected =
        "0 0 1 0 0 3 "
        "0 0 3 en0 8 10.0.0.2 8 10.0.0.1 0 0 1 0 7 1.1.1.1 4 "  // preambles of the adapter and of the list
        "5 utun3 8 10.8.0.2 8 10.8.0.1 0 0 17 "                 // count 0, item version 0
        "8 10.8.0.2 11 203.0.113.5";
    EXPECT_EQ(toArchiveText(status), expected);

    for (const auto& loaded : {loadRecord<CmdSendConnectStatus>(expected), boostLoad<CmdSendConnectStatus>(expected)}) {
        EXPECT_EQ(loaded.protocol, protocol::VpnProtocolType::OpenVpnUdp);
        EXPECT_EQ(loaded.defaultAdapter.dnsServers, std::vector<std::string>{"1.1.1.1"});
        EXPECT_EQ(loaded.vpnAdapter.adapterName, "utun3");
        EXPECT_EQ(loaded.vpnAdapter.ifIndex, 17u);
        EXPECT_EQ(loaded.connectedIp, "10.8.0.2");
        EXPECT_EQ(loaded.remoteIp, "203.0.113.5");
    }
}

TEST(ProtocolGolden, ListsOfTexts) {
    CmdSplitTunnelingSettings settings;
    settings.isActive = true;
    settings.isExclude = vpn::SplitTunnelingMode::Inclusive;
    settings.files = {"/A b.app"};
    settings.ips = {"10.0.0.1", "10.0.0.2"};
    settings.hosts = {"x.org"};
    const std::string expected = "0 0 0  0  1 1 0 0  0 0 1 0 8 /A b.app 2 0 8 10.0.0.1 8 10.0.0.2 1 0 5 x.org";
    EXPECT_EQ(toArchiveText(settings), expected);

    const auto loaded = loadRecord<CmdSplitTunnelingSettings>(expected);
    EXPECT_EQ(loaded.files, settings.files);
    EXPECT_EQ(loaded.ips, settings.ips);
    EXPECT_EQ(loaded.hosts, settings.hosts);
    EXPECT_EQ(loaded.isExclude, vpn::SplitTunnelingMode::Inclusive);
}

TEST(ProtocolGolden, EmptyListsAreCountAndItemVersion) {
    const std::string expected = "0 0 0  0  0 0 0 0  0 0 0 0 0 0 0 0";
    EXPECT_EQ(toArchiveText(CmdSplitTunnelingSettings{}), expected);
    const auto loaded = loadRecord<CmdSplitTunnelingSettings>(expected);
    EXPECT_TRUE(loaded.files.empty() && loaded.ips.empty() && loaded.hosts.empty());
}

TEST(ProtocolGolden, WideTextsAreRawCodeUnits) {
    const CmdFirewallOn on{true, false, L"a\u00e9", L""};
    const std::string expected = "0 0 1 0 2 " + unit(U'a') + unit(U'\u00e9') + " 0 ";
    EXPECT_EQ(toArchiveText(on), expected);
    const auto loaded = loadRecord<CmdFirewallOn>(expected);
    EXPECT_EQ(loaded.text3, L"a\u00e9");
    EXPECT_TRUE(loaded.text4.empty());

    const CmdDisableDnsTraffic traffic{{L"\U0001F600"}};
    const std::string list = "0 0 0 0 1 0 1 " + unit(U'\U0001F600');
    EXPECT_EQ(toArchiveText(traffic), list);
    EXPECT_EQ(loadRecord<CmdDisableDnsTraffic>(list).list1, traffic.list1);
}

TEST(ProtocolGolden, EmptyLastTextWithOrWithoutItsSeparator) {
    EXPECT_EQ(toArchiveText(CmdCheckFirewallState{}), "0 0 0 ");
    EXPECT_EQ(loadRecord<CmdCheckFirewallState>("0 0 0 ").tag, "");
    EXPECT_EQ(loadRecord<CmdCheckFirewallState>("0 0 0").tag, "");
}

TEST(ProtocolGolden, TextBytesTravelUnchanged) {
    const std::string odd = "a b\nc\0d\r\t"s;
    const std::string text = toArchiveText(CmdCheckFirewallState{odd});
    EXPECT_EQ(text, "0 0 9 " + odd);
    EXPECT_EQ(loadRecord<CmdCheckFirewallState>(text).tag, odd);
}

TEST(ProtocolGolden, WireGuardConfigurationIsNotCarried) {
    CmdStartWireGuard start{"1", "2", "3", "[Interface]\nPrivateKey = secret\n", true};
    const std::string text = toArchiveText(start);
    EXPECT_EQ(text, "0 0 1 1 1 2 1 3 1");
    EXPECT_TRUE(loadRecord<CmdStartWireGuard>(text).configText.empty());
}

#pragma once

#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "common/ipc/command_records.h"
#include "common/ipc/request_loader.h"

// One filled instance of every record, with the values that are easy to get
// wrong on the wire: spaces, line feeds and zero bytes inside texts, empty
// texts and lists, extreme numbers, enumeration values without a name.

namespace protocol_samples {

using namespace ServiceCommunication;
using namespace std::string_literals;

using AllRecords =
    std::tuple<CmdAnswer, CmdServiceVersion, AdapterGatewayInfo, CmdGetStatus, CmdClearCmds, CmdTaskKill,
               CmdStartOpenVPN, CmdStartXray, CmdStartWintunTunnel, CmdStartShadowSocks, CmdStartWireGuard,
               CmdSendConnectStatus, CmdSplitTunnelingSettings, CmdClearFirewallRules, CmdCheckFirewallState,
               CmdSetFirewallRules, CmdGetFirewallRules, CmdSetFirewalOnBoot, CmdSetApplicationPath, CmdSetMacAddress,
               CmdSetMacSpoofingOnBoot, CmdFirewallOn, CmdAddHosts, CmdDisableDnsTraffic, CmdResetNetworkAdapter,
               CmdDefaultDns, CmdWmicGetConfigErrorCode, CmdCloseTcpConnections, CmdChangeMTU, CmdDeleteRoute,
               CmdSetDNSScriptEnabled, CmdSetIPv6Enabled, CmdApplyCustomDNS>;

inline AdapterGatewayInfo adapter(std::string name, std::vector<std::string> dns, uint64_t index) {
    AdapterGatewayInfo a;
    a.adapterName = std::move(name);
    a.adapterIp = "192.168.1.20";
    a.gatewayIp = "192.168.1.1";
    a.dnsServers = std::move(dns);
    a.ifIndex = index;
    return a;
}

template <class T>
T sample();

template <>
inline CmdAnswer sample() {
    CmdAnswer a;
    a.cmdId = std::numeric_limits<uint32_t>::max();
    a.reserved1 = 7;
    a.executed = std::numeric_limits<int32_t>::min();
    a.succeeded = true;
    a.output = "table <x> { 10.0.0.1 }\nblock all\n";
    a.error = "ERROR";
    a.exitCode = vpn::ExitCode::VPNCrash;
    a.protocol = protocol::VpnProtocolType::XRay;
    a.log = "Execution finished.";
    a.reserved3 = -1;
    return a;
}
template <>
inline CmdServiceVersion sample() {
    return {0, 8, 30};
}
template <>
inline AdapterGatewayInfo sample() {
    return adapter("en0", {"1.1.1.1", "", "8.8.8.8"}, 4);
}
template <>
inline CmdGetStatus sample() {
    return {5, protocol::VpnProtocolType::XRay};
}
template <>
inline CmdClearCmds sample() {
    return {12, static_cast<protocol::VpnProtocolType>(42)};
}
template <>
inline CmdTaskKill sample() {
    return {3, protocol::VpnProtocolType::OpenVpnUdp, "a b", ""};
}
template <>
inline CmdStartOpenVPN sample() {
    return {"/Applications/Kestrava.app/Contents/Resources",
            "openvpn",
            "client\nremote 10.0.0.1 1194\n\0tail"s,
            "--management 127.0.0.1 9544",
            "",
            "/tmp/auth file",
            true,
            -3};
}
template <>
inline CmdStartXray sample() {
    return {"/res", "xray", "{\"log\": {}}", "4", "", "6", "7", "203.0.113.5", 65535, "", "eleven"};
}
template <>
inline CmdStartWintunTunnel sample() {
    return {9, "/res", "tun2sock", "", "x", 1080, std::numeric_limits<uint64_t>::max()};
}
template <>
inline CmdStartShadowSocks sample() {
    return {true,
            "198.51.100.7",
            "",
            "t4",
            "",
            "t6",
            "ss.example.com",
            8388,
            "p@ss word\n",
            {"", "a"},
            adapter("en1", {"9.9.9.9"}, 7),
            "/res",
            "sslocal",
            ""};
}
template <>
inline CmdStartWireGuard sample() {
    return {"one", "", "three", "", true};
}
template <>
inline CmdSendConnectStatus sample() {
    return {true,
            false,
            true,
            protocol::VpnProtocolType::OpenVpnUdp,
            adapter("en0", {"1.1.1.1", "8.8.8.8"}, 4),
            adapter("utun3", {}, 17),
            "10.8.0.2",
            "203.0.113.5"};
}
template <>
inline CmdSplitTunnelingSettings sample() {
    return {"",
            "two",
            true,
            vpn::SplitTunnelingMode::Inclusive,
            false,
            "six",
            {"/Applications/App One.app"},
            {"10.0.0.0/8", "192.0.2.1"},
            {"example.com", "", "a.example.org"}};
}
template <>
inline CmdClearFirewallRules sample() {
    return {true};
}
template <>
inline CmdCheckFirewallState sample() {
    return {"tag with spaces"};
}
template <>
inline CmdSetFirewallRules sample() {
    return {vpn::CmdIpVersion::IPv4, "zorvikvpn_ips", "", "pass out quick\npass in quick\n"};
}
template <>
inline CmdGetFirewallRules sample() {
    return {static_cast<vpn::CmdIpVersion>(-6), "", "zorvikvpn_vpn_traffic"};
}
template <>
inline CmdSetFirewalOnBoot sample() {
    return {true, "10.0.0.1 10.0.0.2 "};
}
template <>
inline CmdSetApplicationPath sample() {
    return {"Kestrava", "/Applications/Kestrava Beta.app"};
}
template <>
inline CmdSetMacAddress sample() {
    return {"en0", "02:00:00:00:00:01"};
}
template <>
inline CmdSetMacSpoofingOnBoot sample() {
    return {false, "en0", ""};
}
template <>
inline CmdFirewallOn sample() {
    return {true, false, L"wide \u00e9\U0001F600", L""};
}
template <>
inline CmdAddHosts sample() {
    return {L"127.0.0.1 example.com\n"};
}
template <>
inline CmdDisableDnsTraffic sample() {
    return {{L"a", L"", L"\u4e2d"}};
}
template <>
inline CmdResetNetworkAdapter sample() {
    return {true, L"Wi-Fi"};
}
template <>
inline CmdDefaultDns sample() {
    return {L"1", L"", L"three 3", L"\U0010FFFF"};
}
template <>
inline CmdWmicGetConfigErrorCode sample() {
    return {L"adapter"};
}
template <>
inline CmdCloseTcpConnections sample() {
    return {true};
}
template <>
inline CmdChangeMTU sample() {
    return {1420, "utun3"};
}
template <>
inline CmdDeleteRoute sample() {
    return {"0.0.0.0/1", -2147483647, ""};
}
template <>
inline CmdSetDNSScriptEnabled sample() {
    return {true};
}
template <>
inline CmdSetIPv6Enabled sample() {
    return {false};
}
template <>
inline CmdApplyCustomDNS sample() {
    return {"1.1.1.1", "8.8.4.4"};
}

// The record's index in RequestRecord; kRecordKinds for records no request carries.
template <class T, size_t I = 0>
constexpr size_t kindOf() {
    if constexpr (I == kRecordKinds)
        return I;
    else if constexpr (std::is_same_v<std::variant_alternative_t<I, RequestRecord>, T>)
        return I;
    else
        return kindOf<T, I + 1>();
}

// Calls f(record) for a sample of every record type.
template <class F>
void forEachSample(F&& f) {
    std::apply([&](auto... none) { (f(sample<decltype(none)>()), ...); }, AllRecords{});
}

}  // namespace protocol_samples

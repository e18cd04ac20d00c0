#include "common/ipc/request_loader.h"

#include <array>
#include <utility>

namespace ServiceCommunication {

namespace {

template <class T, size_t I = 0>
constexpr size_t kindOf() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, RequestRecord>, T>)
        return I;
    else
        return kindOf<T, I + 1>();
}

using Table = std::array<CommandRecord, kHelperCommandCount>;

template <class T>
constexpr void carries(Table& table, HelperCommand command, bool read = true) {
    table[static_cast<size_t>(command)] = CommandRecord{kindOf<T>(), read};
}

constexpr Table makeTable() {
    using C = HelperCommand;
    Table t{};
    carries<CmdGetStatus>(t, C::GET_CMD_STATUS);
    carries<CmdGetStatus>(t, C::IKEV2_GET_CMD_STATUS_WIN);
    carries<CmdStartOpenVPN>(t, C::START_OPENVPN);
    carries<CmdStartOpenVPN>(t, C::STOP_OPENVPN);
    carries<CmdStartShadowSocks>(t, C::START_SHADOWSOCKS);
    carries<CmdStartShadowSocks>(t, C::START_SHADOWSOCKS_WIREGUARD);
    carries<CmdStartWireGuard>(t, C::START_WIREGUARD);
    carries<CmdStartXray>(t, C::START_XRAY);
    carries<CmdStartWintunTunnel>(t, C::START_XRAY_WINTUN_TUNNEL);
    carries<CmdStartWintunTunnel>(t, C::UPDATE_XRAY_WINTUN_TUNNEL);
    carries<CmdStartWintunTunnel>(t, C::START_XRAY_WINTUN_TUNNEL_ROUTES, false);  // no handler
    carries<CmdStartWintunTunnel>(t, C::START_WINTUN_TUNNEL);
    carries<CmdDefaultDns>(t, C::ADD_XRAY_DEFAULT_DNS);
    carries<CmdDefaultDns>(t, C::REMOVE_XRAY_DEFAULT_DNS);
    carries<CmdDefaultDns>(t, C::ADD_IKEV2_DEFAULT_DNS);
    carries<CmdDefaultDns>(t, C::REMOVE_IKEV2_DEFAULT_DNS);
    carries<CmdClearCmds>(t, C::CLEAR_CMDS);
    carries<CmdSendConnectStatus>(t, C::SEND_CONNECT_STATUS);
    carries<CmdSplitTunnelingSettings>(t, C::SPLIT_TUNNELING_SETTINGS);
    carries<CmdClearFirewallRules>(t, C::CLEAR_FIREWALL_RULES);
    carries<CmdCheckFirewallState>(t, C::CHECK_FIREWALL_STATE);
    carries<CmdSetFirewallRules>(t, C::SET_FIREWALL_RULES);
    carries<CmdGetFirewallRules>(t, C::GET_FIREWALL_RULES);
    carries<CmdSetFirewalOnBoot>(t, C::SET_FIREWALL_ON_BOOT);
    carries<CmdFirewallOn>(t, C::FIREWALL_ON);
    carries<CmdApplyCustomDNS>(t, C::APPLY_CUSTOM_DNS, false);
    carries<CmdChangeMTU>(t, C::CHANGE_MTU, false);
    carries<CmdDeleteRoute>(t, C::DELETE_ROUTE, false);
    carries<CmdSetIPv6Enabled>(t, C::SET_IPV6_ENABLED, false);
    carries<CmdSetDNSScriptEnabled>(t, C::SET_DNS_SCRIPT_ENABLED, false);
    carries<CmdSetMacSpoofingOnBoot>(t, C::SET_MAC_SPOOFING_ON_BOOT);
    carries<CmdSetMacAddress>(t, C::SET_MAC_ADDRESS);
    carries<CmdTaskKill>(t, C::TASK_KILL);
    carries<CmdDisableDnsTraffic>(t, C::DISABLE_DNS_TRAFFIC);
    carries<CmdSetApplicationPath>(t, C::RESET_APPLICATION);
    carries<CmdSetApplicationPath>(t, C::SET_APPLICATION_PATH);
    carries<CmdResetNetworkAdapter>(t, C::RESET_NETWORK_ADAPTER);
    carries<CmdAddHosts>(t, C::ADD_HOSTS);
    carries<CmdCloseTcpConnections>(t, C::CLOSE_TCP_CONNECTIONS);
    carries<CmdWmicGetConfigErrorCode>(t, C::WMIC_GET_CONFIG_ERROR_CODE);
    return t;
}

constexpr Table kTable = makeTable();

using Loader = RequestRecord (*)(std::string_view);

template <size_t I>
RequestRecord loadAlternative(std::string_view payload) {
    using T = std::variant_alternative_t<I, RequestRecord>;
    if constexpr (I == 0)
        return std::monostate{};
    else
        return RequestRecord(std::in_place_index<I>, loadRecord<T>(payload));
}

template <size_t... I>
constexpr std::array<Loader, sizeof...(I)> makeLoaders(std::index_sequence<I...>) {
    return {&loadAlternative<I>...};
}

constexpr auto kLoaders = makeLoaders(std::make_index_sequence<kRecordKinds>{});

}  // namespace

CommandRecord commandRecord(uint32_t cmdId) noexcept {
    return cmdId < kTable.size() ? kTable[cmdId] : CommandRecord{};
}

RequestRecord loadRecordOfKind(size_t kind, std::string_view payload) {
    if (kind >= kLoaders.size()) return std::monostate{};
    return kLoaders[kind](payload);
}

LoadedRequest loadRequest(uint32_t cmdId, std::string_view payload) {
    const CommandRecord carried = commandRecord(cmdId);
    if (!carried.readByDaemon) return {};
    try {
        return {loadRecordOfKind(carried.kind, payload), std::nullopt};
    } catch (const MalformedPayload& e) {
        return {std::monostate{}, e.reason()};
    }
}

}  // namespace ServiceCommunication

#include "placement.h"

#include "common/ipc/network_records.h"
#include "logger/logger.h"
#include "ownership.h"

namespace commands {

namespace SC = ServiceCommunication;

// No default: a command added to the enumeration does not build until it is placed here.
std::optional<Placement> placementOf(SC::HelperCommand command) {
    using C = SC::HelperCommand;
    using P = Placement;
    switch (command) {
        // Each reaches a runner, the tunnel device or the link layer under the running tunnel.
        case C::START_OPENVPN:
        case C::START_SHADOWSOCKS:
        case C::START_SHADOWSOCKS_WIREGUARD:
        case C::START_WIREGUARD:
        case C::STOP_WIREGUARD:
        case C::START_XRAY:
        case C::START_XRAY_WINTUN_TUNNEL:
        case C::UPDATE_XRAY_WINTUN_TUNNEL:
        case C::START_WINTUN_TUNNEL:
        case C::MAC_UP_CONFIG:
        case C::TASK_KILL:
        case C::CLEAR_CMDS:
        case C::SET_FIREWALL_RULES:
        // What it flushes or switches off is the other user's.
        case C::CLEAR_FIREWALL_RULES:
        case C::SET_FIREWALL_ON_BOOT:
        case C::SET_MAC_ADDRESS:
            return P::Refused;

        case C::SEND_CONNECT_STATUS:
        case C::SPLIT_TUNNELING_SETTINGS:
            return P::OnRefusedOffKept;

        // A status of the sender's own command; the folder the sender's own
        // WireGuard starts take their tools from.
        case C::GET_CMD_STATUS:
        case C::SET_APPLICATION_PATH:
            return P::Own;

        case C::CHECK_FIREWALL_STATE:
        case C::GET_FIREWALL_RULES:
            return P::Unseen;

        case C::STOP_OPENVPN:
        case C::STOP_SHADOWSOCKS:
        case C::START_SHADOWSOCKS_WINTUN_TUNNEL:
        case C::STOP_SHADOWSOCKS_WINTUN_TUNNEL:
        case C::STOP_SHADOWSOCKS_WIREGUARD:
        case C::START_SHADOWSOCKS_WINTUN_PROC:
        case C::STOP_XRAY:
        case C::STOP_XRAY_WINTUN_TUNNEL:
        case C::ADD_XRAY_DEFAULT_DNS:
        case C::REMOVE_XRAY_DEFAULT_DNS:
        case C::STOP_WINTUN_TUNNEL:
        case C::START_ADD_ROUTES_WINTUN_TUNNEL:
        case C::START_IKEV2:
        case C::STOP_IKEV2:
        case C::FIREWALL_STATUS:
        case C::FIREWALL_ON:
        case C::FIREWALL_OFF:
        case C::APPLY_CUSTOM_DNS:
        case C::CHANGE_MTU:
        case C::DELETE_ROUTE:
        case C::FIREWALL_IPV6_DISABLE:
        case C::FIREWALL_IPV6_ENABLE:
        case C::SET_IPV6_ENABLED:
        case C::SET_DNS_SCRIPT_ENABLED:
        case C::SET_MAC_SPOOFING_ON_BOOT:
        case C::ENABLE_DNS_TRAFFIC:
        case C::DISABLE_DNS_TRAFFIC:
        case C::RESET_APPLICATION:
        case C::RESET_NETWORK_ADAPTER:
        case C::ENABLE_WAN_IKEV2:
        case C::REINSTALL_WAN_IKEV2:
        case C::ADD_IKEV2_DEFAULT_ROUTE:
        case C::ADD_IKEV2_DEFAULT_DNS:
        case C::REMOVE_IKEV2_DEFAULT_DNS:
        case C::SET_IKEV2_IPSEC_PARAMETERS:
        case C::IKEV2_CLEAR_HANDLE_WIN:
        case C::IKEV2_DO_CONNECT_WIN:
        case C::IKEV2_GET_CMD_STATUS_WIN:
        case C::IKEV2_RAS_HANG_UP_WIN:
        case C::ADD_HOSTS:
        case C::REMOVE_HOSTS:
        case C::CLOSE_TCP_CONNECTIONS:
        case C::WMIC_GET_CONFIG_ERROR_CODE:
        case C::AA_COMMAND_RESET_AND_START_RAS:
        case C::SPLIT_TUNNELING_DRIVER_INSTALL_TEST:
        case C::SPLIT_TUNNELING_DRIVER_UNINSTALL_TEST:
        case C::SPLIT_TUNNELING_IS_DRIVER_INSTALL:
        case C::SPLIT_TUNNELING_DRIVER_INSTALL:
        case C::SPLIT_TUNNELING_DRIVER_UNINSTALL:
        case C::SPLIT_TUNNELING_IS_DRIVER_RUNNING:
        case C::SPLIT_TUNNELING_DRIVER_START:
        case C::SPLIT_TUNNELING_DRIVER_STOP:
        case C::SPLIT_TUNNELING_DRIVER_FILTER:
        case C::SPLIT_TUNNELING_DRIVER_RESET:
        case C::TAP_CHECK_INSTALLED:
        case C::TAP_CHECK_RUN:
        case C::TAP_INSTALL:
        case C::TAP_UNINSTALL:
        case C::TAP_REINSTALL:
        case C::KILL_SWITCHER_TURN_OFF_INTERNET:
        case C::KILL_SWITCHER_TURN_ON_INTERNET:
        case C::KILL_SWITCHER_DISABLED_NET_DEVICES:
        case C::KILL_SWITCHER_TURN_ON_NET_DEVICES:
            return P::Inert;

        // Not handled: answered as unknown.
        case C::EXECUTE:
        case C::GET_HELPER_VERSION:
        case C::VPN_CONNECT_INFO:
        case C::VPN_DISCONNECT_INFO:
        case C::VPN_CANCEL_INFO:
        case C::START_SHADOWSOCKS_PREMIUM:
        case C::STOP_SHADOWSOCKS_PREMIUM:
        case C::START_WIREGUARD_PREMIUM:
        case C::STOP_WIREGUARD_PREMIUM:
        case C::START_XRAY_WINTUN_TUNNEL_ROUTES:
        case C::ICS_START:
        case C::ICS_STOP:
        case C::ICS_CHANGE:
        case C::ICS_IS_SUPPORTED:
        case C::SUSPEND_UNBLOCKING_CMD:
        case C::ENUM_PROCESSES:
        case C::KILL_PROCESS:
        case C::SET_IPV6_DISABLE:
        case C::SET_DNS_LEAK_PROTECT_ENABLED:
        case C::SET_MAC_ADDRESS_REGISTRY_VALUE_SZ:
        case C::REMOVE_MAC_ADDRESS_REGISTRY_PROPERTY:
        case C::CREATE_OPENVPN_ADAPTER:
        case C::REMOVE_OPENVPN_ADAPTER:
            return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Whether a switch-like request switches on; anything else counts as on.
bool switchesOn(const SC::RequestRecord& record) {
    if (const auto* status = std::get_if<SC::CmdSendConnectStatus>(&record)) return status->isConnected;
    if (const auto* split = std::get_if<SC::CmdSplitTunnelingSettings>(&record)) return split->isActive;
    return true;
}

SC::CmdAnswer done() {
    SC::CmdAnswer answer{};
    answer.executed = 1;
    answer.succeeded = true;
    return answer;
}

}  // namespace

std::optional<SC::CmdAnswer> answerBeforeHandler(SC::HelperCommand command, const SC::RequestRecord& record,
                                                 uid_t sender) {
    const Placement placement = placementOf(command).value_or(Placement::Refused);
    if (placement == Placement::Own || placement == Placement::Inert || placement == Placement::Unseen)
        return std::nullopt;
    if (!ownership::heldByOther(sender)) return std::nullopt;
    const bool refused = placement == Placement::Refused ||
                         (placement == Placement::OnRefusedOffKept && switchesOn(record));
    LOG->warn("Another user's tunnel runs: {}", refused ? "refused" : "nothing changed");
    return refused ? ownership::otherUserActive() : done();
}

}  // namespace commands

// Application path, reset and MAC commands, and the commands that only log,
// read their record, or answer empty on this platform.
#include <QRegularExpression>
#include <QString>

#include "common/utils/utils_mac.h"
#include "log_only.h"
#include "logger/logger.h"
#include "ownership.h"
#include "process_command.h"
#include "user_folders.h"

namespace SC = ServiceCommunication;
using Answer = ProcessCommand::Answer;
using Record = ProcessCommand::Record;

namespace {

const char* const kAirport = "/System/Library/PrivateFrameworks/Apple80211.framework/Resources/airport";

Answer applicationPath(const Record& record) {
    LOG->debug("Start setting application path...");
    const auto& request = std::get<SC::CmdSetApplicationPath>(record);
    Answer answer{};
    const uid_t sender = ProcessCommand::currentSender().uid;
    user_folders::setApplicationDir(sender, QString::fromStdString(request.pathApp));
    LOG->debug("resourcesDir: {}", user_folders::resourcesOf(sender));
    answer.executed = 1;
    answer.succeeded = true;
    answer.cmdId = 0;
    return answer;
}

Answer restarApplication(const Record&) {
    LOG->debug("Start restarting application...");
    Answer answer{};
    answer.executed = 1;
    return answer;
}

// Both reach ifconfig as arguments; refuse anything that is not plainly an
// interface name or a MAC address.
bool isInterfaceName(const std::string& name) {
    static const QRegularExpression pattern("^[A-Za-z][A-Za-z0-9]{0,14}$");
    return pattern.match(QString::fromStdString(name)).hasMatch();
}
bool isMacAddress(const std::string& address) {
    static const QRegularExpression pattern("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$");
    return pattern.match(QString::fromStdString(address)).hasMatch();
}

// The link-layer address ifconfig shows for the interface; empty when it shows none.
std::string linkAddressOf(const std::string& interfaceName) {
    std::string output;
    if (MacUtils::executeCommand("ifconfig", {interfaceName}, &output, true) != 0) return {};
    static const QRegularExpression pattern("^\\s+ether\\s+(\\S+)\\s*$", QRegularExpression::MultilineOption);
    const QString address = pattern.match(QString::fromStdString(output)).captured(1);
    return isMacAddress(address.toStdString()) ? address.toStdString() : std::string();
}

bool setLinkAddress(const std::string& interfaceName, const std::string& address) {
    MacUtils::executeCommand(kAirport, {"-z"}, nullptr, true);
    const int status = MacUtils::executeCommand("ifconfig", {interfaceName, "ether", address}, nullptr, true);
    MacUtils::executeCommand("ifconfig", {interfaceName, "up"}, nullptr, true);
    return status == 0;
}

Answer setMacAddress(const Record& record) {
    LOG->debug("Start setting MAC address...");
    const auto& request = std::get<SC::CmdSetMacAddress>(record);
    Answer answer{};
    LOG->debug("Set mac address on {} {}", request.interfaceName, request.macAddress);
    if (!isInterfaceName(request.interfaceName) || !isMacAddress(request.macAddress)) {
        LOG->warn("Refusing interface {} or address {}", request.interfaceName, request.macAddress);
        answer.error = "Invalid interface name or MAC address";
        return answer;
    }
    // What is not known cannot be given back at the sender's clean-up.
    const std::string before = linkAddressOf(request.interfaceName);
    if (before.empty()) {
        LOG->warn("No link address to keep for {}", request.interfaceName);
        answer.error = "Cannot read the MAC address of " + request.interfaceName;
        return answer;
    }
    if (!setLinkAddress(request.interfaceName, request.macAddress)) return answer;
    // Only a change that took holds others out and is given back.
    ownership::linkAddressChangedBy(ProcessCommand::currentSender().uid, request.interfaceName, before);
    answer.executed = 1;
    return answer;
}

Answer setMacSpoofingOnBoot(const Record& record) {
    LOG->debug("Start setting MAC spoofing on boot...");
    LOG->debug("Set mac spoofing on boot: {}", std::get<SC::CmdSetMacSpoofingOnBoot>(record).enabled);
    return Answer{};
}

Answer closeTcpConnections(const Record& record) {
    LOG->debug("Start closing TCP connections...");
    LOG->debug("KeepLocalSockets = {}", std::get<SC::CmdCloseTcpConnections>(record).keepLocalSockets);
    return Answer{};
}

// Handlers that log one line.
KESTRAVA_LOG_ONLY(addXrayDefaultDNS, "Start adding XRay default DNS...")
KESTRAVA_LOG_ONLY(removeXrayDefaultDNS, "Start removing XRay default DNS...")
KESTRAVA_LOG_ONLY(applyCustomDns, "Start applying custom DNS...")
KESTRAVA_LOG_ONLY(changeMtu, "Start changing MTU...")
KESTRAVA_LOG_ONLY(deleteRoute, "Start deleting route...")
KESTRAVA_LOG_ONLY(setIpv6Enabled, "Start setting IPv6...")
KESTRAVA_LOG_ONLY(setDnsScriptEnabled, "Start setting DNS script...")
KESTRAVA_LOG_ONLY(enableDnsTraffic, "Start enabling DNS traffic...")
KESTRAVA_LOG_ONLY(disableDnsTraffic, "Start disabling DNS traffic...")
KESTRAVA_LOG_ONLY(resetNetworkAdapter, "Start resetting network adapter...")
KESTRAVA_LOG_ONLY(enableWanIkev2, "Start enabling WAN IKEv2...")
KESTRAVA_LOG_ONLY(reinstallWanIkev2, "Start reinstalling WAN IKEv2...")
KESTRAVA_LOG_ONLY(addIkev2DefaultRoute, "Start adding IKEv2 default route...")
KESTRAVA_LOG_ONLY(addIkev2DefaultDNS, "Start adding IKEv2 default DNS...")
KESTRAVA_LOG_ONLY(removeIkev2DefaultDNS, "Start removing IKEv2 default DNS...")
KESTRAVA_LOG_ONLY(setIkev2IpsecParameters, "Start setting IKEv2 IPsec parameters...")
KESTRAVA_LOG_ONLY(addHosts, "Start adding hosts...")
KESTRAVA_LOG_ONLY(removeHosts, "Start removing hosts...")
KESTRAVA_LOG_ONLY(wmicGetConfigErrorCode, "Start getting WMIC ConfigManagerErrorCode...")
KESTRAVA_LOG_ONLY(resetAndStartRAS, "Start resetting and starting RAS...")

Answer emptyAnswer(const Record&) {
    return Answer{};
}

}  // namespace

void commands::giveLinkAddressesBack(uid_t user) {
    for (const auto& [interfaceName, address] : ownership::takeLinkAddressesOf(user)) {
        LOG->info("Giving {} its MAC address back", interfaceName);
        if (!setLinkAddress(interfaceName, address)) LOG->error("Giving {} its MAC address back failed", interfaceName);
    }
}

void commands::addOtherCommands(ProcessCommand::CommandMap& map) {
    using C = SC::HelperCommand;
    map[C::SET_APPLICATION_PATH] = applicationPath;
    map[C::RESET_APPLICATION] = restarApplication;
    map[C::SET_MAC_ADDRESS] = setMacAddress;
    map[C::SET_MAC_SPOOFING_ON_BOOT] = setMacSpoofingOnBoot;
    map[C::CLOSE_TCP_CONNECTIONS] = closeTcpConnections;

    map[C::ADD_XRAY_DEFAULT_DNS] = addXrayDefaultDNS;
    map[C::REMOVE_XRAY_DEFAULT_DNS] = removeXrayDefaultDNS;
    map[C::APPLY_CUSTOM_DNS] = applyCustomDns;
    map[C::CHANGE_MTU] = changeMtu;
    map[C::DELETE_ROUTE] = deleteRoute;
    map[C::SET_IPV6_ENABLED] = setIpv6Enabled;
    map[C::SET_DNS_SCRIPT_ENABLED] = setDnsScriptEnabled;
    map[C::ENABLE_DNS_TRAFFIC] = enableDnsTraffic;
    map[C::DISABLE_DNS_TRAFFIC] = disableDnsTraffic;
    map[C::RESET_NETWORK_ADAPTER] = resetNetworkAdapter;
    map[C::ENABLE_WAN_IKEV2] = enableWanIkev2;
    map[C::REINSTALL_WAN_IKEV2] = reinstallWanIkev2;
    map[C::ADD_IKEV2_DEFAULT_ROUTE] = addIkev2DefaultRoute;
    map[C::ADD_IKEV2_DEFAULT_DNS] = addIkev2DefaultDNS;
    map[C::REMOVE_IKEV2_DEFAULT_DNS] = removeIkev2DefaultDNS;
    map[C::SET_IKEV2_IPSEC_PARAMETERS] = setIkev2IpsecParameters;
    map[C::ADD_HOSTS] = addHosts;
    map[C::REMOVE_HOSTS] = removeHosts;
    map[C::WMIC_GET_CONFIG_ERROR_CODE] = wmicGetConfigErrorCode;
    map[C::AA_COMMAND_RESET_AND_START_RAS] = resetAndStartRAS;

    for (C id : {C::START_IKEV2, C::STOP_IKEV2, C::IKEV2_CLEAR_HANDLE_WIN, C::IKEV2_DO_CONNECT_WIN,
                 C::IKEV2_GET_CMD_STATUS_WIN, C::IKEV2_RAS_HANG_UP_WIN, C::TAP_CHECK_INSTALLED, C::TAP_CHECK_RUN,
                 C::TAP_INSTALL, C::TAP_UNINSTALL, C::TAP_REINSTALL, C::KILL_SWITCHER_TURN_OFF_INTERNET,
                 C::KILL_SWITCHER_TURN_ON_INTERNET, C::KILL_SWITCHER_DISABLED_NET_DEVICES,
                 C::KILL_SWITCHER_TURN_ON_NET_DEVICES})
        map[id] = emptyAnswer;
}

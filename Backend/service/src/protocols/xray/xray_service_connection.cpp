#include "xray_service_connection.h"

#include "commands/handler_lock.h"
#include "commands/process_command.h"
#include "commands/runner_table.h"
#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/network/network_utils.h"
#include "logger/logger.h"
#include "protocols/route_steps.h"
#include "service_dns.h"
#include "protocols/tool_folder.h"
#include "recovery/recovery.h"
#include "wintun_tunnel.h"
#include "xray_config_check.h"

namespace protocol {

namespace SC = ServiceCommunication;
using utils_test::MacPlatform;

namespace {

const QString XR_LOCALHOST = "127.0.0.1";
const QString XR_DESTINATION = "0/1";
// The upper half: with the lower one it covers every address ahead of the
// default route.
const QString XR_DESTINATION_UPPER = "128/1";
const QString XR_GATEWAY = "10.255.0.1";
constexpr int kSocksPort = 10801;
const char* const kToolFolder = "xray";

}  // namespace

XrayConnection& XrayConnection::getInstance() {
    static XrayConnection instance;
    return instance;
}

// xray needs no privilege: it runs as the tool account, in a folder of its own.
XrayConnection::XrayConnection() : configFile_("xray_config.json", kToolFolder) {}

std::optional<std::string> XrayConnection::configRefusal(const QString& configText) {
    return xray_config::refusal(configText);
}

SC::CmdAnswer XrayConnection::connecting(const SC::RequestRecord& record) {
    return connecting(std::get<SC::CmdStartXray>(record));
}

SC::CmdAnswer XrayConnection::connecting(const SC::CmdStartXray& request) {
    SC::CmdAnswer answer{};
    LOG->debug("XRay Config directory: {}", configFile_.path().toStdString());
    QString configText = QString::fromStdString(request.configText);
    configText.replace("\\\"", "\"");
    LOG->debug("ipRemote: {}", request.remoteIp);

    bool notFound = true;
    const auto info = NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(notFound);
    if (notFound) {
        LOG->error("Error: NetworkUtils::AdapterGatewayInfo");
        return tool_launch::refused("No default network adapter");
    }
    LOG->debug("adapterIp: {}", info.adapterIp.toStdString());
    LOG->debug("adapterName: {}", info.adapterName.toStdString());
    LOG->debug("gateway: {}", info.gateway.toStdString());
    LOG->debug("defaultName: {}", info.defaultName.toStdString());

    const std::string toolPath = tool_launch::toolPath(request.resourcesDir, request.executableName);
    if (toolPath.empty()) {
        LOG->error("Refused XRay tool path: {} {}", request.resourcesDir, request.executableName);
        return tool_launch::refused("Refused XRay tool path");
    }
    // A large configuration takes a while to read: other requests go on meanwhile.
    const auto checked = handler_lock::withoutLock([&] { return configRefusal(configText); });
    if (!checked) return tool_launch::refused("XRay configuration dropped: the client went away");
    if (const auto& why = *checked) {
        LOG->error("Refused XRay configuration: {}", *why);
        return tool_launch::refused("XRay configuration refused: " + *why);
    }
    std::vector<std::string> argv{toolPath, "run", "-c", configFile_.path().toStdString()};
    LOG->debug("xray run cmd: {} run -c {}", toolPath, argv[3]);
    // Checked before the file is written: a refused tool leaves nothing behind.
    std::string error;
    argv[0] = tool_launch::verifiedCopy(request.resourcesDir, request.executableName, "xray", error);
    if (argv[0].empty()) {
        LOG->error("XRay executable signature incorrect: {}", error);
        return tool_launch::refused(error);
    }
    // The user's running connection ends with its own server and routes:
    // they are replaced only after.
    if (!commands::endOwnConnection(ProcessCommand::currentSender().uid))
        return tool_launch::refused(tool_launch::kDroppedWhileEnding);
    ipRemote_ = QString::fromStdString(request.remoteIp);
    defaultName_ = info.defaultName;
    adapterName_ = info.adapterName;
    adapterIp_ = info.adapterIp;
    gateway_ = info.gateway;
    const auto confinement = tool_folder::confinement(kToolFolder);
    if (!confinement || !configFile_.write((configText + "\n").toUtf8())) {
        LOG->critical("Open tmp config file error!");
        return tool_launch::refused("Cannot give xray its configuration as the tool account");
    }
    LOG->debug("XRay Config path: {}", configFile_.path().toStdString());

    answer.cmdId = ExecuteCmd::instance().execute(VpnProtocolType::XRay, request.resourcesDir, request.executableName,
                                                  argv, confinement->writableFolder, confinement);
    cmdId_ = answer.cmdId;
    configFile_.setOwner(cmdId_);
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    answer.executed = 1;
    answer.succeeded = true;
    return answer;
}

SC::CmdAnswer XrayConnection::startWintunTunnel(const SC::CmdStartWintunTunnel& request) {
    services_ = NetworkUtils_mac::getAllInterfaces();
    // Recorded once per connect, so the way down gives every service back its own.
    if (!dnsToRestore_) {
        servicesDns_.clear();
        for (const auto& service : services_) {
            if (!servicesDns_.contains(service.interfaceFullName))
                servicesDns_[service.interfaceFullName] = service_dns::current(service.interfaceFullName);
        }
        dnsToRestore_ = true;
        recovery::dnsReplaced("xray", servicesDns_);
    }
    SC::CmdAnswer answer = WintunTunnel::getInstance().start(request, XR_LOCALHOST, kSocksPort);
    if (answer.executed == 0) answer.succeeded = false;
    return answer;
}

SC::CmdAnswer XrayConnection::updateDnsWintunTunnel(const SC::CmdStartWintunTunnel&) {
    WintunTunnel::getInstance().updateDnsAdapter();
    SC::CmdAnswer answer{};
    const bool routed = addRoutes();
    answer.executed = routed ? 1 : 0;
    answer.succeeded = routed;
    return answer;
}

bool XrayConnection::addRoutes() {
    using M = MacPlatform;
    // The default route stays as it is (its flags and scope could not be
    // given back exactly): the two halves are more specific and win over it.
    const std::vector<route_steps::Step> steps{
        {ipRemote_, gateway_, true, M::Host, M::AddHost, "routeAddWait: ipAddress: {}, gateway: {}"},
        {XR_DESTINATION, XR_GATEWAY, true, M::Net, M::AddNet, "routeAdd: ipAddress: {}, gateway: {}"},
        {XR_DESTINATION_UPPER, XR_GATEWAY, true, M::Net, M::AddNet, "routeAdd: ipAddress: {}, gateway: {}"},
    };
    routesUp_ = true;
    const bool routed = route_steps::setUp(steps);
    if (!routed) clearRoutes();
    LOG->debug("XRay Config file remove status: {}", configFile_.remove());
    return routed;
}

void XrayConnection::clearRoutes() {
    if (dnsToRestore_) {
        for (const auto& service : services_) {
            const QStringList before = servicesDns_.value(service.interfaceFullName);
            const auto result = MacPlatform::addDNS(service.interfaceFullName,
                                                    before.isEmpty() ? QStringList{"Empty"} : before);
            if (result.exitCode == 0)
                LOG->info("outConsoleOutput: {}", result.outConsoleOutput.toStdString());
            else
                LOG->critical("Error:\n: {}\n\t: {}", result.outConsoleOutput.toStdString(),
                              result.outConsoleError.toStdString());
        }
        dnsToRestore_ = false;
        recovery::dnsRestored("xray");
    }
    using M = MacPlatform;
    const std::vector<route_steps::Step> steps{{XR_DESTINATION, XR_GATEWAY, false, M::Net, M::DeleteNet},
                                               {XR_DESTINATION_UPPER, XR_GATEWAY, false, M::Net, M::DeleteNet},
                                               {ipRemote_, gateway_, false, M::Host, M::DeleteHost}};
    route_steps::tearDown(steps, "Critical: {} {}");
    routesUp_ = false;
}

SC::CmdAnswer XrayConnection::disconnecting(const SC::CmdTaskKill&) {
    LOG->debug("Start disconnecting from XRay...");
    clearRoutes();
    WintunTunnel::getInstance().stop();
    const SC::CmdAnswer answer = tool_launch::removeCommand(cmdId_);
    configFile_.removeIfOwner(cmdId_);
    return answer;
}

std::vector<uint32_t> XrayConnection::currentCommands() const {
    // Its stop ends the bridge too.
    std::vector<uint32_t> ids = WintunTunnel::getInstance().currentCommands();
    ids.push_back(cmdId_);
    return ids;
}

bool XrayConnection::hasChangesToUndo() const {
    return dnsToRestore_ || routesUp_ || WintunTunnel::getInstance().hasChangesToUndo();
}

SC::CmdAnswer XrayConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("Start getting cmd status. cmdId: {}", request.cmdId);
    return tool_launch::commandStatus(request);
}

}  // namespace protocol

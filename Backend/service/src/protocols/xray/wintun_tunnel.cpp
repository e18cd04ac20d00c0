#include "wintun_tunnel.h"

#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/network/network_utils_mac.h"
#include "logger/logger.h"
#include "protocols/tool_launch.h"
#include "recovery/recovery.h"
#include "service_dns.h"

namespace SC = ServiceCommunication;
using utils_test::MacPlatform;

namespace {
const QString WT_NAME_TUN = "utun123";
const QString WT_DESTINATION = "10.255.0.1";
const QStringList kTunnelDns = {"10.255.255.1", "10.255.255.2"};
}  // namespace

WintunTunnel& WintunTunnel::getInstance() {
    static WintunTunnel instance;
    return instance;
}

SC::CmdAnswer WintunTunnel::start(const SC::CmdStartWintunTunnel& request, const QString& host, int port) {
    SC::CmdAnswer answer{};
    const std::string toolPath = tool_launch::toolPath(request.resourcesDir, request.executableName);
    std::vector<std::string> argv{toolPath, "-device", WT_NAME_TUN.toStdString(), "-proxy",
                                  QString("socks5://%1:%2").arg(host).arg(port).toStdString()};
    LOG->debug("tun2sock run cmd: {} {} {} {} {}", argv[0], argv[1], argv[2], argv[3], argv[4]);
    if (toolPath.empty()) {
        LOG->error("Refused tun2sock tool path: {} {}", request.resourcesDir, request.executableName);
        return tool_launch::refused("Refused tun2sock tool path");
    }
    std::string error;
    argv[0] = tool_launch::verifiedCopy(request.resourcesDir, request.executableName, "tun2sock", error);
    if (argv[0].empty()) {
        LOG->error("WintunTunnel executable signature incorrect: {}", error);
        return tool_launch::refused(error);
    }
    answer.cmdId = ExecuteCmd::instance().execute(protocol::VpnProtocolType::XRay, request.resourcesDir,
                                                  request.executableName, argv, "");
    cmdId_ = answer.cmdId;
    recovery::deviceInUse("xray-bridge", WT_NAME_TUN.toStdString());
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    answer.executed = 1;
    answer.succeeded = true;
    return answer;
}

SC::CmdAnswer WintunTunnel::updateDnsAdapter() {
    SC::CmdAnswer answer{};
    for (const NetworkUtils_mac::Interface& entry : NetworkUtils_mac::getAllInterfaces()) {
        const QStringList before = service_dns::current(entry.interfaceFullName);
        const auto result = MacPlatform::addDNS(entry.interfaceFullName, kTunnelDns);
        if (result.exitCode == 0) {
            LOG->debug("outConsoleOutput: {}", result.outConsoleOutput.toStdString());
            // A repeat keeps what the service had before the first one.
            if (!tunnelDnsSet_ || service_ != entry.interfaceFullName) serviceDns_ = before;
            service_ = entry.interfaceFullName;
            tunnelDnsSet_ = true;
            answer.executed = 1;
            answer.succeeded = true;
            break;
        }
        LOG->critical("Error: {}, {}", result.outConsoleOutput.toStdString(), result.outConsoleError.toStdString());
        answer.executed = 0;
        answer.succeeded = false;
    }
    return answer;
}

SC::CmdAnswer WintunTunnel::stop() {
    // The service gets back the servers it had (cleared when they could not
    // be read), once: a repeated stop must not undo what the user set since.
    if (tunnelDnsSet_) {
        const auto result = serviceDns_.isEmpty() ? MacPlatform::delDNS(service_, kTunnelDns)
                                                  : MacPlatform::addDNS(service_, serviceDns_);
        if (result.exitCode == 0)
            LOG->debug("{}", result.outConsoleOutput.toStdString());
        else
            LOG->critical("Error: {}, {}", result.outConsoleOutput.toStdString(), result.outConsoleError.toStdString());
        tunnelDnsSet_ = false;
    }
    return removeSaved();
}

SC::CmdAnswer WintunTunnel::upConfig() {
    SC::CmdAnswer answer{};
    const auto result = MacPlatform::ifConfig(WT_DESTINATION, WT_DESTINATION, MacPlatform::Up);
    answer.succeeded = result.exitCode == 0;
    answer.log = result.outConsoleOutput.toStdString();
    return answer;
}

SC::CmdAnswer WintunTunnel::connecting(const SC::RequestRecord&) {
    return SC::CmdAnswer{};
}

SC::CmdAnswer WintunTunnel::disconnecting(const SC::CmdTaskKill&) {
    LOG->debug("Start stopping Wintun Tunnel with cmd...");
    return removeSaved();
}

SC::CmdAnswer WintunTunnel::removeSaved() {
    recovery::deviceReleased("xray-bridge");
    return tool_launch::removeCommand(cmdId_);
}

std::vector<uint32_t> WintunTunnel::currentCommands() const {
    return {cmdId_};
}

SC::CmdAnswer WintunTunnel::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    return tool_launch::commandStatus(request);
}

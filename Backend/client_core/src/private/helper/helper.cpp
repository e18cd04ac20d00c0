#include "helper/helper.h"

#include "common/global/application_paths.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/command_records.h"
#include "helper/exec_names.h"
#include "logger/logger.h"
#include "utils/manager_utils.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;

namespace {

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

std::vector<std::string> utf8(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.size()));
    for (const QString& item : list) out.push_back(utf8(item));
    return out;
}

SC::AdapterGatewayInfo adapterRecord(const NetworkUtils::AdapterGatewayInfo& adapter) {
    SC::AdapterGatewayInfo record;
    record.adapterName = utf8(adapter.adapterName);
    record.adapterIp = utf8(adapter.adapterIp);
    record.gatewayIp = utf8(adapter.gateway);
    record.dnsServers = utf8(adapter.dnsServers);
    record.ifIndex = adapter.ifIndex;
    return record;
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

Helper::Helper(QObject* parent) : IHelper(parent) {}

static QMutex* announced(QMutex* mutex) {
    LOG->debug("Create MutexLocker");
    return mutex;
}

Helper::Sending::Sending(Helper& link, Needs needs) : lock_(announced(&link.mutex_)) {
    refused_ = needs == Needs::Connection && !link.isHelperConnected();
}

Helper::Sending::Sending(Helper& link, const QString& tool, const char* toolVariable)
    : Sending(link, Needs::Connection) {
    if (refused_ || !tool.isEmpty()) return;
    if (toolVariable) LOG->assert_(false, std::string(toolVariable) + " = null");
    refused_ = true;
}

vpn::HelperState Helper::currentState() const {
    return static_cast<vpn::HelperState>(currentState_.load());
}

bool Helper::isHelperConnected() const {
    return currentState() == vpn::HelperState::Connected;
}

bool Helper::installHelper() {
    return utils::ManagerUtils::installHelper();
}

bool Helper::uninstallHelper() {
    return utils::ManagerUtils::uninstallHelper(false);
}

bool Helper::checkHelper() {
    LOG->debug("Starting checking service...");
    // Every check runs, so the log tells all that is wrong at once.
    SC::CmdServiceVersion version;
    const bool plistExists = utils::ManagerUtils::isDemonPlistExist();
    const bool versionMatches = utils::ManagerUtils::checkVersionHelper(version);
    const bool loaded = utils::ManagerUtils::isDemonLoad();
    const bool hashMatches = utils::ManagerUtils::checkHelperHash();
    LOG->debug("isDemonPlistExist: {}", flag(plistExists));
    LOG->debug("isCheckVersionHelper: {}", flag(versionMatches));
    LOG->debug("isDemonLoad: {}", flag(loaded));
    LOG->debug("isCheckHash: {}", flag(hashMatches));
    if (plistExists && versionMatches && loaded && hashMatches) return true;
    LOG->warn("Service not working!");
    return false;
}

QString Helper::getHelperVersion() {
    SC::CmdServiceVersion version;
    utils::ManagerUtils::checkVersionHelper(version);
    return QString("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

bool Helper::restarApplication(const QString& appName, const QString& pathApp) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("Starting restart application...");
    LOG->debug("appName: {}", appName.toStdString());
    LOG->debug("pathApp: {}", pathApp.toStdString());
    SC::CmdSetApplicationPath record;
    record.appName = utf8(appName);
    record.pathApp = utf8(pathApp);
    SC::CmdAnswer answer;
    return runCommand(C::RESET_APPLICATION, SC::toArchiveText(record), answer);
}

bool Helper::applicationPath(const QString& pathApp) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("Starting set application path...");
    LOG->debug("pathApp: {}", pathApp.toStdString());
    SC::CmdSetApplicationPath record;
    record.pathApp = utf8(pathApp);
    SC::CmdAnswer answer;
    if (runCommand(C::SET_APPLICATION_PATH, SC::toArchiveText(record), answer)) return true;
    doDisconnectAndReconnect();
    return false;
}

bool Helper::getUnblockingCmdStatus(uint32_t cmdId, protocol::VpnProtocolType protocol, SC::CmdAnswer& answer) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return false;
    SC::CmdGetStatus record;
    record.cmdId = cmdId;
    record.protocol = protocol;
    if (runCommand(C::GET_CMD_STATUS, SC::toArchiveText(record), answer)) return true;
    doDisconnectAndReconnect();
    return false;
}

void Helper::clearUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return;
    SC::CmdClearCmds record;
    record.cmdId = cmdId;
    record.protocol = protocol;
    SC::CmdAnswer answer;
    if (!runCommand(C::CLEAR_CMDS, SC::toArchiveText(record), answer)) doDisconnectAndReconnect();
}

void Helper::suspendUnblockingCmd(uint32_t cmdId, protocol::VpnProtocolType protocol) {
    clearUnblockingCmd(cmdId, protocol);
}

bool Helper::setSplitTunnelingSettings(bool isActive, bool isExclude, bool isAllowLanTraffic, const QStringList& files,
                                       const QStringList& ips, const QStringList& hosts) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return false;
    SC::CmdSplitTunnelingSettings record;
    record.isActive = isActive;
    record.isExclude = isExclude ? vpn::SplitTunnelingMode::Exclusive : vpn::SplitTunnelingMode::Inclusive;
    record.isAllowLanTraffic = isAllowLanTraffic;
    record.files = utf8(files);
    record.ips = utf8(ips);
    record.hosts = utf8(hosts);
    SC::CmdAnswer answer;
    if (runCommand(C::SPLIT_TUNNELING_SETTINGS, SC::toArchiveText(record), answer)) return true;
    doDisconnectAndReconnect();
    return false;
}

bool Helper::sendConnectStatus(bool isConnected, bool flag2, bool flag3,
                               const NetworkUtils::AdapterGatewayInfo& defaultAdapter,
                               const NetworkUtils::AdapterGatewayInfo& vpnAdapter, const QString& remoteIp,
                               const protocol::VpnProtocolType& protocol) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return false;
    SC::CmdSendConnectStatus record;
    record.isConnected = isConnected;
    record.flag2 = flag2;
    record.flag3 = flag3;
    if (isConnected) {
        record.protocol = protocol;
        record.defaultAdapter = adapterRecord(defaultAdapter);
        record.vpnAdapter = adapterRecord(vpnAdapter);
        record.remoteIp = utf8(remoteIp);
        record.connectedIp = utf8(vpnAdapter.remoteIp.isEmpty() ? remoteIp : vpnAdapter.remoteIp);
    }
    SC::CmdAnswer answer;
    if (!runCommand(C::SEND_CONNECT_STATUS, SC::toArchiveText(record), answer)) {
        doDisconnectAndReconnect();
        return false;
    }
    return answer.succeeded;
}

bool Helper::changeMtu(const QString& adapterName, int mtu) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdChangeMTU record;
    record.mtu = mtu;
    record.adapterName = utf8(adapterName);
    SC::CmdAnswer answer;
    return runCommand(C::CHANGE_MTU, SC::toArchiveText(record), answer);
}

bool Helper::deleteRoute(const QString& text1, int value2, const QString& text3) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdDeleteRoute record;
    record.text1 = utf8(text1);
    record.value2 = value2;
    record.text3 = utf8(text3);
    SC::CmdAnswer answer;
    return runCommand(C::DELETE_ROUTE, SC::toArchiveText(record), answer);
}

IHelper::ExecuteError Helper::startProcess(C command, const std::string& payload, uint32_t* cmdId, QString* refusal) {
    SC::CmdAnswer answer;
    // An answer that says "not executed" is treated like a lost exchange.
    const bool answered = runCommand(command, payload, answer);
    if (answered && answer.executed != 0) {
        if (cmdId) *cmdId = answer.cmdId;
        return ExecuteError::Success;
    }
    if (refusal)
        *refusal = answered ? QString::fromUtf8(answer.error.data(), static_cast<int>(answer.error.size())) : QString();
    doDisconnectAndReconnect();
    return ExecuteError::Failed;
}

IHelper::ExecuteError Helper::executeOpenVPN(const QString& configuration, const QString& authUserPassPath,
                                             const QString& extraArgs, protocol::VpnProtocolType protocol,
                                             uint32_t& cmdId, QString* refusal) {
    const Sending sending(*this, exec::nameOpenVPN, "exec::nameOpenVPN");
    if (sending.refused()) return ExecuteError::Failed;
    // The profile carries credentials: it goes on the wire, never in the log.
    SC::CmdStartOpenVPN record;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameOpenVPN);
    record.configText = utf8(configuration);
    record.extraArgs = utf8(extraArgs);
    record.authUserPassPath = utf8(authUserPassPath);
    record.isTcp = protocol == protocol::VpnProtocolType::OpenVpnTcp;
    return startProcess(C::START_OPENVPN, SC::toArchiveText(record), &cmdId, refusal);
}

IHelper::ExecuteError Helper::executeXray(const QString& configuration, const QString& remoteIp, uint32_t& cmdId,
                                          QString* refusal) {
    const Sending sending(*this, exec::nameXray, "exec::nameXray");
    if (sending.refused()) return ExecuteError::Failed;
    SC::CmdStartXray record;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameXray);
    record.configText = utf8(configuration);
    record.remoteIp = utf8(remoteIp);
    return startProcess(C::START_XRAY, SC::toArchiveText(record), &cmdId, refusal);
}

IHelper::ExecuteError Helper::executeXrayWintunTunnel(uint32_t& cmdId) {
    const Sending sending(*this, exec::nameXrayTun2Sock, "exec::nameXrayTun2Sock");
    if (sending.refused()) return ExecuteError::Failed;
    SC::CmdStartWintunTunnel record;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameXrayTun2Sock);
    return startProcess(C::START_XRAY_WINTUN_TUNNEL, SC::toArchiveText(record), &cmdId);
}

IHelper::ExecuteError Helper::updateDnsXrayWintunTunnel(uint32_t cmdId, unsigned long value) {
    const Sending sending(*this, exec::nameXrayTun2Sock);
    if (sending.refused()) return ExecuteError::Failed;
    SC::CmdStartWintunTunnel record;
    record.cmdId = cmdId;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameXrayTun2Sock);
    record.value6 = value;
    return startProcess(C::UPDATE_XRAY_WINTUN_TUNNEL, SC::toArchiveText(record), nullptr);
}

IHelper::ExecuteError Helper::runXrayWintunTunnelRoutes(uint32_t cmdId) {
    const Sending sending(*this, exec::nameXrayTun2Sock, "exec::nameXrayTun2Sock");
    if (sending.refused()) return ExecuteError::Failed;
    // The daemon has no handler for this command: it always answers "not executed".
    SC::CmdStartWintunTunnel record;
    record.cmdId = cmdId;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameXrayTun2Sock);
    return startProcess(C::START_XRAY_WINTUN_TUNNEL_ROUTES, SC::toArchiveText(record), nullptr);
}

// Started through a connection nothing creates: answered without the daemon.
IHelper::ExecuteError Helper::executeShadowSocks(const QString&, const QString&, uint32_t&) {
    return ExecuteError::Success;
}

IHelper::ExecuteError Helper::executeShadowSocksWintunTunnel(uint32_t& cmdId) {
    const Sending sending(*this, exec::nameShadowSocksTun2Sock);
    if (sending.refused()) return ExecuteError::Failed;
    SC::CmdStartWintunTunnel record;
    record.resourcesDir = utf8(global::ApplicationPaths::resourcesDir());
    record.executableName = utf8(exec::nameShadowSocksTun2Sock);
    return startProcess(C::START_XRAY_WINTUN_TUNNEL, SC::toArchiveText(record), &cmdId);
}

IHelper::ExecuteError Helper::executeCmdStartWireGuard(const QString&, const QString&, uint32_t&) {
    return ExecuteError::Success;
}

IHelper::ExecuteError Helper::executeWireGuardWintunTunnel(uint32_t&) {
    return ExecuteError::Success;
}

bool Helper::executeTaskKill(protocol::VpnProtocolType protocol, uint32_t cmdId, const QString& text1,
                             const QString& text2, SC::CmdAnswer& answer) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdTaskKill record;
    record.cmdId = cmdId;
    record.protocol = protocol;
    record.text1 = utf8(text1);
    record.text2 = utf8(text2);
    return runCommand(C::TASK_KILL, SC::toArchiveText(record), answer) && answer.executed == 1;
}

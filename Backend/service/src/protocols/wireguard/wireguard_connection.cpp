#include "wireguard_connection.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>

#include "commands/ownership.h"
#include "commands/process_command.h"
#include "commands/runner_table.h"
#include "commands/user_folders.h"
#include "common/global/standard_paths.h"
#include "logger/logger.h"
#include "platform/darwin/tool_processes.h"
#include "protocols/private_file.h"
#include "protocols/tool_launch.h"

namespace SC = ServiceCommunication;

namespace {

const QString SERVICE_APP_NAME = "wireguard-go";
const QString SERVICE_APP_BIN_PATH = "Resources/";

std::atomic<WireguardConnection*> g_instance{nullptr};

SC::CmdAnswer failed(const QString& error = "ERROR") {
    SC::CmdAnswer answer{};
    answer.error = error.toStdString();
    return answer;
}

// The package's own tools only: the resources folder comes from the
// user's client, so what runs is the checked copy of each.
bool toolsSigned(uid_t user, QString& error) {
    const std::string resources = user_folders::resourcesOf(user);
    for (const char* tool : {WGQuick::kGoToolName, WGQuick::kWgToolName}) {
        std::string why;
        if (!tool_launch::verifiedCopy(resources, tool, tool, why).empty()) continue;
        error = QString::fromStdString(why);
        return false;
    }
    return true;
}

}  // namespace

WireguardConnection& WireguardConnection::getInstance() {
    static WireguardConnection instance;
    return instance;
}

WireguardConnection* WireguardConnection::existingInstance() {
    return g_instance.load();
}

WireguardConnection::WireguardConnection() : configDir(global::StandardPaths::tempLocation()) {
    g_instance.store(this);
}

QString WireguardConnection::configFile() const {
    return configDir + "/" + CONNECTION_NAME + ".conf";
}

SC::CmdAnswer WireguardConnection::connecting(const SC::RequestRecord& record) {
    return connecting(QString::fromStdString(std::get<SC::CmdStartWireGuard>(record).configText));
}

SC::CmdAnswer WireguardConnection::connecting(const QString& config) {
    // The tools are checked first, without the handler lock: a start dropped
    // meanwhile has written nothing and owns no tunnel.
    QString error;
    if (!toolsSigned(ProcessCommand::currentSender().uid, error)) {
        LOG->error("WireGuard executable signature incorrect: {}", error.toStdString());
        return failed(error);
    }
    // The user's running connection gives its DNS back before this one
    // records it; WireGuard over Shadowsocks rides on the user's sslocal.
    if (!commands::endOwnConnection(ProcessCommand::currentSender().uid, {protocol::VpnProtocolType::Shadowsocks}))
        return failed(tool_launch::kDroppedWhileEnding);
    ownership::wireguardStartedBy(ProcessCommand::currentSender().uid);
    const QString path = configFile();
    // It holds the interface's private key.
    if (configDir.isEmpty() || !private_file::write(path, (config + "\n").toUtf8())) {
        LOG->critical("Open tmp config file error!");
        return failed("Cannot write the WireGuard configuration");
    }
    LOG->debug("WH Config path: {}", path.toStdString());
    // The daemon makes no application object: the folder is empty there.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    LOG->debug("App Patch: {}", appDir.toStdString());
    LOG->debug("Service App Path and Args: {}", (appDir + "\\" + SERVICE_APP_BIN_PATH + SERVICE_APP_NAME +
                                                 " --service --config " + QString(path).replace('/', '\\'))
                                                    .toStdString());

    if (!wgQuick.parseOptions(path, kInterfaceName))
        return failed(wgQuick.refused() ? wgQuick.lastError() : QString("ERROR"));
    up_ = true;
    if (!wgQuick.cmdUp()) {
        LOG->error("cmdUp() failed");
        return failed();
    }
    if (!wgQuick.runWireguardGO()) {
        LOG->error("runWireguardGO() failed");
        return failed();
    }
    if (!wgQuick.cmdUpUtun()) {
        LOG->error("cmdUp() failed");
        return failed();
    }
    SC::CmdAnswer answer{};
    answer.executed = 1;
    answer.succeeded = true;
    return answer;
}

SC::CmdAnswer WireguardConnection::disconnecting(const SC::CmdTaskKill&) {
    SC::CmdAnswer answer{};
    // A daemon started after the tunnel came up has no copies of the tools yet.
    QString unchecked;
    const uid_t user = ownership::wireguardOwner().value_or(ProcessCommand::currentSender().uid);
    if (!QFileInfo::exists(WGQuick::wgTool()) && !toolsSigned(user, unchecked))
        LOG->warn("WireGuard tools for the tear-down: {}", unchecked.toStdString());
    const bool down = wgQuick.cmdDown();
    up_ = false;
    answer.executed = down ? 1 : 0;
    if (!down) answer.error = "WireGuard tear-down incomplete";
    return answer;
}

// Running while the wireguard-go this runner started is alive; the tool is
// never one of the process runner's commands.
SC::CmdAnswer WireguardConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    SC::CmdAnswer answer{};
    const std::string tool = WGQuick::goTool().toStdString();
    for (pid_t pid : wgQuick.startedProcesses()) {
        for (pid_t running : darwin::rootProcessesRunning(tool)) {
            if (running == pid) answer.executed = 1;
        }
    }
    return answer;
}

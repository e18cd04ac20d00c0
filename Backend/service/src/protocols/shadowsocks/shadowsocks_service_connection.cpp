#include "shadowsocks_service_connection.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "commands/process_command.h"
#include "commands/runner_table.h"
#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "protocols/route_steps.h"
#include "protocols/tool_folder.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "recovery/recovery.h"

namespace protocol {

namespace SC = ServiceCommunication;
using utils_test::MacPlatform;

namespace {

const char* const kCipher = "chacha20-ietf-poly1305";
constexpr int kForwardedPort = 51820;
const char* const kToolFolder = "sslocal";

// What reaches sslocal's command line and the route table must not read as
// an option, carry blanks or control characters, or be empty.
bool isPlainHost(const std::string& host) {
    static const QRegularExpression pattern("^[A-Za-z0-9.:_\\[\\]-]{1,253}$");
    return !host.empty() && host.front() != '-' && pattern.match(QString::fromStdString(host)).hasMatch();
}

// sslocal makes its tunnel device after it has started: the routes may only
// move onto it once it is there.
bool tunnelDeviceUp(int waitMs) {
    const QHostAddress gateway(ShadowsocksConnection::SS_GATEWAY);
    QDeadlineTimer deadline(waitMs);
    while (true) {
        if (QNetworkInterface::allAddresses().contains(gateway)) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
}

}  // namespace

ShadowsocksConnection& ShadowsocksConnection::getInstance() {
    static ShadowsocksConnection instance;
    return instance;
}

ShadowsocksConnection::ShadowsocksConnection()
    : configFile_("sslocal_config.json"), accountConfigFile_("sslocal_config.json", kToolFolder) {}

std::vector<std::string> ShadowsocksConnection::arguments(const SC::CmdStartShadowSocks& request,
                                                          const std::string& configFile) {
    if (request.isTunMode) {
        return {"--protocol",
                "tun",
                "-c",
                configFile,
                "--tun-interface-address",
                "10.255.0.1/24",
                "-U",
                "--dns",
                "10.255.255.1,10.255.255.2",
                "--tcp-no-delay",
                "--tcp-fast-open",
                "--tcp-multipath",
                "--worker-threads",
                "8",
                "-vvv"};
    }
    const std::string forwarded = std::to_string(kForwardedPort);
    return {"--protocol", "tunnel",
            "-b",         std::string(SS_LOCALHOST) + ":" + forwarded,
            "-f",         request.serverHost + ":" + forwarded,
            "-c",         configFile,
            "-u",         "--worker-threads",
            "4",          "-vvv"};
}

QByteArray ShadowsocksConnection::configText(const SC::CmdStartShadowSocks& request) {
    QJsonObject config;
    config["server"] = QString::fromStdString(request.serverHost);
    config["server_port"] = request.port;
    config["password"] = QString::fromStdString(request.password);
    config["method"] = kCipher;
    return QJsonDocument(config).toJson(QJsonDocument::Compact) + "\n";
}

SC::CmdAnswer ShadowsocksConnection::startSSProc(const SC::CmdStartShadowSocks& request) {
    const std::string program = tool_launch::toolPath(request.resourcesDir, request.executableName);
    if (program.empty()) {
        LOG->error("Refused sslocal path: {} {}", request.resourcesDir, request.executableName);
        return tool_launch::refused("Refused Shadowsocks tool path");
    }
    if (!isPlainHost(request.serverHost) || request.port < 1 || request.port > 65535) {
        LOG->error("Refused Shadowsocks server: {}:{}", request.serverHost, request.port);
        return tool_launch::refused("Refused Shadowsocks server address");
    }
    if (request.isTunMode && !MacPlatform::checkIPv4Format(QString::fromStdString(request.serverIp))) {
        LOG->error("Refused Shadowsocks server IP: {}", request.serverIp);
        return tool_launch::refused("Refused Shadowsocks server IP");
    }
    // Only tun mode needs root, for the tunnel device.
    std::optional<darwin::Confinement> confinement;
    if (!request.isTunMode) {
        confinement = tool_folder::confinement(kToolFolder);
        if (!confinement) return tool_launch::refused("No tool account to run sslocal as");
    }
    tool_launch::ConfigFile* config = request.isTunMode ? &configFile_ : &accountConfigFile_;
    std::vector<std::string> argv{program};
    for (std::string& word : arguments(request, config->path().toStdString())) argv.push_back(std::move(word));
    std::string joined;
    for (const std::string& word : argv) joined += (joined.empty() ? "" : " ") + word;
    // The password is in the configuration file only, never here.
    LOG->debug("sslocal run cmd: {}", joined);

    std::string error;
    argv[0] = tool_launch::verifiedCopy(request.resourcesDir, request.executableName, "sslocal", error);
    if (argv[0].empty()) {
        LOG->error("ShadowSocks executable signature incorrect: {}", error);
        return tool_launch::refused(error);
    }
    // The user's running connection (and a WireGuard tunnel over it) ends
    // and gives its DNS and routes back before this start records them.
    if (!commands::endOwnConnection(ProcessCommand::currentSender().uid))
        return tool_launch::refused(tool_launch::kDroppedWhileEnding);
    activeConfig_->remove();
    activeConfig_ = config;
    if (!activeConfig_->write(configText(request))) {
        LOG->critical("Open tmp config file error!");
        return tool_launch::refused("Cannot write the Shadowsocks configuration");
    }
    if (MacPlatform::setDNS()) recovery::dnsReplaced("shadowsocks", MacPlatform::recordedDns());
    dnsToRestore_ = true;

    SC::CmdAnswer answer{};
    answer.cmdId = ExecuteCmd::instance().execute(VpnProtocolType::Shadowsocks, request.resourcesDir,
                                                  request.executableName, argv,
                                                  confinement ? confinement->writableFolder : std::string(),
                                                  confinement);
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    cmdId_ = answer.cmdId;
    activeConfig_->setOwner(cmdId_);
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    answer.executed = 1;
    answer.succeeded = true;
    return answer;
}

SC::CmdAnswer ShadowsocksConnection::connecting(const SC::RequestRecord& record) {
    return connecting(std::get<SC::CmdStartShadowSocks>(record));
}

SC::CmdAnswer ShadowsocksConnection::connecting(const SC::CmdStartShadowSocks& request) {
    SC::CmdAnswer answer = startSSProc(request);
    if (!answer.succeeded) {
        answer.executed = 0;
        return answer;
    }
    tunMode = request.isTunMode;
    bool notFound = true;
    defaultAdapter = NetworkUtils::AdapterGatewayInfo::detectAndCreateDefaultAdapterInfo(notFound);
    if (notFound) {
        answer.executed = 0;
        answer.succeeded = false;
        answer.error = "No default network adapter";
        return answer;
    }
    defaultGateway = defaultAdapter.gateway;
    defaultName = defaultAdapter.defaultName;
    serverIp = QString::fromStdString(request.serverIp);
    if (tunMode && !tunnelDeviceUp(10000)) {
        // Without the device, the half routes would lead nowhere.
        LOG->error("sslocal's tunnel device did not come up");
        answer.executed = 0;
        answer.succeeded = false;
        answer.error = "sslocal's tunnel device did not come up";
        tunMode = false;
        return answer;
    }
    const bool done = !tunMode || addRoutes();
    answer.executed = done ? 1 : 0;
    answer.succeeded = done;
    return answer;
}

bool ShadowsocksConnection::addRoutes() {
    using M = MacPlatform;
    // The default route stays as it is: the two halves win over it.
    const std::vector<route_steps::Step> steps{
        {serverIp, defaultGateway, true, M::Host, M::AddHost, "routeAddWait: ipAddress: {} gateway: {}"},
        {SS_DESTINATION, SS_GATEWAY, true, M::Net, M::AddNet, "routeAdd: ipAddress: {} ,gateway: {}"},
        {SS_DESTINATION_UPPER, SS_GATEWAY, true, M::Net, M::AddNet, "routeAdd: ipAddress: {} ,gateway: {}"},
    };
    routesUp_ = true;
    return route_steps::setUp(steps);
}

void ShadowsocksConnection::clearRoutes() {
    if (!tunMode) return;
    using M = MacPlatform;
    const std::vector<route_steps::Step> steps{{SS_DESTINATION, SS_GATEWAY, false, M::Net, M::DeleteNet},
                                               {SS_DESTINATION_UPPER, SS_GATEWAY, false, M::Net, M::DeleteNet},
                                               {"10.0.0.255", SS_GATEWAY, false, M::Net, M::DeleteNet},
                                               {serverIp, defaultGateway, false, M::Host, M::DeleteHost}};
    route_steps::tearDown(steps, "Critical: {}, {}");
    routesUp_ = false;
}

SC::CmdAnswer ShadowsocksConnection::disconnecting(const SC::CmdTaskKill& request) {
    // The WireGuard tunnel over sslocal comes down first.
    WireguardConnection* wireguard = WireguardConnection::existingInstance();
    if (!tunMode && wireguard && wireguard->isUp()) wireguard->disconnecting(request);
    clearRoutes();
    const SC::CmdAnswer answer = tool_launch::removeCommand(cmdId_);
    activeConfig_->removeIfOwner(cmdId_);
    // The start reset the services' search domains: they get them back.
    if (dnsToRestore_ && MacPlatform::giveBackReset()) {
        dnsToRestore_ = false;
        recovery::dnsRestored("shadowsocks");
    }
    return answer;
}

std::vector<uint32_t> ShadowsocksConnection::currentCommands() const {
    return {cmdId_};
}

SC::CmdAnswer ShadowsocksConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    return tool_launch::commandStatus(request);
}

SC::CmdAnswer ShadowsocksConnection::connectingWireguard(const SC::RequestRecord& record) {
    SC::CmdAnswer answer{};
    if (!tunMode) answer = WireguardConnection::getInstance().connecting(record);
    LOG->debug("Shadowsocks connect OK: {}", answer.succeeded);
    if (answer.executed == 0) clearRoutes();
    answer.succeeded = answer.executed != 0;
    answer.executed = answer.succeeded ? 1 : 0;
    return answer;
}

}  // namespace protocol

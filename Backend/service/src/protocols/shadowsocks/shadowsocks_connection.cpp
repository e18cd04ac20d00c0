#include "shadowsocks_connection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "common/global/standard_paths.h"
#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "protocols/private_file.h"
#include "protocols/wireguard/wireguard_connection.h"
#include "service/executable_signature.h"

namespace protocol {

namespace SC = ServiceCommunication;
using utils_test::MacPlatform;

namespace {

const char* const kCipher = "chacha20-ietf-poly1305";
const char* const kConfigName = "sslocal_config.json";
constexpr int kForwardedPort = 51820;

SC::CmdAnswer refused(const std::string& error) {
    SC::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = error;
    return answer;
}

// A tool of the package: an absolute folder and a plain file name.
std::string toolPath(const SC::CmdStartShadowSocks& request) {
    const std::string& dir = request.resourcesDir;
    const std::string& name = request.executableName;
    if (dir.empty() || dir.front() != '/' || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return {};
    return dir + "/" + name;
}

// What reaches sslocal's command line and the route table must not read as
// an option, carry blanks or control characters, or be empty.
bool isPlainHost(const std::string& host) {
    static const QRegularExpression pattern("^[A-Za-z0-9.:_\\[\\]-]{1,253}$");
    return !host.empty() && host.front() != '-' && pattern.match(QString::fromStdString(host)).hasMatch();
}

bool routeStep(const MacPlatform::ProcessResult& result, MacPlatform::RouteCode expected) {
    return result.exitCode != 0 || MacPlatform::routeFindCode(result.outConsoleOutput) == expected;
}

int codeOf(const MacPlatform::ProcessResult& result) {
    return static_cast<int>(MacPlatform::routeFindCode(result.outConsoleOutput));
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

QString ShadowsocksConnection::configFile() const {
    const QString dir = global::StandardPaths::tempLocation();
    return dir.isEmpty() ? QString() : dir + "/" + kConfigName;
}

std::vector<std::string> ShadowsocksConnection::arguments(const SC::CmdStartShadowSocks& request,
                                                          const std::string& configFile) {
    if (request.isTunMode) {
        return {"--protocol", "tun", "-c", configFile, "--tun-interface-address", "10.255.0.1/24", "-U", "--dns",
                "10.255.255.1,10.255.255.2", "--tcp-no-delay", "--tcp-fast-open", "--tcp-multipath",
                "--worker-threads", "8", "-vvv"};
    }
    const std::string forwarded = std::to_string(kForwardedPort);
    return {"--protocol", "tunnel", "-b", std::string(SS_LOCALHOST) + ":" + forwarded, "-f",
            request.serverHost + ":" + forwarded, "-c", configFile, "-u", "--worker-threads", "4", "-vvv"};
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
    const std::string program = toolPath(request);
    if (program.empty()) {
        LOG->error("Refused sslocal path: {} {}", request.resourcesDir, request.executableName);
        return refused("Refused Shadowsocks tool path");
    }
    if (!isPlainHost(request.serverHost) || request.port < 1 || request.port > 65535) {
        LOG->error("Refused Shadowsocks server: {}:{}", request.serverHost, request.port);
        return refused("Refused Shadowsocks server address");
    }
    if (request.isTunMode && !MacPlatform::checkIPv4Format(QString::fromStdString(request.serverIp))) {
        LOG->error("Refused Shadowsocks server IP: {}", request.serverIp);
        return refused("Refused Shadowsocks server IP");
    }
    const QString file = configFile();
    std::vector<std::string> argv{program};
    for (std::string& word : arguments(request, file.toStdString())) argv.push_back(std::move(word));
    std::string joined;
    for (const std::string& word : argv) joined += (joined.empty() ? "" : " ") + word;
    // The password is in the configuration file only, never here.
    LOG->debug("sslocal run cmd: {}", joined);

    ExecutableSignature signature;
    if (!signature.verify(program)) {
        LOG->error("ShadowSocks executable signature incorrect: {}", signature.lastError());
        return SC::CmdAnswer{};
    }
    if (file.isEmpty() || !private_file::write(file, configText(request))) {
        LOG->critical("Open tmp config file error!");
        return refused("Cannot write the Shadowsocks configuration");
    }
    MacPlatform::setDNS();
    dnsToRestore_ = true;

    SC::CmdAnswer answer{};
    answer.cmdId = ExecuteCmd::instance().execute(VpnProtocolType::Shadowsocks, request.resourcesDir,
                                                  request.executableName, argv, "");
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    cmdId_ = answer.cmdId;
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
        return answer;
    }
    defaultGateway = defaultAdapter.gateway;
    defaultName = defaultAdapter.defaultName;
    serverIp = QString::fromStdString(request.serverIp);
    if (tunMode && !tunnelDeviceUp(10000)) {
        // Without the device, deleting the default route would cut the machine off.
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
    struct Step {
        const char* note;
        QString destination, gateway;
        bool add;
        MacPlatform::RouteType type;
        MacPlatform::RouteCode expected;
    };
    const Step steps[] = {
        {"routeRemoveWait: defaultName: {}, gateway: {}", defaultName, defaultGateway, false, MacPlatform::Net,
         MacPlatform::DeleteNet},
        {"routeAddWait: ipAddress: {} gateway: {}", serverIp, defaultGateway, true, MacPlatform::Host,
         MacPlatform::AddHost},
        {"routeAdd: ipAddress: {} ,gateway: {}", SS_DESTINATION, SS_GATEWAY, true, MacPlatform::Net, MacPlatform::AddNet},
        {"routeAdd: ipAddress: {} ,gateway: {}", SS_DESTINATION_UPPER, SS_GATEWAY, true, MacPlatform::Net,
         MacPlatform::AddNet},
    };
    for (const Step& step : steps) {
        LOG->debug(fmt::runtime(step.note), step.destination.toStdString(), step.gateway.toStdString());
        const auto result = step.add ? MacPlatform::routeAdd(step.destination, step.gateway, step.type)
                                     : MacPlatform::routeDelete(step.destination, step.gateway, step.type);
        if (routeStep(result, step.expected)) continue;
        LOG->critical("{} {}", codeOf(result), result.outConsoleOutput.toStdString());
        if (step.add)
            LOG->critical("ERROR: routeAdd > ipAddress: {}, gateway: {}", step.destination.toStdString(),
                          step.gateway.toStdString());
        else
            LOG->critical("routeDelete > defaultName: {}, gateway: {}", step.destination.toStdString(),
                          step.gateway.toStdString());
        return false;
    }
    return true;
}

void ShadowsocksConnection::clearRoutes() {
    if (!tunMode) return;
    struct Step {
        QString destination, gateway;
        bool add;
        MacPlatform::RouteType type;
        MacPlatform::RouteCode expected;
    };
    const Step steps[] = {
        {SS_DESTINATION, SS_GATEWAY, false, MacPlatform::Net, MacPlatform::DeleteNet},
        {SS_DESTINATION_UPPER, SS_GATEWAY, false, MacPlatform::Net, MacPlatform::DeleteNet},
        {"10.0.0.255", SS_GATEWAY, false, MacPlatform::Net, MacPlatform::DeleteNet},
        {serverIp, defaultGateway, false, MacPlatform::Host, MacPlatform::DeleteHost},
        {defaultName, defaultGateway, true, MacPlatform::Net, MacPlatform::AddNet},
    };
    for (const Step& step : steps) {
        const auto result = step.add ? MacPlatform::routeAdd(step.destination, step.gateway, step.type)
                                     : MacPlatform::routeDelete(step.destination, step.gateway, step.type);
        if (!routeStep(result, step.expected))
            LOG->critical("Critical: {}, {}", codeOf(result), result.outConsoleOutput.toStdString());
    }
}

void ShadowsocksConnection::removeConfigFile() {
    const QString file = configFile();
    if (!file.isEmpty()) QFile::remove(file);
}

SC::CmdAnswer ShadowsocksConnection::disconnecting(const SC::CmdTaskKill& request) {
    // The WireGuard tunnel over sslocal comes down first.
    WireguardConnection* wireguard = WireguardConnection::existingInstance();
    if (!tunMode && wireguard && wireguard->isUp()) wireguard->disconnecting(request);
    clearRoutes();
    SC::CmdAnswer answer{};
    std::string log;
    answer.executed = ExecuteCmd::instance().removeCmd(cmdId_, log) ? 1 : 0;
    answer.log = log;
    removeConfigFile();
    // The start reset the services' search domains: they get them back.
    if (dnsToRestore_ && MacPlatform::delDNS()) dnsToRestore_ = false;
    return answer;
}

SC::CmdAnswer ShadowsocksConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    SC::CmdAnswer answer{};
    std::string log;
    answer.executed =
        ExecuteCmd::instance().getStatus(request.cmdId, request.protocol, log) == IExecuteCmd::kStatusRunning ? 1 : 0;
    answer.log = log;
    return answer;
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

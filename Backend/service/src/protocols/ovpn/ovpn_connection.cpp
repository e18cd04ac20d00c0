#include "ovpn_connection.h"

#include <QFile>
#include <QStringList>

#include <chrono>

#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "ovpn_profile.h"

namespace protocol {

namespace SC = ServiceCommunication;

namespace {
// openvpn runs its down script on the way out; the saved DNS settings are
// written back only after that.
constexpr std::chrono::seconds kStopWait{10};

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    for (const QString& word : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts))
        out.push_back(word.toStdString());
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}
}  // namespace

OvpnConnection& OvpnConnection::getInstance() {
    static OvpnConnection instance;
    return instance;
}

OvpnConnection::OvpnConnection() : configFile_("config.ovpn") {}

SC::CmdAnswer OvpnConnection::connecting(const SC::RequestRecord& record) {
    LOG->debug("Start running OpenVPN...");
    const auto& request = std::get<SC::CmdStartOpenVPN>(record);
    SC::CmdAnswer answer{};
    if (request.configText.empty()) {
        LOG->warn("ConfigText null");
        return answer;
    }
    const std::string toolPath = tool_launch::toolPath(request.resourcesDir, request.executableName);
    if (toolPath.empty()) {
        LOG->error("Refused OpenVPN tool path: {} {}", request.resourcesDir, request.executableName);
        return tool_launch::refused("Refused OpenVPN tool path");
    }
    LOG->debug("pathArgOpenVPN: {}", toolPath);

    // openvpn and its DNS script run from the checked copies in the daemon's own folder.
    const std::string copies = tool_launch::copyFolder();
    const std::string scriptPath = copies + "/" + ovpn_profile::kScriptName;
    const ovpn_profile::Rewritten profile = ovpn_profile::rewrite(copies, request.configText);
    const std::vector<std::string> extra = splitWords(request.extraArgs);
    auto why = ovpn_profile::refusal(profile.text, QString::fromStdString(scriptPath));
    if (!why) why = ovpn_profile::refusal(extra);
    if (why) {
        LOG->error("Refused OpenVPN profile: {}", *why);
        return tool_launch::refused("OpenVPN profile refused: " + *why);
    }

    std::vector<std::string> argv{std::string(), "--config", configFile_.path().toStdString()};
    if (!request.authUserPassPath.empty() && QFile::exists(QString::fromStdString(request.authUserPassPath))) {
        argv.push_back("--auth-user-pass");
        argv.push_back(request.authUserPassPath);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    LOG->debug("qFullPath: {}", joined(argv));

    // Checked before anything is written or changed: a refused tool leaves nothing behind.
    std::string error;
    argv[0] = tool_launch::verifiedCopy(request.resourcesDir, request.executableName, error);
    if (argv[0].empty() ||
        (profile.scriptUsed && tool_launch::verifiedCopy(request.resourcesDir, ovpn_profile::kScriptName, error).empty())) {
        LOG->error("OpenVPN executable signature incorrect: {}", error);
        LOG->debug("Finish running OpenVPN...");
        return answer;
    }

    std::string configPath;
    if (!updateOVPNFile(copies, request.configText, configPath)) {
        LOG->error("Could not write OpenVPN config");
        return answer;
    }

    // Whatever it managed to record is written back at the stop.
    utils_test::MacPlatform::setDNS();
    dnsRecorded_ = true;
    const VpnProtocolType type = request.isTcp ? VpnProtocolType::OpenVpnTcp : VpnProtocolType::OpenVpnUdp;
    answer.cmdId = ExecuteCmd::instance().execute(type, request.resourcesDir, request.executableName, argv, "");
    cmdId_ = answer.cmdId;
    configFile_.setOwner(cmdId_);
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    answer.executed = 1;
    answer.succeeded = true;
    LOG->debug("Finish running OpenVPN...");
    return answer;
}

bool OvpnConnection::updateOVPNFile(const std::string& resourcesDir, const std::string& configText,
                                    std::string& configPath) {
    const ovpn_profile::Rewritten profile = ovpn_profile::rewrite(resourcesDir, configText);
    LOG->debug("configFileName_: {}", configFile_.path().toStdString());
    if (!configFile_.write(profile.text.toUtf8())) return false;
    configPath = configFile_.path().toStdString();
    return true;
}

void OvpnConnection::deleteConfigFile() {
    configFile_.remove();
}

SC::CmdAnswer OvpnConnection::disconnecting(const SC::CmdTaskKill&) {
    const SC::CmdAnswer answer = tool_launch::removeCommand(cmdId_, kStopWait);
    configFile_.removeIfOwner(cmdId_);
    // What the start recorded and reset goes back once openvpn is gone.
    if (dnsRecorded_) {
        LOG->debug("Writing back the DNS settings recorded at start");
        utils_test::MacPlatform::delDNS();
        dnsRecorded_ = false;
    }
    return answer;
}

SC::CmdAnswer OvpnConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    return tool_launch::commandStatus(request);
}

}  // namespace protocol

#include "ovpn_connection.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "commands/handler_lock.h"
#include "common/platform/mac_platform.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/openvpn_reason.h"
#include "logger/logger.h"
#include "commands/process_command.h"
#include "commands/runner_table.h"
#include "ovpn_policy.h"
#include "ovpn_profile.h"
#include "ovpn_reader.h"
#include "protocols/user_file.h"
#include "recovery/recovery.h"

namespace protocol {

namespace SC = ServiceCommunication;

namespace {
// The program this runner runs; a signature made for another never runs here.
constexpr const char* kOpenVpnRole = "openvpn";

// openvpn runs its down script on the way out; the saved DNS settings are
// written back only after that.
constexpr std::chrono::seconds kStopWait{10};

// The DNS script reads from this variable where the recording's marker is.
constexpr const char* kRecordedVariable = "KESTRAVA_DNS_RECORDED";

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    for (const QString& word : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts))
        out.push_back(word.toStdString());
    return out;
}

// Each line of a file of credentials or a passphrase.
void addSecrets(const std::string& text, std::vector<std::string>& secrets) {
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        const std::string kept = line.trimmed().toStdString();
        if (!kept.empty()) secrets.push_back(kept);
    }
}

bool holdsSecrets(const std::string& directive) {
    return directive == "auth-user-pass" || directive == "askpass" || directive == "http-proxy-user-pass" ||
           directive == "http-proxy" || directive == "socks-proxy";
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

OvpnConnection::OvpnConnection()
    : dnsRecorded_("dns-recorded"),
      configFile_("config.ovpn"),
      askpassFile_("askpass"),
      socksAuthFile_("socks_proxy_auth"),
      managementPasswordFile_("management_password") {}

// The daemon may end while a recording runs (its openvpn already gone).
OvpnConnection::~OvpnConnection() {
    finishDnsRecording();
}

SC::CmdAnswer OvpnConnection::connecting(const SC::RequestRecord& record) {
    LOG->debug("Start running OpenVPN...");
    const auto& request = std::get<SC::CmdStartOpenVPN>(record);
    SC::CmdAnswer answer{};
    if (request.configText.empty()) {
        LOG->warn("ConfigText null");
        return tool_launch::refused("Empty OpenVPN profile");
    }
    const std::string toolPath = tool_launch::toolPath(request.resourcesDir, request.executableName);
    if (toolPath.empty()) {
        LOG->error("Refused OpenVPN tool path: {} {}", request.resourcesDir, request.executableName);
        return tool_launch::refused("Refused OpenVPN tool path");
    }
    LOG->debug("pathArgOpenVPN: {}", toolPath);

    // openvpn and its DNS script run from the checked copies in the daemon's own folder.
    // Reading the profile and the files it names is long work: other requests go on meanwhile.
    std::string refusal;
    std::vector<Copy> copies;
    std::vector<std::string> secrets;
    ovpn_profile::Rewritten profile;
    std::optional<std::string> checked = handler_lock::withoutLock([&] {
        profile = ovpn_profile::rewrite(tool_launch::copyFolder(), request.configText);
        std::string text = checkedConfig(request, profile, copies, refusal, secrets);
        profile.text = QString();  // the largest copy of the profile, read now
        return text;
    });
    if (!checked) refusal = "the client went away while it was read";
    std::string config = checked ? std::move(*checked) : std::string();
    if (!refusal.empty()) {
        LOG->error("Refused OpenVPN profile: {}", refusal);
        return tool_launch::refused("OpenVPN profile refused: " + refusal);
    }
    if (profile.scriptUsed)
        config += ovpn_reader::lineOf({"setenv", kRecordedVariable, dnsRecorded_.path().toStdString()}) + "\n";

    // Options and files of the request are in the configuration, behind the profile's own.
    std::vector<std::string> argv{std::string(), "--config", configFile_.path().toStdString()};
    LOG->debug("qFullPath: {}", joined(argv));

    // Checked before anything is written or changed: a refused tool leaves nothing behind.
    std::string error;
    argv[0] = tool_launch::verifiedCopy(request.resourcesDir, request.executableName, kOpenVpnRole, error);
    if (argv[0].empty() ||
        (profile.scriptUsed &&
         tool_launch::verifiedCopy(request.resourcesDir, ovpn_profile::kScriptName, ovpn_profile::kScriptName, error)
             .empty())) {
        LOG->error("OpenVPN executable signature incorrect: {}", error);
        LOG->debug("Finish running OpenVPN...");
        return tool_launch::refused(error);
    }

    // The user's running connection gives its DNS back before this start records it.
    if (!commands::endOwnConnection(ProcessCommand::currentSender().uid))
        return tool_launch::refused(tool_launch::kDroppedWhileEnding);
    std::string configPath;
    if (!updateOVPNFile(config, configPath) || !writeCopies(copies)) {
        LOG->error("Could not write OpenVPN config");
        configFile_.remove();
        removeCopies(0);
        return tool_launch::refused("Could not write the OpenVPN configuration");
    }

    // openvpn waits on its management hold meanwhile, and its DNS script for the recording.
    startDnsRecording();
    backupsBefore_.reset();
    if (profile.scriptUsed) {
        // No openvpn runs now: a backup found is none of this start's, and
        // its stop gives back only what this start recorded.
        if (const int left = dns_backups::removeLeftovers())
            LOG->warn("{} DNS backups of no running connection removed, none given back", left);
        backupsBefore_ = dns_backups::list();
    }
    const VpnProtocolType type = request.isTcp ? VpnProtocolType::OpenVpnTcp : VpnProtocolType::OpenVpnUdp;
    answer.cmdId = ExecuteCmd::instance().execute(type, request.resourcesDir, request.executableName, argv, "");
    cmdId_ = answer.cmdId;
    secrets_ = std::move(secrets);
    configFile_.setOwner(cmdId_);
    for (const Copy& copy : copies) copy.file->setOwner(cmdId_);
    LOG->debug("answer.cmdId: {}", answer.cmdId);
    answer.executed = 1;
    answer.succeeded = true;
    LOG->debug("Finish running OpenVPN...");
    return answer;
}

bool OvpnConnection::updateOVPNFile(const std::string& config, std::string& configPath) {
    LOG->debug("configFileName_: {}", configFile_.path().toStdString());
    if (!configFile_.write(QByteArray::fromStdString(config))) return false;
    configPath = configFile_.path().toStdString();
    return true;
}

// The profile and the request's options as read, checked against what a
// client needs, and written out again with every named file's contents read
// as the requesting user; empty, with refusal set, when something may not run.
tool_launch::ConfigFile* OvpnConnection::copyFor(const std::string& directive) {
    if (directive == "askpass") return &askpassFile_;
    if (directive == "management") return &managementPasswordFile_;
    return &socksAuthFile_;
}

bool OvpnConnection::writeCopies(const std::vector<Copy>& copies) {
    for (const Copy& copy : copies)
        if (!copy.file->write(QByteArray::fromStdString(copy.contents))) return false;
    return true;
}

// 0: whatever is there.
void OvpnConnection::removeCopies(uint32_t cmdId) {
    for (tool_launch::ConfigFile* file : {&askpassFile_, &socksAuthFile_, &managementPasswordFile_}) {
        if (cmdId == 0)
            file->remove();
        else
            file->removeIfOwner(cmdId);
    }
}

std::string OvpnConnection::checkedConfig(const SC::CmdStartOpenVPN& request, const ovpn_profile::Rewritten& profile,
                                          std::vector<Copy>& copies, std::string& refusal,
                                          std::vector<std::string>& secrets) {
    const QByteArray text = profile.text.toUtf8();
    const ovpn_reader::Read read = ovpn_reader::readProfile(
        std::string_view(text.constData(), static_cast<size_t>(text.size())));
    if (!read.error.empty()) {
        refusal = read.error;
        return {};
    }
    const ovpn_reader::Read arguments = ovpn_reader::readArguments(splitWords(request.extraArgs));
    if (!arguments.error.empty()) {
        refusal = arguments.error;
        return {};
    }
    for (const ovpn_reader::Directive& d : read.directives)
        if (d.isInline && holdsSecrets(d.words[0])) addSecrets(d.body, secrets);
    const ovpn_policy::Checked checked = ovpn_policy::check(read.directives, arguments.directives, profile.scriptWord,
                                                            request.authUserPassPath);
    if (!checked.refusal.empty()) {
        refusal = checked.refusal;
        return {};
    }
    for (const std::string& line : checked.leftOut) LOG->info("OpenVPN profile: {}", line);
    secrets.insert(secrets.end(), checked.secrets.begin(), checked.secrets.end());

    std::vector<std::string> paths;
    for (const ovpn_policy::NamedFile& file : checked.files) paths.push_back(file.path);
    const RequestSender& sender = ProcessCommand::currentSender();
    const std::vector<user_file::Result> files = user_file::readAs(sender.uid, sender.gid, paths);
    std::vector<std::optional<std::string>> contents;
    for (size_t i = 0; i < files.size(); ++i) {
        const ovpn_policy::NamedFile& file = checked.files[i];
        if (files[i].status == user_file::Result::Read && holdsSecrets(file.directive))
            addSecrets(files[i].bytes, secrets);
        if (files[i].status == user_file::Result::Read && file.copied) {
            tool_launch::ConfigFile* copy = copyFor(file.directive);
            copies.push_back({copy, files[i].bytes});
            contents.emplace_back(copy->path().toStdString());
        } else if (files[i].status == user_file::Result::Read) {
            contents.emplace_back(files[i].bytes);
        } else {
            refusal = "the file " + file.path + " (" + file.directive + ") " + files[i].error;
            return {};
        }
    }
    std::string config = ovpn_policy::compose(checked, profile.scriptWord, contents, refusal);
    return refusal.empty() ? config : std::string();
}

void OvpnConnection::deleteConfigFile() {
    configFile_.remove();
}

SC::CmdAnswer OvpnConnection::disconnecting(const SC::CmdTaskKill&) {
    bool ended = false;
    // openvpn looking a name up hears no signal until the lookup ends. Until
    // it has opened its tunnel it has changed nothing its exit would undo:
    // no grace then, so a stop during a lookup ends it at once.
    const bool tunnelOpened = tool_launch::holdsTunnel(cmdId_);
    const uint32_t stopped = cmdId_;
    // The services whose search domains the script changed: its down step,
    // or the daemon from its backups, gives them back.
    const QStringList domainsChanged = backupsBefore_ ? dns_backups::domainsSince(*backupsBefore_) : QStringList();
    // The wait for openvpn's end lets go of the handler lock.
    const SC::CmdAnswer answer = tunnelOpened ? tool_launch::removeCommand(cmdId_, kStopWait, &ended)
                                              : tool_launch::removeCommand(cmdId_, kStopWait, &ended,
                                                                           std::chrono::milliseconds(0));
    if (cmdId_ != stopped) {
        // Cannot come while the stopped command's owner holds the machine;
        // the give-back would then be another start's.
        LOG->error("OpenVPN started again while command {} ended: its give-back is left to that start", stopped);
        return answer;
    }
    configFile_.removeIfOwner(cmdId_);
    removeCopies(cmdId_);
    giveDnsBack(ended, domainsChanged);
    return answer;
}

// The stop's kill may cut the DNS script's down step (a busy machine, a slow
// networksetup): once openvpn and its scripts are gone, the daemon gives back
// what this start's backups still hold, as the script would have. Then, once
// the recording has ended (a stop right after the start waits for it), only
// what nothing gave back: the search domains the start reset on a service
// whose search domains the script did not change, and a service whose
// earlier backup the script kept and did not get to.
void OvpnConnection::giveDnsBack(bool ended, const QStringList& domainsChanged) {
    const bool scriptUsed = backupsBefore_.has_value();
    QStringList kept;
    QStringList domainsBack;
    if (scriptUsed && ended) {
        const int given = dns_backups::giveBackSince(*backupsBefore_);
        if (given > 0) LOG->warn("The DNS script left {} backups: given back", given);
        kept = dns_backups::keptSince(*backupsBefore_);
        const QStringList left = dns_backups::domainsSince(*backupsBefore_);
        for (const QString& service : domainsChanged)
            if (!left.contains(service)) domainsBack << service;
        backupsBefore_.reset();
    } else if (scriptUsed) {
        LOG->error("openvpn has not ended: its DNS script's backups are left to it");
    }
    finishDnsRecording();
    dnsRecorded_.remove();
    if (!dnsToWriteBack_) return;
    using Platform = utils_test::MacPlatform;
    if (scriptUsed && !ended) {
        // The script may still change any service: everything recorded goes back.
        Platform::delDNS();
    } else {
        if (!kept.isEmpty()) Platform::writeBack(kept);
        // The script's down step gives a service's search domains back with
        // its other settings; a push without DNS settings leaves them reset.
        Platform::giveBackReset(domainsBack);
    }
    recovery::dnsRestored("openvpn");
    dnsToWriteBack_ = false;
    LOG->debug("The DNS settings are given back");
}

// The DNS script backs up each service's own settings from this instead of
// listing and asking again: three lines a service (name, servers, search
// domains, a list on one line), then ".", so a partial file is never taken.
QByteArray OvpnConnection::recordingForScript() {
    QByteArray text;
    for (const utils_test::MacPlatform::RecordedDns& service : utils_test::MacPlatform::recordedDns()) {
        if (service.service.contains('\n')) continue;
        for (const QString& line : {service.service, service.servers, service.domains})
            text += QString(line).replace('\n', ' ').toUtf8() + '\n';
    }
    return text + ".\n";
}

void OvpnConnection::startDnsRecording() {
    finishDnsRecording();  // an earlier start's
    dnsRecorded_.remove();
    // Whatever it manages to record is written back at the stop.
    dnsToWriteBack_ = true;
    std::chrono::milliseconds pause{0};
#ifdef KESTRAVA_TEST_HOOKS
    // Test builds only: a slow recording, to see that nothing waits on it but the DNS script.
    if (const char* ms = std::getenv("KESTRAVA_TEST_DNS_RECORDING_PAUSE_MS"))
        pause = std::chrono::milliseconds(std::atoi(ms));
#endif
    // Touches nothing but the saved DNS maps (which lock) and its marker.
    auto record = [this, pause] {
        QByteArray recorded;
        try {
            if (utils_test::MacPlatform::setDNS()) {
                recovery::dnsReplaced("openvpn", utils_test::MacPlatform::recordedDns());
                recorded = recordingForScript();
            }
        } catch (const std::exception& e) {
            LOG->error("Recording the DNS settings failed: {}", e.what());
        }
        // The test pause holds back only the marker: the tools' own time on
        // a busy machine already counts against the script's bound.
        std::this_thread::sleep_for(pause);
        // Written even when the recording failed (empty: the script asks the
        // system itself), so the start goes on.
        if (!dnsRecorded_.write(recorded)) LOG->error("Could not mark the DNS settings recorded");
    };
    try {
        dnsRecording_ = std::thread(record);
    } catch (const std::system_error& e) {
        LOG->warn("Recording the DNS settings before openvpn starts: {}", e.what());
        record();
    }
}

void OvpnConnection::finishDnsRecording() {
    if (dnsRecording_.joinable()) dnsRecording_.join();
}

std::vector<uint32_t> OvpnConnection::currentCommands() const {
    return {cmdId_};
}

SC::CmdAnswer OvpnConnection::cmdStatus(const SC::CmdGetStatus& request) {
    LOG->debug("cmdId: {}", request.cmdId);
    SC::CmdAnswer answer{};
    std::string output;
    answer.executed = ExecuteCmd::instance().getStatus(request.cmdId, request.protocol, answer.log, output) ==
                              IExecuteCmd::kStatusRunning
                          ? 1
                          : 0;
    // An openvpn that has ended: the line of its output that says why, for
    // the client to show (the dispatcher answers only the command's own user).
    if (answer.executed == 0 && !output.empty() && request.cmdId == cmdId_)
        answer.error = openvpn_reason::fromOutput(output, secrets_, configFile_.path().toStdString());
    return answer;
}

}  // namespace protocol

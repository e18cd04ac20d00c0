#include "tool_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>

#include "common/global/standard_paths.h"
#include "private_file.h"
#include "common/utils/execute_cmd.h"
#include "service/executable_signature.h"

namespace tool_launch {

std::string toolPath(const std::string& resourcesDir, const std::string& executableName) {
    const bool plainName = !executableName.empty() && executableName != "." && executableName != ".." &&
                           executableName.find('/') == std::string::npos;
    if (!plainName || resourcesDir.empty() || resourcesDir.front() != '/') return {};
    for (unsigned char c : resourcesDir + executableName) {
        if (c < 0x20 || c == 0x7f) return {};
    }
    return resourcesDir + "/" + executableName;
}

bool signatureValid(const std::string& path, std::string& error) {
    ExecutableSignature signature;
    if (signature.verify(path)) return true;
    error = signature.lastError();
    return false;
}

ServiceCommunication::CmdAnswer refused(const std::string& error) {
    ServiceCommunication::CmdAnswer answer{};
    answer.exitCode = vpn::ExitCode::Failed;
    answer.error = error;
    return answer;
}

ServiceCommunication::CmdAnswer commandStatus(const ServiceCommunication::CmdGetStatus& request) {
    ServiceCommunication::CmdAnswer answer{};
    std::string log;
    answer.executed =
        ExecuteCmd::instance().getStatus(request.cmdId, request.protocol, log) == IExecuteCmd::kStatusRunning ? 1 : 0;
    answer.log = log;
    return answer;
}

ServiceCommunication::CmdAnswer removeCommand(uint32_t cmdId, std::chrono::milliseconds waitForEnd) {
    ServiceCommunication::CmdAnswer answer{};
    std::string log;
    answer.executed = ExecuteCmd::instance().removeCmd(cmdId, log, waitForEnd) ? 1 : 0;
    answer.log = log;
    return answer;
}

ConfigFile::ConfigFile(const QString& fileName) : fileName_(fileName) {
    finished_ = ExecuteCmd::instance().processFinished.connect(
        [this](protocol::VpnProtocolType, uint32_t cmdId, bool, const std::string&) { removeIfOwner(cmdId); });
}

ConfigFile::~ConfigFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked();
}

QString ConfigFile::path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pathLocked();
}

// The temporary folder is made on first need only: a runner that never
// starts a tool leaves no trace.
QString ConfigFile::pathLocked() const {
    if (path_.isEmpty()) path_ = global::StandardPaths::tempLocation() + "/" + fileName_;
    return path_;
}

bool ConfigFile::write(const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked();
    return private_file::write(pathLocked(), bytes);
}

void ConfigFile::setOwner(uint32_t cmdId) {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = cmdId;
}

void ConfigFile::removeIfOwner(uint32_t cmdId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ != 0 && owner_ == cmdId) removeLocked();
}

bool ConfigFile::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removeLocked();
}

bool ConfigFile::removeLocked() {
    owner_ = 0;
    return !path_.isEmpty() && ::unlink(path_.toLocal8Bit().constData()) == 0;
}

}  // namespace tool_launch

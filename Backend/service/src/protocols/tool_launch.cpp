#include "tool_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <optional>

#include "commands/handler_lock.h"
#include "commands/ownership.h"
#include "common/global/standard_paths.h"
#include "common/platform/darwin/private_temp.h"
#include "common/platform/darwin/process_table.h"
#include "common/platform/darwin/tunnel_device.h"
#include "common/utils/unique_fd.h"
#include "private_file.h"
#include "tool_folder.h"
#include "commands/process_command.h"
#include "common/utils/execute_cmd.h"
#include "platform/darwin/thread_user.h"
#include "logger/logger.h"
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

namespace {

// Far above any tool the package ships; a bound on what one start copies.
constexpr off_t kMaxToolBytes = off_t(256) << 20;
constexpr off_t kMaxSignatureBytes = off_t(1) << 20;

using Fd = UniqueFd;

// Why an original could not be opened, from openRegularNoLinks's errno.
std::string openError(const std::string& path, off_t maxBytes, int code) {
    switch (code) {
        case ENODEV:
        case EFBIG:
            return "Refused " + path + ": not a regular file of at most " + std::to_string(maxBytes) + " bytes";
        case ELOOP:
        case EXDEV:
            return "Refused " + path + ": reached through a symbolic link";
        case EACCES:
        case EPERM:
            return "Refused " + path + ": cannot be read by the requesting user";
        default:
            return "Cannot open " + path + ": " + std::strerror(code);
    }
}

// The tool and its signature, opened as files a request names are: with the
// sender's rights (the daemon's own outside a request), no link anywhere on
// the way, regular files only, and nothing else opened for real.
bool openOriginals(const std::string& tool, Fd& toolFd, Fd& signatureFd, std::string& error) {
    const RequestSender& sender = ProcessCommand::currentSender();
    auto open = [&] {
        toolFd.reset(darwin::openRegularNoLinks(tool.c_str(), kMaxToolBytes));
        if (toolFd.get() < 0) {
            error = openError(tool, kMaxToolBytes, errno);
            return;
        }
        const std::string signature = tool + ".sig";
        signatureFd.reset(darwin::openRegularNoLinks(signature.c_str(), kMaxSignatureBytes));
        if (signatureFd.get() < 0) error = openError(signature, kMaxSignatureBytes, errno);
    };
    if (sender.uid == static_cast<uid_t>(-1)) {
        open();
    } else {
        // The rights taken here die with the thread.
        std::thread reader([&] {
            if (darwin::actAsUser(sender.uid, sender.gid))
                open();
            else
                error = "Cannot read " + tool + " as the requesting user";
        });
        reader.join();
    }
    return toolFd.get() >= 0 && signatureFd.get() >= 0;
}

// Copies at most maxBytes from in to out and closes out; false when the
// source grew beyond the bound or a step failed.
bool copyInto(int in, Fd& out, off_t maxBytes) {
    bool ok = out.get() >= 0;
    off_t total = 0;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        total += n;
        if (total > maxBytes) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    if (out.get() >= 0) {
        ok = ::close(out.release()) == 0 && ok;
    }
    return ok;
}

// The copy folder, made on first need: only root may write in it, all the
// way up; the tool account may run what is in it.
bool prepareCopyFolder(const std::string& folder, std::string& error) {
    if (folder.empty()) {
        error = "No private folder for the tools";
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_uid != 0 || ::fchmod(dir.get(), 0711) != 0 ||
        !darwin::rootOnlyFolderChain(QString::fromStdString(folder))) {
        error = "Refused tool folder " + folder + ": writable by someone other than root";
        return false;
    }
    return true;
}

}  // namespace

std::string copyFolder() {
    const QString temp = global::StandardPaths::tempLocation();
    return temp.isEmpty() ? std::string() : temp.toStdString() + "/" + kCopyFolderName;
}

namespace {
std::string copyAndCheck(const std::string& resourcesDir, const std::string& name, const std::string& role,
                         std::string& error) {
    const std::string original = toolPath(resourcesDir, name);
    if (original.empty()) {
        error = "Refused tool path";
        return {};
    }
    const std::string folder = copyFolder();
    if (!prepareCopyFolder(folder, error)) return {};

    if (role.empty() || toolPath(folder, role).empty()) {
        error = "Refused tool role";
        return {};
    }
    Fd tool, signature;
    if (!openOriginals(original, tool, signature, error)) return {};

    // Checked under a name of its own, then moved to where it runs from.
    std::string staged = folder + "/." + name + ".XXXXXX";
    Fd stagedTool(::mkstemp(staged.data()));
    if (stagedTool.get() < 0) {
        error = "Cannot create a copy of " + name + ": " + std::strerror(errno);
        return {};
    }
    const std::string stagedSignature = staged + ".sig";
    Fd stagedSig(::open(stagedSignature.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool copied = ::fchmod(stagedTool.get(), 0755) == 0 && copyInto(tool.get(), stagedTool, kMaxToolBytes) &&
                        copyInto(signature.get(), stagedSig, kMaxSignatureBytes);
    ExecutableSignature checker;
    checker.requireIdentifier(role);
    const bool valid = copied && checker.verify(staged);
    ::unlink(stagedSignature.c_str());
    const std::string copy = folder + "/" + role;
    if (!valid || ::rename(staged.c_str(), copy.c_str()) != 0) {
        error = copied ? (valid ? "Cannot place the copy of " + name : checker.lastError()) : "Cannot copy " + original;
        if (copied && !valid) error = "The signature of " + original + " does not hold for " + role + ": " + error;
        ::unlink(staged.c_str());
        return {};
    }
    return copy;
}
}  // namespace

std::string verifiedCopy(const std::string& resourcesDir, const std::string& name, const std::string& role,
                         std::string& error) {
    // Up to a few hundred MB read, copied and hashed: other requests go on meanwhile.
    std::string why;
    const std::optional<std::string> copy = handler_lock::withoutLock(
        [&] { return copyAndCheck(resourcesDir, name, role, why); });
    if (!copy) {
        error = "Dropped: the client went away while " + name + " was checked";
        return {};
    }
    if (copy->empty()) error = why;
    return *copy;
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

ServiceCommunication::CmdAnswer removeCommand(uint32_t cmdId, std::chrono::milliseconds waitForEnd, bool* ended) {
    return removeCommand(cmdId, waitForEnd, ended, ExecuteCmd::instance().stopGrace());
}

ServiceCommunication::CmdAnswer removeCommand(uint32_t cmdId, std::chrono::milliseconds waitForEnd, bool* ended,
                                              std::chrono::milliseconds grace) {
    ServiceCommunication::CmdAnswer answer{};
    std::string log;
    ExecuteCmd& runner = ExecuteCmd::instance();
    const std::optional<uid_t> owner = runner.ownerOf(cmdId);
    const std::optional<ExecuteCmd::EndWait> wait = runner.stopAndForget(cmdId, log, grace);
    bool reaped = true;
    if (wait && waitForEnd.count() > 0) {
        // A tool slow to end (stopped, or told to notify its server first)
        // holds none of the other users' requests; its owner's changes still
        // stand meanwhile and keep their starts out.
        const ownership::Ending ending(owner);
        handler_lock::waitWithoutLock([&] { reaped = (*wait)(waitForEnd); });
    } else if (wait) {
        reaped = (*wait)(waitForEnd);
    }
    if (ended) *ended = reaped;
    answer.executed = wait ? 1 : 0;
    answer.log = log;
    return answer;
}

bool holdsTunnel(uint32_t cmdId) {
    const pid_t runner = ExecuteCmd::instance().processOf(cmdId);
    if (runner <= 0) return false;
    const darwin::ProcessIdentity identity = darwin::identify(runner);
    if (identity.pid == 0) return false;
    std::map<pid_t, darwin::ProcessIdentity> processes{{runner, identity}};
    darwin::addDescendants(darwin::processTable(), processes, [](const darwin::ProcessEntry&) { return true; });
    for (const auto& [pid, id] : processes)
        if (darwin::holdsTunnelDevice(pid)) return true;
    return false;
}

ConfigFile::ConfigFile(const QString& fileName, const std::string& toolFolder)
    : fileName_(fileName), toolFolder_(toolFolder) {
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
    if (path_.isEmpty()) {
        const QString folder = toolFolder_.empty() ? global::StandardPaths::tempLocation()
                                                   : QString::fromStdString(tool_folder::path(toolFolder_));
        path_ = folder + "/" + fileName_;
    }
    return path_;
}

bool ConfigFile::write(const QByteArray& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked();
    if (toolFolder_.empty()) return private_file::write(pathLocked(), bytes);
    std::string error;
    pathLocked();
    if (tool_folder::prepare(toolFolder_, fileName_.toStdString(), bytes, error)) return true;
    LOG->error("Cannot give the tool its configuration: {}", error);
    return false;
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

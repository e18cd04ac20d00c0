#include "execute_cmd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "common/platform/darwin/process_table.h"
#include "logger/logger.h"
#include "output_chunks.h"

struct ExecuteCmd::Child {
    std::mutex mutex;
    std::condition_variable ended;  // notified once reaped is set
    pid_t pid = -1;                 // the terminal runner, leader of its own process group
    bool reaped = false;            // its pid may belong to someone else now
    bool stopRequested = false;
    std::chrono::milliseconds grace{ExecuteCmd::kStopGrace};

    // Under mutex.
    void markReaped() {
        reaped = true;
        ended.notify_all();
    }
};

struct ExecuteCmd::CmdRecord {
    uint32_t id = 0;
    bool isFinished = false;
    std::string log;
    std::string output;  // once finished: what the process wrote, log then says it finished
    std::string executableName;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    uid_t owner = static_cast<uid_t>(-1);
    std::shared_ptr<Child> child;
};

// What reader threads share with the runner: they outlive it (they are never
// joined), so they reach it only through here.
struct ExecuteCmd::Gate {
    std::shared_mutex mutex;  // taken exclusively only while the runner goes away
    ExecuteCmd* runner = nullptr;

    std::mutex readersMutex;
    std::condition_variable readersDone;
    size_t readers = 0;

    template <typename F>
    void withRunner(F&& f) {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (runner) f(*runner);
    }
    void readerEnded() {
        std::lock_guard<std::mutex> lock(readersMutex);
        if (--readers == 0) readersDone.notify_all();
    }
};

namespace {

constexpr size_t kTrimSlack = ExecuteCmd::kMaxLogSize / 16;

// Drops the oldest output so that at most kMaxLogSize bytes stay, starting at
// a line's beginning when one is near.
void keepNewest(std::string& log) {
    if (log.size() <= ExecuteCmd::kMaxLogSize) return;
    const size_t cut = log.size() - ExecuteCmd::kMaxLogSize;
    const size_t newline = log.find('\n', cut - 1);
    if (newline != std::string::npos && newline - cut < 4096)
        log.erase(0, newline + 1);
    else
        log.erase(0, cut);
}

bool exitedWithZero(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends what is left of a command whose terminal runner (leader) has ended
// and is not reaped yet: while it is not, its id cannot pass on, so the
// members of its process group or session started since are the command's,
// and so is what they started. Tools may leave such processes: a front's
// tool loses its tie to the front (the parent-death signal) when the kernel
// clears it at the exec of a program with file capabilities. Only root's and
// the tool account's processes: the command runs as one of them.
void endLeftovers(pid_t leader, std::chrono::milliseconds grace) {
    const darwin::ProcessIdentity runner = darwin::identify(leader);
    if (runner.pid <= 0) return;
    const std::optional<darwin::ToolAccount> account = darwin::toolAccount();
    auto admit = [&](const darwin::ProcessEntry& e) { return e.user == 0 || (account && e.user == account->uid); };
    // Again after each end: a process may start others on its way out.
    for (int round = 0; round < 3; ++round) {
        const std::vector<darwin::ProcessEntry> table = darwin::processTable();
        std::map<pid_t, darwin::ProcessIdentity> chosen;
        for (const darwin::ProcessEntry& e : table) {
            if (e.identity.pid != leader && (e.group == leader || e.session == leader) &&
                e.identity.startTime >= runner.startTime && admit(e))
                chosen[e.identity.pid] = e.identity;
        }
        if (chosen.empty()) return;
        darwin::addDescendants(table, chosen, admit);
        std::vector<darwin::ProcessIdentity> left;
        for (const auto& [pid, identity] : chosen) left.push_back(identity);
        LOG->warn("Ending {} processes left by the command of process {}", left.size(), static_cast<int>(leader));
        const darwin::Ending ending = darwin::endProcesses(left, grace);
        for (const darwin::ProcessIdentity& p : ending.left)
            LOG->error("Process {} of the command of process {} did not end", static_cast<int>(p.pid),
                       static_cast<int>(leader));
    }
}

}  // namespace

ExecuteCmd& ExecuteCmd::instance() {
    static ExecuteCmd runner;
    return runner;
}

ExecuteCmd::ExecuteCmd(std::string terminalRunner)
    : terminalRunner_(std::move(terminalRunner)), gate_(std::make_shared<Gate>()) {
    gate_->runner = this;
}

ExecuteCmd::~ExecuteCmd() {
    std::unique_lock<std::shared_mutex> lock(gate_->mutex);
    gate_->runner = nullptr;
}

uint32_t ExecuteCmd::execute(protocol::VpnProtocolType protocol, const std::string& /*toolDir*/,
                             const std::string& executableName, const std::vector<std::string>& command,
                             const std::string& workingDir, const std::optional<darwin::Confinement>& confinement) {
    auto child = std::make_shared<Child>();
    child->grace = stopGrace_;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = ++lastId_;
        auto record = std::make_unique<CmdRecord>();
        record->id = id;
        // Known before the process runs: its end notice must find its user.
        record->owner = ownerSource_ ? ownerSource_() : static_cast<uid_t>(-1);
        record->executableName = executableName;
        record->protocol = protocol;
        record->child = child;
        table_.push_back(std::move(record));
    }

    std::vector<std::string> argv{terminalRunner_, "-q", "/dev/null"};
    argv.insert(argv.end(), command.begin(), command.end());
    {
        std::lock_guard<std::mutex> lock(gate_->readersMutex);
        ++gate_->readers;
    }
    try {
        std::thread(&ExecuteCmd::runCmd, gate_, id, child, std::move(argv), workingDir, confinement).detach();
    } catch (const std::system_error&) {
        gate_->readerEnded();
        {
            std::lock_guard<std::mutex> lock(child->mutex);
            child->markReaped();
        }
        cmdFinished(id, false, kFailedText);
    }
    return id;
}

void ExecuteCmd::runCmd(std::shared_ptr<Gate> gate, uint32_t id, std::shared_ptr<Child> child,
                        std::vector<std::string> command, std::string workingDir,
                        std::optional<darwin::Confinement> confinement) {
    struct ReaderScope {
        Gate& gate;
        ~ReaderScope() { gate.readerEnded(); }
    } scope{*gate};

    int pipeFds[2] = {-1, -1};
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(child->mutex);
        if (child->stopRequested) {
            // Stopped before it was started: there is nothing to run or report.
            child->markReaped();
            return;
        }
        if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
            child_process::SpawnOptions options;
            options.argv = std::move(command);
            options.stdoutFd = pipeFds[1];
            options.stderrFd = pipeFds[1];
            options.workingDir = std::move(workingDir);
            options.newProcessGroup = true;
            options.toolEnvironment = true;
            options.confinement = std::move(confinement);
            pid = child_process::spawn(options);
            ::close(pipeFds[1]);
        }
        child->pid = pid;
        if (pid < 0) child->markReaped();
    }
    if (pid > 0) gate->withRunner([&](ExecuteCmd& runner) { runner.processStarted(id, pid); });
    if (pid < 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        gate->withRunner([&](ExecuteCmd& runner) { runner.cmdFinished(id, false, kFailedText); });
        return;
    }

    OutputPieces pieces(pipeFds[0]);
    std::string piece;
    while (pieces.next(piece)) {
        gate->withRunner([&](ExecuteCmd& runner) { runner.cmdAppendLog(id, piece); });
    }
    ::close(pipeFds[0]);

    // Wait without reaping, then reap under the child's lock: a stop that
    // comes later must not signal a process group that reuses the id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // No process of the command outlives it.
    endLeftovers(pid, child->grace);
    int status = -1;
    {
        std::lock_guard<std::mutex> lock(child->mutex);
        status = child_process::waitFor(pid);
        child->markReaped();
    }
    gate->withRunner([&](ExecuteCmd& runner) { runner.processReaped(id); });
    gate->withRunner([&](ExecuteCmd& runner) { runner.cmdFinished(id, exitedWithZero(status), kFinishedText); });
}

std::list<std::unique_ptr<ExecuteCmd::CmdRecord>>::iterator ExecuteCmd::find(uint32_t id) {
    return std::find_if(table_.begin(), table_.end(), [id](const auto& record) { return record->id == id; });
}

void ExecuteCmd::stop(const CmdRecord& record) {
    stop(record, stopGrace_);
}

void ExecuteCmd::stop(const CmdRecord& record, std::chrono::milliseconds grace) {
    const std::shared_ptr<Child> child = record.child;
    std::lock_guard<std::mutex> lock(child->mutex);
    child->stopRequested = true;
    if (child->pid <= 0 || child->reaped) return;
    ::kill(-child->pid, SIGTERM);
    // A tool that ignores SIGTERM keeps its runner, and so the group's id,
    // alive: until it is reaped the group is still the command's.
    try {
        std::thread([child, grace] {
            std::unique_lock<std::mutex> held(child->mutex);
            if (!child->ended.wait_for(held, grace, [&] { return child->reaped; })) ::kill(-child->pid, SIGKILL);
        }).detach();
    } catch (const std::system_error&) {
        ::kill(-child->pid, SIGKILL);
    }
}

uint32_t ExecuteCmd::getStatus(uint32_t id, protocol::VpnProtocolType protocol, std::string& log) {
    std::string output;
    return getStatus(id, protocol, log, output);
}

uint32_t ExecuteCmd::getStatus(uint32_t id, protocol::VpnProtocolType protocol, std::string& log, std::string& output) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(table_.begin(), table_.end(),
                           [&](const auto& record) { return record->id == id && record->protocol == protocol; });
    if (it == table_.end()) return 0;
    log = (*it)->log;
    if (!(*it)->isFinished) return kStatusRunning;
    output = std::move((*it)->output);
    table_.erase(it);
    return 0;
}

bool ExecuteCmd::removeCmd(uint32_t id, std::string& log) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return false;
    stop(**it);
    log = (*it)->log;
    table_.erase(it);
    return true;
}

bool ExecuteCmd::removeCmd(uint32_t id, std::string& log, std::chrono::milliseconds waitForEnd, bool* ended) {
    return removeCmd(id, log, waitForEnd, ended, stopGrace_);
}

bool ExecuteCmd::removeCmd(uint32_t id, std::string& log, std::chrono::milliseconds waitForEnd, bool* ended,
                           std::chrono::milliseconds grace) {
    const std::optional<EndWait> wait = stopAndForget(id, log, grace);
    const bool reaped = !wait || (*wait)(waitForEnd);
    if (ended) *ended = reaped;
    return wait.has_value();
}

std::optional<ExecuteCmd::EndWait> ExecuteCmd::stopAndForget(uint32_t id, std::string& log,
                                                             std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return std::nullopt;
    stop(**it, grace);
    log = (*it)->log;
    EndWait wait;
    wait.child_ = (*it)->child;
    table_.erase(it);
    return wait;
}

bool ExecuteCmd::EndWait::operator()(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(child_->mutex);
    return child_->ended.wait_for(lock, limit, [&] { return child_->reaped; });
}

pid_t ExecuteCmd::processOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return 0;
    const std::shared_ptr<Child> child = (*it)->child;
    std::lock_guard<std::mutex> held(child->mutex);
    return child->reaped || child->pid <= 0 ? 0 : child->pid;
}

void ExecuteCmd::setOwnerSource(std::function<uid_t()> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    ownerSource_ = std::move(source);
}

std::optional<uid_t> ExecuteCmd::ownerOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return std::nullopt;
    return (*it)->owner;
}

void ExecuteCmd::clearCmd(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return;
    stop(**it);
    table_.erase(it);
}

void ExecuteCmd::clearAllCmds() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& record : table_) stop(*record);
    table_.clear();
}

std::vector<IExecuteCmd::CmdInfo> ExecuteCmd::getAllCmd() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CmdInfo> list;
    list.reserve(table_.size());
    for (const auto& record : table_) list.push_back({record->id, record->isFinished, record->protocol, record->owner});
    return list;
}

bool ExecuteCmd::isCmdExist(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(id) != table_.end();
}

void ExecuteCmd::cmdUpdateLog(uint32_t id, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return;
    (*it)->log = text;
    keepNewest((*it)->log);
}

bool ExecuteCmd::cmdAppendLog(uint32_t id, const std::string& piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = find(id);
    if (it == table_.end()) return false;
    std::string& log = (*it)->log;
    log += piece;
    // Trimmed in steps, so a chatty tool does not move its whole log per line.
    if (log.size() > kMaxLogSize + kTrimSlack) keepNewest(log);
    return true;
}

void ExecuteCmd::cmdFinished(uint32_t id, bool success, const std::string& text) {
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    uid_t owner = static_cast<uid_t>(-1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = find(id);
        if (it == table_.end()) return;
        (*it)->isFinished = true;
        (*it)->output = std::move((*it)->log);
        (*it)->log = text;
        protocol = (*it)->protocol;
        owner = (*it)->owner;
    }
    // Never under the table lock: a slot may take a lock whose holder is
    // waiting for this runner.
    if (protocol == protocol::VpnProtocolType::Undefined) return;
    processFinished(protocol, id, success, text);
    processFinishedFor(owner, protocol, id, success, text);
}

void ExecuteCmd::waitForReaders() {
    std::unique_lock<std::mutex> lock(gate_->readersMutex);
    gate_->readersDone.wait(lock, [this] { return gate_->readers == 0; });
}

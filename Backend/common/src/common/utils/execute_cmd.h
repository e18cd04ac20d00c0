#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/platform/darwin/tool_account.h"
#include "i_execute_cmd.h"

// Starts tool programs under a pseudo-terminal (through the system's
// `script -q /dev/null prog args...`), one reader thread per command, and
// keeps each command's output until it is asked for.
class ExecuteCmd : public IExecuteCmd {
public:
    static constexpr const char* kTerminalRunner = "/usr/bin/script";
    // A command keeps at most this much of its newest output.
    static constexpr size_t kMaxLogSize = 1u << 20;
    static constexpr const char* kFinishedText = "Execution finished.";
    static constexpr const char* kFailedText = "Failed to start command.";
    // A stopped command's processes that are still there after this get SIGKILL.
    static constexpr std::chrono::milliseconds kStopGrace{3000};

    struct CmdRecord;

    static ExecuteCmd& instance();

    // A runner of its own; terminalRunner is the program given the
    // "-q /dev/null" form.
    explicit ExecuteCmd(std::string terminalRunner = kTerminalRunner);
    ~ExecuteCmd() override;
    ExecuteCmd(const ExecuteCmd&) = delete;
    ExecuteCmd& operator=(const ExecuteCmd&) = delete;

    // command: the program's path followed by its arguments, run in the tool
    // environment (darwin::toolEnvironment()). With a confinement, the
    // terminal runner and the program run as the tool account, confined to
    // its folder.
    uint32_t execute(protocol::VpnProtocolType protocol, const std::string& toolDir, const std::string& executableName,
                     const std::vector<std::string>& command, const std::string& workingDir,
                     const std::optional<darwin::Confinement>& confinement = std::nullopt);

    // Who starts a command: asked on the thread that calls execute. Without
    // one, commands belong to nobody (uid -1).
    void setOwnerSource(std::function<uid_t()> source);
    // The user whose request started a tracked command; nothing when untracked.
    std::optional<uid_t> ownerOf(uint32_t id);

    void clearAllCmds() override;
    std::vector<CmdInfo> getAllCmd() override;
    void clearCmd(uint32_t id) override;
    uint32_t getStatus(uint32_t id, protocol::VpnProtocolType protocol, std::string& log) override;
    // The same; once the command has finished (and is forgotten), output
    // gets what its process wrote.
    uint32_t getStatus(uint32_t id, protocol::VpnProtocolType protocol, std::string& log, std::string& output);

    bool removeCmd(uint32_t id, std::string& log);
    // The same, then waits at most waitForEnd for the command's process to
    // end (a tool that cleans up on its way out has then done so); ended
    // tells whether it has, with what was left of its process group.
    bool removeCmd(uint32_t id, std::string& log, std::chrono::milliseconds waitForEnd, bool* ended = nullptr);
    // The same, with its own grace before SIGKILL (0: at once).
    bool removeCmd(uint32_t id, std::string& log, std::chrono::milliseconds waitForEnd, bool* ended,
                   std::chrono::milliseconds grace);
private:
    struct Child;

public:
    // Waits for the process of a command that was stopped and forgotten.
    class EndWait {
    public:
        // True once the process has ended and been reaped; waits at most limit.
        bool operator()(std::chrono::milliseconds limit) const;

    private:
        friend class ExecuteCmd;
        std::shared_ptr<Child> child_;
    };
    // Stops and forgets the command as removeCmd does, with its own grace
    // before SIGKILL (0: at once); the wait for its end is the caller's.
    // Nothing when the command is not tracked.
    std::optional<EndWait> stopAndForget(uint32_t id, std::string& log, std::chrono::milliseconds grace);
    // The command's process (the terminal runner) while it runs; 0 when none.
    pid_t processOf(uint32_t id);
    bool isCmdExist(uint32_t id);
    void cmdUpdateLog(uint32_t id, const std::string& text);
    void cmdFinished(uint32_t id, bool success, const std::string& text);

    // Blocks until every reader thread started so far has ended, that is,
    // until each command's process has ended and been reaped.
    void waitForReaders();

    void setStopGrace(std::chrono::milliseconds grace) { stopGrace_ = grace; }
    std::chrono::milliseconds stopGrace() const { return stopGrace_; }

    // A command's process (the terminal runner, leader of the command's
    // process group) has started, and it has been reaped: its id is free for
    // another process from then on. Emitted on the command's reader thread.
    boost::signals2::signal<void(uint32_t, pid_t)> processStarted;
    boost::signals2::signal<void(uint32_t)> processReaped;

private:
    struct Gate;

    // The thread body of one command.
    static void runCmd(std::shared_ptr<Gate> gate, uint32_t id, std::shared_ptr<Child> child,
                       std::vector<std::string> command, std::string workingDir,
                       std::optional<darwin::Confinement> confinement);

    // Appends one piece of output; false when the entry is gone.
    bool cmdAppendLog(uint32_t id, const std::string& piece);
    // Under the table lock: signals the entry's process group to end, and
    // kills it when it has not ended after the grace.
    void stop(const CmdRecord& record);
    void stop(const CmdRecord& record, std::chrono::milliseconds grace);
    std::list<std::unique_ptr<CmdRecord>>::iterator find(uint32_t id);

    std::string terminalRunner_;
    std::mutex mutex_;  // the table lock
    uint32_t lastId_ = 0;
    std::function<uid_t()> ownerSource_;
    std::list<std::unique_ptr<CmdRecord>> table_;

    std::shared_ptr<Gate> gate_;
    std::chrono::milliseconds stopGrace_ = kStopGrace;
};

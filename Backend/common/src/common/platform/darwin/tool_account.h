#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// The hidden account the tools that need no privilege run under, and the
// confined start of such a tool: its own user and group, no way back to more
// rights, reads and writes only in its own folder besides the system's
// read-only locations, and no reach into another start's processes (a
// sandbox profile on a Mac).
namespace darwin {

inline constexpr const char* kToolAccountName = "zorvikvpn";

struct ToolAccount {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account as the directory service has it; nothing when it is missing or
// is root's.
std::optional<ToolAccount> toolAccount();

struct Confinement {
    ToolAccount account;
    // The one folder the tool may create, change, remove and read files in;
    // besides it only its terminal and /dev/null may be written. Nothing in
    // it may be run.
    std::string writableFolder;
    // Folders (or files) besides the system's that the tool may read and run
    // programs from, but not list: the daemon's copies of the tools.
    std::vector<std::string> runnable;
};

// The whole environment of every tool the daemon starts, root's too: nothing
// of the daemon's own.
const std::vector<std::string>& toolEnvironment();

// True when this kernel can confine a tool as spawnConfined does; the reason
// in `why` otherwise.
bool kernelConfines(std::string& why);

// True when the kernel also keeps signals and abstract sockets within a start
// (Linux 6.12 on); older ones confine files, traces and /proc only.
bool kernelScopesStarts();

struct ConfinedStart {
    std::vector<std::string> argv;  // argv[0] is the program's path
    int stdinFd = -1;               // -1: /dev/null
    int stdoutFd = -1;
    int stderrFd = -1;
    std::string workingDir;
    bool newProcessGroup = false;
    Confinement confinement;
};

// Starts the program confined, in the tool environment, with default signal
// dispositions and no descriptors but 0, 1 and 2. Each start is a confinement
// of its own: its processes may not read, trace or signal those of another
// start, nor reach a socket another bound in the abstract namespace. Answers
// its pid, or -1 with the reason in `error` (nothing ran then: a step that
// fails before the program is reached ends the child).
pid_t spawnConfined(const ConfinedStart& start, std::string* error = nullptr);

}  // namespace darwin

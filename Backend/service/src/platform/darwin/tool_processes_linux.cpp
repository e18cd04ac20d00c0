#include "tool_processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/platform/darwin/process_table.h"

namespace darwin {

namespace {

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A file replaced since the process started it still counts.
bool runsFile(const ProcessEntry& entry, const std::string& canonicalPath) {
    return !entry.executable.empty() && entry.executable == canonicalPath;
}

}  // namespace

std::vector<pid_t> rootProcessesRunning(const std::string& path) {
    std::vector<pid_t> found;
    const std::string file = canonical(path);
    for (const ProcessEntry& entry : processTable())
        if (runsFile(entry, file) && entry.user == 0) found.push_back(entry.identity.pid);
    return found;
}

bool killProcessRunning(pid_t pid, const std::string& path, int waitMs) {
    const std::string file = canonical(path);
    // Held from before the check to the signal, so the id cannot pass to
    // another process in between.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // already gone
    const std::optional<ProcessEntry> entry = processEntry(pid);
    if (!entry || !runsFile(*entry, file)) {
        ::close(pidfd);
        return true;
    }
    bool gone = false;
    if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) gone = errno == ESRCH;
    // The executable's link goes before the process has closed its files, so a
    // tunnel device it held could still be busy then. The pidfd turns readable
    // only once the process has ended whole.
    if (!gone) {
        pollfd ended{pidfd, POLLIN, 0};
        int ready;
        do ready = ::poll(&ended, 1, waitMs);
        while (ready < 0 && errno == EINTR);
        gone = ready == 1;
    }
    ::close(pidfd);
    return gone;
}

}  // namespace darwin

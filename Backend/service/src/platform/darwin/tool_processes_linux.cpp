#include "tool_processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace darwin {

namespace {

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The file a process runs; a file replaced since it started still counts.
bool runsFile(pid_t pid, const std::string& canonicalPath) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string exe(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe == canonicalPath;
}

bool runsAsRoot(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "Uid:") {
            long uid = -1;
            status >> uid;
            return uid == 0;
        }
        status.ignore(4096, '\n');
    }
    return false;
}

}  // namespace

std::vector<pid_t> rootProcessesRunning(const std::string& path) {
    std::vector<pid_t> found;
    const std::string file = canonical(path);
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (runsFile(static_cast<pid_t>(pid), file) && runsAsRoot(static_cast<pid_t>(pid)))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

bool killProcessRunning(pid_t pid, const std::string& path, int waitMs) {
    const std::string file = canonical(path);
    // Held from before the check to the signal, so the id cannot pass to
    // another process in between.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;  // already gone
    if (!runsFile(pid, file)) {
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

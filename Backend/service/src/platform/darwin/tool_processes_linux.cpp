#include "tool_processes.h"

#include <signal.h>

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
    const std::optional<ProcessEntry> entry = processEntry(pid);
    if (!entry || !runsFile(*entry, canonical(path))) return true;
    // By identity, so the id cannot pass to another process between the check
    // and the signal; the wait ends once the process has ended whole (a
    // tunnel device it held is free then).
    signalIfSame(entry->identity, SIGKILL);
    return waitGone({entry->identity}, waitMs).empty();
}

}  // namespace darwin

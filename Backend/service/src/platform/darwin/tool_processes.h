#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Processes that run one of the package's tools (libproc on a Mac).
namespace darwin {

// Ids of root's processes whose executable is the file at `path`.
std::vector<pid_t> rootProcessesRunning(const std::string& path);

// Ends the process with SIGKILL if it still runs the file at `path` (an id
// reused by another program is left alone) and waits up to `waitMs` for it to
// be gone. True when no such process runs any more.
bool killProcessRunning(pid_t pid, const std::string& path, int waitMs = 3000);

}  // namespace darwin

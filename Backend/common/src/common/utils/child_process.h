#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/platform/darwin/tool_account.h"

// Starting system tools as child processes: always an explicit argument
// vector, never a shell line.
namespace child_process {

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    int stdinFd = -1;               // -1: /dev/null
    int stdoutFd = -1;              // -1: /dev/null
    int stderrFd = -1;              // -1: /dev/null
    std::string workingDir;         // empty: the caller's current directory
    bool newProcessGroup = false;   // the child leads a group of its own (pgid == pid)
    // The program gets darwin::toolEnvironment() instead of this process's
    // environment (always so when confined).
    bool toolEnvironment = false;
    // Set: the program runs as the tool account, confined (darwin/tool_account.h).
    std::optional<darwin::Confinement> confinement;
};

// Starts the program with default signal dispositions, an empty signal mask
// and no descriptors but 0, 1 and 2. Answers the child's pid, or -1 with the
// reason in `error`.
pid_t spawn(const SpawnOptions& options, std::string* error = nullptr);

// Waits for the child and reaps it; answers its wait status, or -1.
int waitFor(pid_t pid);

// Runs the program to its end with `input` on its standard input, collects
// its standard output and discards its standard error. False when it could
// not be started; `status` gets the wait status otherwise.
bool capture(const std::vector<std::string>& argv, const std::string& input, std::string& output,
             int* status = nullptr);

}  // namespace child_process

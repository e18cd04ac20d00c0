#pragma once

// The stand-in fronts run Debian's tool as a child: it must not outlive its
// front, which may be killed outright (on a Mac each tool is one process).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace front {

// Forks and runs command (its program first); the child's output goes to
// outputFd when one is given. The child's id, or -1.
inline pid_t spawnTiedChild(const char* name, const std::vector<std::string>& command, int outputFd = -1) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The front died before the tie was made.
    if (::getppid() != parent) ::_exit(1);
    if (outputFd >= 0) {
        ::dup2(outputFd, 1);
        ::dup2(outputFd, 2);
    }
    std::vector<char*> list;
    for (const std::string& word : command) list.push_back(const_cast<char*>(word.c_str()));
    list.push_back(nullptr);
    ::execv(list[0], list.data());
    std::fprintf(stderr, "%s: %s: %s\n", name, list[0], std::strerror(errno));
    ::_exit(127);
}

}  // namespace front

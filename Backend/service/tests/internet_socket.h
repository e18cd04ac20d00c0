#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

// A socket of the sandbox's "internet" namespace (where the test servers
// are), made on a thread that enters it; -1 when that fails.
inline int internetSocket(int type) {
    int fd = -1;
    std::thread([&fd, type] {
        const int ns = ::open("/run/netns/internet", O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (ns >= 0) ::close(ns);
    }).join();
    return fd;
}

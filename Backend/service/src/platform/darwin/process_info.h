#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace darwin {

// Process id of the peer of a connected local socket; -1 when unknown.
int localPeerPid(int socketFd);

struct PeerCredentials {
    int pid;
    uid_t uid;
    gid_t gid;
};
// Process, user and group of the peer of a connected local socket.
std::optional<PeerCredentials> localPeerCredentials(int socketFd);

// Makes the kernel tell, with every read, which process wrote the bytes. Set
// on a listening socket, its accepted connections have it from the start.
bool enableSenderCredentials(int socketFd);

// One non-blocking read of bytes that one process wrote. size: bytes read, 0
// at the end, -1 on error (error: errno). sender: the writer, as the kernel
// knows it; empty when it does not say.
struct SenderRead {
    ssize_t size = -1;
    int error = 0;
    std::optional<PeerCredentials> sender;
};
SenderRead readWithSender(int socketFd, char* data, size_t capacity);

// Path of a process's executable; empty when the process is gone or the path
// cannot be read.
std::string processExecutablePath(int pid);

// A handle bound to one process: a later process that takes over its id is
// not the same process.
class ProcessHandle {
public:
    explicit ProcessHandle(int pid);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // The process this handle was made for has not ended.
    bool isAlive() const;
    // A descriptor that turns readable once the process has ended, for an
    // event loop to watch instead of asking isAlive; -1 when there is none.
    // The handle keeps it.
    int endDescriptor() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace darwin

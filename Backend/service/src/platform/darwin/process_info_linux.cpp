#include "process_info.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <sys/syscall.h>

#include <cstring>
#include <string>

#include "common/platform/darwin/process_table.h"

namespace darwin {

int localPeerPid(int socketFd) {
    const std::optional<PeerCredentials> peer = localPeerCredentials(socketFd);
    return peer ? peer->pid : -1;
}

std::optional<PeerCredentials> localPeerCredentials(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (credentials.pid <= 0) return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool enableSenderCredentials(int socketFd) {
    const int on = 1;
    return ::setsockopt(socketFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// The kernel never joins bytes of different writers in one read of a stream
// socket, so one read has one sender.
SenderRead readWithSender(int socketFd, char* data, size_t capacity) {
    iovec piece{data, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    SenderRead read;
    do {
        read.size = ::recvmsg(socketFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (read.size < 0 && errno == EINTR);
    if (read.size < 0) {
        read.error = errno;
        return read;
    }
    if (message.msg_flags & MSG_CTRUNC) return read;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS || c->cmsg_len != CMSG_LEN(sizeof(ucred)))
            continue;
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        // 0: a writer the kernel did not record, or one outside our view.
        if (credentials.pid > 0) read.sender = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
    }
    return read;
}

std::string processExecutablePath(int pid) {
    const std::optional<ProcessEntry> entry = processEntry(pid);
    // Nothing for a file removed or replaced since the process started it.
    if (!entry || entry->executableReplaced) return {};
    return entry->executable;
}

ProcessHandle::ProcessHandle(int pid) {
    if (pid > 0) fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool ProcessHandle::isAlive() const {
    return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, 0, nullptr, 0) == 0;
}

}  // namespace darwin

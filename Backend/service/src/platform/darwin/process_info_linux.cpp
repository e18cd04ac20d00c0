#include "process_info.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace darwin {

int localPeerPid(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return credentials.pid > 0 ? credentials.pid : -1;
}

std::string processExecutablePath(int pid) {
    if (pid <= 0) return {};
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length < 1) return {};
    std::string path(buffer, static_cast<size_t>(length));
    // The file the process runs was removed or replaced.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return {};
    return path;
}

}  // namespace darwin

#pragma once

#include <string>

namespace darwin {

// Process id of the peer of a connected local socket; -1 when unknown.
int localPeerPid(int socketFd);

// Path of a process's executable; empty when the process is gone or the path
// cannot be read.
std::string processExecutablePath(int pid);

}  // namespace darwin

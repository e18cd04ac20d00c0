#pragma once

// The benchmarks' baseline: a server on the daemon's kind of socket that does
// nothing but answer.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/ipc/archive_text.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "unix_socket.h"

namespace test_socket {

// Accepts one connection and answers every request on it with the 26-byte
// answer of an unknown command, until the peer goes.
inline void echoServer(int listener) {
    ServiceCommunication::CmdAnswer unknown{};
    unknown.exitCode = vpn::ExitCode::ErrorCmdStatus;
    const std::string answer = *ServiceCommunication::answerFrame(ServiceCommunication::toArchiveText(unknown));
    const int fd = ::accept(listener, nullptr, nullptr);
    CmdHeader header{};
    std::string payload;
    while (readExactly(fd, reinterpret_cast<char*>(&header), sizeof header)) {
        payload.resize(static_cast<size_t>(header.payloadSize));
        if (!readExactly(fd, payload.data(), payload.size()) || !writeAll(fd, answer)) break;
    }
    ::close(fd);
}

}  // namespace test_socket

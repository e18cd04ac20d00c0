// Round trips of small requests over the daemon's socket, against a bare echo
// server on the same kind of socket in a process of its own, rounds
// interleaved so load on the machine touches all alike. Must run as the
// signed client (the build stages it as .../Bench.app/Contents/MacOS/Kestrava).
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ipc/archive_text.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "common/ipc/tunnel_records.h"
#include "../tests/client/echo_server.h"
#include "../tests/client/unix_socket.h"

using test_socket::readExactly;
using test_socket::writeAll;

namespace {

// Seconds for n round trips of frame on fd.
double seconds(int fd, const std::string& frame, int n) {
    int32_t length = 0;
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (!writeAll(fd, frame) || !readExactly(fd, reinterpret_cast<char*>(&length), sizeof length)) {
            std::fprintf(stderr, "a connection was lost\n");
            std::exit(3);
        }
        text.resize(static_cast<size_t>(length));
        readExactly(fd, text.data(), text.size());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string daemon = argc > 1 ? argv[1] : "/var/run/K7ZQ2WXB5D.Kestrava.helper";
    const int n = argc > 2 ? std::atoi(argv[2]) : 20000;
    const std::string echoPath = "/tmp/kestrava-echo-bench.sock";

    ::unlink(echoPath.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, echoPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        std::perror("echo server");
        return 2;
    }
    // The echo runs apart, as the daemon does: a thread of ours would share
    // this process's cache and scheduling and flatter the echo.
    const pid_t echo = ::fork();
    if (echo == 0) {
        test_socket::echoServer(listener);
        ::_exit(0);
    }
    ::close(listener);
    const int echoFd = test_socket::connectTo(echoPath);
    const int daemonFd = test_socket::connectTo(daemon);
    if (echo < 0 || echoFd < 0 || daemonFd < 0) {
        std::fprintf(stderr, "cannot reach the echo or %s\n", daemon.c_str());
        return 2;
    }

    const std::string unknown = *ServiceCommunication::requestFrame(0, getpid(), "");
    const std::string status =
        *ServiceCommunication::requestFrame(1, getpid(),
                                            ServiceCommunication::toArchiveText(ServiceCommunication::CmdGetStatus{}));
    struct Road {
        int fd;
        const std::string& frame;
        std::vector<double> times;
    };
    std::vector<Road> roads{{echoFd, unknown, {}}, {daemonFd, unknown, {}}, {daemonFd, status, {}}};
    // Rounds in turning order; the first warms up.
    for (size_t round = 0; round < 10; ++round) {
        for (size_t k = 0; k < roads.size(); ++k) {
            Road& road = roads[(k + round) % roads.size()];
            const double t = seconds(road.fd, road.frame, n);
            if (round > 0) road.times.push_back(t);
        }
    }
    ::close(echoFd);
    ::close(daemonFd);
    ::waitpid(echo, nullptr, 0);
    ::unlink(echoPath.c_str());

    const double echoUs = median(roads[0].times) / n * 1e6;
    const char* names[] = {"bare echo (own process) | any", "daemon | unknown id 0", "daemon | GET_CMD_STATUS"};
    std::printf("| server | request | µs per round trip | round trips/s | server/echo |\n|---|---|---:|---:|---:|\n");
    for (size_t k = 0; k < roads.size(); ++k) {
        const double us = median(roads[k].times) / n * 1e6;
        std::printf("| %s | %.1f | %.0f | %.2f |\n", names[k], us, 1e6 / us, us / echoUs);
    }
    return 0;
}

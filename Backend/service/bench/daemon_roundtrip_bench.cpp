// Round trips per second of small requests over the daemon's socket, against
// a bare echo server on the same kind of socket in the same run. Must run as
// the signed client (the build stages it as .../Bench.app/Contents/MacOS/Kestrava).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/archive_text.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "common/ipc/tunnel_records.h"
#include "../tests/client/echo_server.h"
#include "../tests/client/unix_socket.h"

using test_socket::echoServer;
using test_socket::readExactly;
using test_socket::writeAll;

namespace {

// Median round trips per second over five runs of n requests.
double roundTrips(const std::string& path, const std::string& frame, int n) {
    const int fd = test_socket::connectTo(path);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::vector<double> rates;
    int32_t length = 0;
    std::string text;
    for (int run = 0; run < 6; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            if (!writeAll(fd, frame) || !readExactly(fd, reinterpret_cast<char*>(&length), sizeof length)) {
                std::fprintf(stderr, "connection to %s lost\n", path.c_str());
                std::exit(3);
            }
            text.resize(static_cast<size_t>(length));
            readExactly(fd, text.data(), text.size());
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (run > 0) rates.push_back(n / took.count());  // the first run warms up
    }
    ::close(fd);
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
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

    const std::string unknown = *ServiceCommunication::requestFrame(0, getpid(), "");
    const std::string status = *ServiceCommunication::requestFrame(
        1, getpid(), ServiceCommunication::toArchiveText(ServiceCommunication::CmdGetStatus{}));

    std::thread echo(echoServer, listener);
    const double echoRate = roundTrips(echoPath, unknown, n);
    echo.join();
    const double unknownRate = roundTrips(daemon, unknown, n);
    const double statusRate = roundTrips(daemon, status, n);
    ::unlink(echoPath.c_str());

    std::printf("| server | request | round trips/s | echo/server |\n|---|---|---|---|\n");
    std::printf("| bare echo | any | %.0f | 1.00 |\n", echoRate);
    std::printf("| daemon | unknown id 0 | %.0f | %.2f |\n", unknownRate, echoRate / unknownRate);
    std::printf("| daemon | GET_CMD_STATUS | %.0f | %.2f |\n", statusRate, echoRate / statusRate);
    return 0;
}

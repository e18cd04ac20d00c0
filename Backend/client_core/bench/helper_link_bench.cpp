// Round trips of GET_CMD_STATUS through the client's helper link, beside the
// same request written and read on a bare socket (as the protocol test client
// does) and a bare echo server on the same kind of socket, in one run.
// Must run as the signed client, inside the sandbox, with the daemon
// listening: scripts/bench-link.sh.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/echo_server.h"
#include "client/unix_socket.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "common/ipc/tunnel_records.h"
#include "helper/helper_mac.h"

using test_socket::echoServer;
using test_socket::readExactly;
using test_socket::writeAll;

namespace {

// The daemon is started by the script, not installed: its check is ours.
class BenchLink : public Helper_mac {
public:
    bool checkHelper() override { return true; }
};

// One request and its answer on a bare socket, as the protocol test client does it.
bool rawRoundTrip(int fd, const std::string& frame, std::string& text) {
    int32_t length = 0;
    if (!writeAll(fd, frame) || !readExactly(fd, reinterpret_cast<char*>(&length), sizeof length)) return false;
    text.resize(static_cast<size_t>(length));
    return readExactly(fd, text.data(), text.size());
}

double seconds(const std::function<bool()>& once, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (!once()) {
            std::fprintf(stderr, "a round trip failed\n");
            std::exit(3);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string echoPath = "/tmp/kestrava-link-bench-echo.sock";

    BenchLink link;
    if (!link.startHelper()) return 2;
    for (int i = 0; i < 1000 && link.currentState() != vpn::HelperState::Connected; ++i) QThread::msleep(10);
    if (link.currentState() != vpn::HelperState::Connected) {
        std::fprintf(stderr, "the link did not come up\n");
        return 2;
    }

    ::unlink(echoPath.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, echoPath.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        std::perror("echo server");
        return 2;
    }
    std::thread echo(echoServer, listener);
    const int echoFd = test_socket::connectTo(echoPath);
    const int daemonFd = test_socket::connectTo(Helper_mac::kSocketPath);
    if (echoFd < 0 || daemonFd < 0) return 2;

    const std::string unknown = *ServiceCommunication::requestFrame(0, getpid(), "");
    const std::string status =
        *ServiceCommunication::requestFrame(1, getpid(),
                                            ServiceCommunication::toArchiveText(ServiceCommunication::CmdGetStatus{}));
    std::string text;
    ServiceCommunication::CmdAnswer answer;

    // Interleaved runs in turning order, so load on the machine touches all
    // three alike; the first round warms up.
    const std::vector<std::function<bool()>> clients = {
        [&] { return rawRoundTrip(echoFd, unknown, text); },
        [&] { return rawRoundTrip(daemonFd, status, text); },
        [&] { return link.getUnblockingCmdStatus(0, protocol::VpnProtocolType::Undefined, answer); },
        [&] {
            // What any client of the protocol does besides the socket: write
            // the record's archive text, frame it, load the answer.
            const std::string frame = *ServiceCommunication::requestFrame(1, getpid(),
                                                                          ServiceCommunication::toArchiveText(
                                                                              ServiceCommunication::CmdGetStatus{}));
            if (!rawRoundTrip(daemonFd, frame, text)) return false;
            answer = ServiceCommunication::loadRecord<ServiceCommunication::CmdAnswer>(text);
            return true;
        },
    };
    std::vector<std::vector<double>> times(clients.size());
    for (int run = 0; run < 10; ++run) {
        for (size_t k = 0; k < clients.size(); ++k) {
            const size_t which = (k + static_cast<size_t>(run)) % clients.size();
            const double t = seconds(clients[which], n);
            if (run > 0) times[which].push_back(t);
        }
    }
    const std::vector<double>& echoTimes = times[0];
    const std::vector<double>& rawTimes = times[1];
    const std::vector<double>& linkTimes = times[2];
    const std::vector<double>& recordTimes = times[3];
    ::close(echoFd);
    ::close(daemonFd);
    echo.join();
    ::unlink(echoPath.c_str());
    link.stopHelper();

    const double echoUs = median(echoTimes) / n * 1e6;
    const double rawUs = median(rawTimes) / n * 1e6;
    const double linkUs = median(linkTimes) / n * 1e6;
    const double recordUs = median(recordTimes) / n * 1e6;
    std::printf("| client | server | request | µs per round trip | round trips/s | / test client |\n");
    std::printf("|---|---|---|---:|---:|---:|\n");
    std::printf("| bare socket | bare echo | any | %.1f | %.0f | %.2f |\n", echoUs, 1e6 / echoUs, echoUs / rawUs);
    std::printf("| bare socket (test client) | daemon | GET_CMD_STATUS | %.1f | %.0f | 1.00 |\n", rawUs, 1e6 / rawUs);
    std::printf(
        "| bare socket, record written and answer loaded each time | daemon | GET_CMD_STATUS | %.1f | %.0f | %.2f |\n",
        recordUs, 1e6 / recordUs, recordUs / rawUs);
    std::printf("| Helper_mac | daemon | GET_CMD_STATUS | %.1f | %.0f | %.2f |\n", linkUs, 1e6 / linkUs,
                linkUs / rawUs);
    return 0;
}

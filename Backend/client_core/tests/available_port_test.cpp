#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "utils/available_port.h"

// In the sandbox's own network namespace: binding on all addresses touches
// nothing of the machine's.
namespace {

int boundTcpSocket(unsigned port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(AvailablePort, AnswersAPortThatWasFree) {
    const unsigned port = AvailablePort::getAvailablePort(9544);
    ASSERT_GT(port, 0u);
    ASSERT_LT(port, 65536u);
    // Its socket is closed before the answer: the caller can bind it.
    const int fd = boundTcpSocket(port);
    EXPECT_GE(fd, 0) << "port " << port;
    close(fd);
}

TEST(AvailablePort, ThePortIsBusyExactlyWhileAnotherSocketHoldsIt) {
    EXPECT_FALSE(AvailablePort::isPortBusy("ignored", 9544));
    const int fd = boundTcpSocket(9544);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(AvailablePort::isPortBusy("ignored", 9544));
    close(fd);
    EXPECT_FALSE(AvailablePort::isPortBusy("", 9544));
}

TEST(AvailablePort, FallsBackWhenNoSocketCanBeMade) {
    // With no descriptor left, the socket cannot be opened.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few = saved;
    few.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    const unsigned port = AvailablePort::getAvailablePort(9544);
    const bool busy = AvailablePort::isPortBusy("", 1);
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(port, 9544u);
    EXPECT_TRUE(busy);
}

}  // namespace

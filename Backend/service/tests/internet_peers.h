#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Peers in the sandbox's "internet" that answer every TCP connection and UDP
// datagram with the address they came from, and probes from the simulated
// Mac that report it: the source address tells which road a probe took
// (en0's address, the tunnel's), an empty answer that nothing came back.
namespace internet_peers {

inline constexpr int kPort = 9000;

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

inline bool socketAddress(const std::string& address, int port, SocketAddress& out, socklen_t& length) {
    std::memset(&out, 0, sizeof out);
    if (::inet_pton(AF_INET, address.c_str(), &out.v4.sin_addr) == 1) {
        out.v4.sin_family = AF_INET;
        out.v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof out.v4;
        return true;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &out.v6.sin6_addr) == 1) {
        out.v6.sin6_family = AF_INET6;
        out.v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof out.v6;
        return true;
    }
    return false;
}

inline std::string addressText(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
    return text;
}

class Peers {
public:
    Peers() {
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    }
    ~Peers() {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : fds_) ::close(fd);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    // A TCP and a UDP peer on address:port inside "internet"; the address
    // need not exist yet (a tunnel's far end). Call before start().
    bool listen(const std::string& address, int port = kPort) {
        bool ok = true;
        std::thread([&] {
            const int ns = ::open("/run/netns/internet", O_RDONLY | O_CLOEXEC);
            ok = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
            if (ns >= 0) ::close(ns);
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) ok = ok && open(address, port, type);
        }).join();
        return ok;
    }

    void start() {
        thread_ = std::thread([this] { serve(); });
    }

private:
    bool open(const std::string& address, int port, int type) {
        SocketAddress at;
        socklen_t length = 0;
        if (!socketAddress(address, port, at, length)) return false;
        const int fd = ::socket(at.any.sa_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, at.any.sa_family == AF_INET ? IPPROTO_IP : IPPROTO_IPV6,
                     at.any.sa_family == AF_INET ? IP_FREEBIND : IPV6_FREEBIND, &one, sizeof one);
        if (fd < 0 || ::bind(fd, &at.any, length) != 0 || (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        fds_.push_back(fd);
        streams_.push_back(type == SOCK_STREAM);
        return true;
    }

    void serve() {
        std::vector<pollfd> polled;
        for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
        polled.push_back({wake_[0], POLLIN, 0});
        while (::poll(polled.data(), polled.size(), -1) >= 0 && !polled.back().revents) {
            for (size_t i = 0; i + 1 < polled.size(); ++i) {
                if (!polled[i].revents) continue;
                sockaddr_storage from{};
                socklen_t length = sizeof from;
                if (streams_[i]) {
                    const int c = ::accept4(fds_[i], reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
                    if (c < 0) continue;
                    const std::string said = addressText(from) + "\n";
                    (void)!::send(c, said.data(), said.size(), MSG_NOSIGNAL);
                    ::close(c);
                } else {
                    char buffer[512];
                    if (::recvfrom(fds_[i], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
                        continue;
                    const std::string said = addressText(from) + "\n";
                    ::sendto(fds_[i], said.data(), said.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
                }
            }
        }
    }

    std::vector<int> fds_;
    std::vector<bool> streams_;
    int wake_[2];
    std::thread thread_;
};

// The source address a peer saw for a probe from here; empty when pf
// refused it or no answer came within waitMs.
inline std::string probe(bool tcp, const std::string& address, int port = kPort, int waitMs = 5000) {
    SocketAddress to;
    socklen_t length = 0;
    if (!socketAddress(address, port, to, length)) return "bad address";
    const int fd = ::socket(to.any.sa_family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return "no socket";
    std::string seen;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t errorLength = sizeof error;
    bool ready = ::connect(fd, &to.any, length) == 0 || errno == EINPROGRESS;
    if (ready && tcp) {
        ready = ::poll(&p, 1, waitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 &&
                error == 0;
    }
    if (ready && !tcp) ready = ::send(fd, "?", 1, 0) == 1;
    p.events = POLLIN;
    while (ready && ::poll(&p, 1, waitMs) == 1) {
        char buffer[128];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.back() == '\n') break;
    }
    ::close(fd);
    if (!seen.empty() && seen.back() == '\n') seen.pop_back();
    return seen;
}

}  // namespace internet_peers

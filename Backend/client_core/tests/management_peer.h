#pragma once

// A scripted stand-in for openvpn's management interface on a loopback
// port: asks for the management password, answers it, then sends what the
// test says and records every line the client writes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ManagementPeer {
public:
    // silent: accepts, then neither writes nor reads.
    explicit ManagementPeer(uint16_t port, bool silent = false) : silent_(silent) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listenFd_, 4) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~ManagementPeer() {
        stop_ = true;
        thread_.join();
        closeClient();
        ::close(listenFd_);
    }

    bool listening() const { return listening_; }
    bool accepted() const { return client_.load() >= 0; }
    void send(const std::string& text) {
        std::lock_guard<std::mutex> lock(writeMutex_);
        const int fd = client_.load();
        if (fd >= 0) (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void sendLine(const std::string& line) { send(line + "\n"); }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines after the management password.
    std::vector<std::string> commands() const {
        auto all = lines();
        if (!all.empty()) all.erase(all.begin());
        return all;
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
    void closeClient() {
        std::lock_guard<std::mutex> lock(writeMutex_);
        const int fd = client_.exchange(-2);
        if (fd >= 0) ::close(fd);
    }

private:
    void run() {
        int fd = -1;
        while (!stop_ && fd < 0) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        client_ = fd;
        if (silent_) return;
        send("ENTER PASSWORD:");
        std::string pending;
        bool answered = false;
        while (!stop_ && client_.load() >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
                pending.erase(0, end + 1);
                if (!answered) {
                    answered = true;
                    send("SUCCESS: password is correct\n");
                }
            }
        }
    }

    const bool silent_;
    int listenFd_ = -1;
    bool listening_ = false;
    std::atomic<int> client_{-1};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

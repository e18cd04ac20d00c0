#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A small DNS server of the test's own, on UDP port 53 of the sandbox's
// loopback, and the sandbox's /etc/resolv.conf pointing at it. It answers A
// queries from its table: addresses, "no such name", an empty answer, an
// answer after a delay, or no answer at all.
class TestDnsServer {
public:
    enum class Kind { Addresses, NoSuchName, NoData, Silent };
    struct Entry {
        Kind kind = Kind::Addresses;
        std::vector<std::string> addresses;
        int delayMs = 0;
    };

    TestDnsServer() {
        // Only ever called inside the sandbox, where /etc is a throw-away overlay.
        ::unlink("/etc/resolv.conf");
        std::ofstream("/etc/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:4\n";
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for a whole burst of queries (root may exceed the usual limit).
        const int room = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the test DNS server");
        thread_ = std::thread([this] { serve(); });
    }
    ~TestDnsServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    void set(const std::string& name, Entry entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        table_[name] = std::move(entry);
    }
    void answer(const std::string& name, std::vector<std::string> addresses, int delayMs = 0) {
        set(name, {Kind::Addresses, std::move(addresses), delayMs});
    }
    int queries(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_[name];
    }
    // Replies still waiting for their delay.
    size_t delayedReplies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return due_.size();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        Clock::time_point due;
        std::string bytes;
        sockaddr_in peer;
    };

    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 10);
            if (p.revents & POLLIN) receive();
            sendDue();
        }
    }

    void receive() {
        char buffer[512];
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n < 12) return;
        const std::string query(buffer, static_cast<size_t>(n));
        std::string name;
        size_t at = 12;
        while (at < query.size() && query[at] != 0) {
            const size_t label = static_cast<unsigned char>(query[at]);
            name += (name.empty() ? "" : ".") + query.substr(at + 1, label);
            at += label + 1;
        }
        const size_t questionEnd = at + 5;  // zero byte, type, class
        if (questionEnd > query.size()) return;

        std::lock_guard<std::mutex> lock(mutex_);
        ++queries_[name];
        const auto found = table_.find(name);
        const Entry entry = found == table_.end() ? Entry{Kind::NoSuchName, {}, 0} : found->second;
        if (entry.kind == Kind::Silent) return;
        std::string reply = query.substr(0, questionEnd);
        reply[2] = static_cast<char>(0x81);  // response, recursion desired
        reply[3] = static_cast<char>(0x80 | (entry.kind == Kind::NoSuchName ? 3 : 0));
        const std::vector<std::string> addresses = entry.kind == Kind::Addresses ? entry.addresses
                                                                                 : std::vector<std::string>{};
        reply[4] = 0, reply[5] = 1;                                    // one question
        reply[6] = 0, reply[7] = static_cast<char>(addresses.size());  // answers
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        for (const std::string& text : addresses) {
            in_addr a{};
            inet_pton(AF_INET, text.c_str(), &a);
            reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
            reply.append(reinterpret_cast<const char*>(&a), 4);
        }
        due_.push_back({Clock::now() + std::chrono::milliseconds(entry.delayMs), reply, peer});
    }

    void sendDue() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->due > Clock::now()) {
                ++it;
                continue;
            }
            ::sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->peer),
                     sizeof it->peer);
            it = due_.erase(it);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, Entry> table_;
    std::map<std::string, int> queries_;
    std::vector<Reply> due_;
    std::thread thread_;
};

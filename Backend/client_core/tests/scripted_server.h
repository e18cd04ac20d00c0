#pragma once

// A stand-in for the daemon at its socket path, for transport cases the real
// daemon never shows: each request is answered by a script, and the test can
// push raw bytes and close connections. Connections are numbered in accept
// order from 1; the link's notification connection is number 1.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/archive_text.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"

class ScriptedServer {
public:
    struct Request {
        int connection;
        CmdHeader header;
        std::string payload;
    };
    // Bytes to write back, or nothing to leave the request unanswered.
    using Script = std::function<std::optional<std::string>(const Request&)>;

    explicit ScriptedServer(std::string path, Script script = echoExecuted)
        : path_(std::move(path)), script_(std::move(script)) {
        ::unlink(path_.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        ::chmod(path_.c_str(), 0777);
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        for (const auto& [n, c] : connections_) ::close(c.fd);
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    // An answer record's frame.
    static std::string answer(const ServiceCommunication::CmdAnswer& record) {
        return *ServiceCommunication::answerFrame(ServiceCommunication::toArchiveText(record));
    }
    // Answers every request with executed 1 and the request's id as cmdId.
    static std::optional<std::string> echoExecuted(const Request& request) {
        ServiceCommunication::CmdAnswer a;
        a.executed = 1;
        a.succeeded = true;
        a.cmdId = request.header.cmdId;
        a.output = request.payload;
        return answer(a);
    }
    static std::string rawLength(int32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

    void setScript(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }
    // A busy daemon: it looks at what has happened only every ms milliseconds,
    // new connections first.
    void setBatchDelayMs(int ms) { batchDelayMs_ = ms; }
    void push(int connection, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = connections_.find(connection);
        if (it != connections_.end()) ::send(it->second.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void close(int connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        ::close(it->second.fd);
        connections_.erase(it);
        events_.push_back("closed " + std::to_string(connection));
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int accepted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return counter_;
    }
    bool isOpen(int connection) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_.count(connection) != 0;
    }

private:
    struct Connection {
        int fd;
        std::string buffer;
    };

    void loop() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            std::vector<int> numbers{0};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto& [n, c] : connections_) {
                    fds.push_back({c.fd, POLLIN, 0});
                    numbers.push_back(n);
                }
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (batchDelayMs_ > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(batchDelayMs_.load()));
                if (::poll(fds.data(), fds.size(), 0) <= 0) continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    connections_[++counter_] = Connection{fd, {}};
                    events_.push_back("accept " + std::to_string(counter_));
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const auto it = connections_.find(numbers[i]);
                if (it == connections_.end()) continue;
                char chunk[65536];
                const ssize_t n = ::recv(it->second.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n <= 0) {
                    // Like the daemon: the peer's end closes the connection.
                    ::close(it->second.fd);
                    events_.push_back("eof " + std::to_string(numbers[i]));
                    connections_.erase(it);
                    continue;
                }
                it->second.buffer.append(chunk, static_cast<size_t>(n));
                serve(numbers[i], it->second);
            }
        }
    }

    void serve(int number, Connection& connection) {
        for (;;) {
            ServiceCommunication::RequestFrame frame;
            if (ServiceCommunication::peekRequest(connection.buffer, frame) !=
                ServiceCommunication::FrameStatus::Complete)
                return;
            Request request{number, frame.header, std::string(frame.payload)};
            connection.buffer.erase(0, frame.frameSize);
            requests_.push_back(request);
            events_.push_back("request " + std::to_string(number) + " " + std::to_string(request.header.cmdId));
            if (const std::optional<std::string> reply = script_(request))
                ::send(connection.fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        }
    }

    const std::string path_;
    Script script_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> batchDelayMs_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, Connection> connections_;
    int counter_ = 0;
    std::vector<std::string> events_;
    std::vector<Request> requests_;
};

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace darwin {

class RunLoop;

// Where the stand-in system's events enter a process: a local stream socket
// that only root (and the process's own user) may use. A request is one line
// of words; the answer is one line. Requests are handled on the run loop.
//
// The socket is made in a folder that must belong to the process's user and
// be writable by nobody else (made with mode 0700 when missing); the socket
// itself gets mode 0600, and every peer's credentials are checked as well.
class EventChannel {
public:
    using Reply = std::function<void(const std::string& answer)>;
    using Handler = std::function<void(const std::string& request, Reply reply)>;

    // The folder of the product's channels; each program's socket is named after the program.
    static constexpr const char* kFolder = "/var/run/K7ZQ2WXB5D.Kestrava.events";
    static std::string defaultPath(const std::string& programName);

    EventChannel(RunLoop& loop, Handler handler);
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Any thread. Replaces a stale socket file; never removes anything else,
    // nor a socket that another process still serves.
    bool open(const std::string& path, std::string* error = nullptr);
    void close();
    bool isOpen() const;
    std::string path() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Sends one request and answers the reply line; nullopt when the channel
// cannot be reached (error says why).
std::optional<std::string> postToEventChannel(const std::string& path, const std::string& request,
                                              std::string* error = nullptr);

}  // namespace darwin

#include "event_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>

#include "logger/logger.h"
#include "run_loop.h"

namespace darwin {

namespace {

constexpr std::size_t kMaxRequest = 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr int kReplyWaitSeconds = 30;

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool isServed(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A full backlog (EAGAIN) is a listener too; a stale file refuses.
    const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EAGAIN;
    ::close(fd);
    return served;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder must be ours and writable by nobody else, so that nobody can
// swap the socket for one of their own.
bool checkFolder(const std::string& folder, std::string* error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, errnoText("cannot create " + folder));
        return false;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        setError(error, errnoText("cannot inspect " + folder));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        setError(error, folder + " is not a folder that only this user can write");
        return false;
    }
    return true;
}

}  // namespace

struct EventChannel::Impl : std::enable_shared_from_this<EventChannel::Impl> {
    struct Connection {
        int fd;
        RunLoop::SourceId source;
        std::string buffer;
        bool handled;
    };

    Impl(RunLoop& l, Handler h) : loop(l), handler(std::move(h)) {}

    RunLoop& loop;
    Handler handler;
    std::recursive_mutex mutex;
    int listenFd = -1;
    RunLoop::SourceId listenSource = 0;
    std::string path;
    std::uint64_t nextConnection = 1;
    std::map<std::uint64_t, Connection> connections;

    void drop(std::uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        loop.removeSource(it->second.source);
        ::close(it->second.fd);
        connections.erase(it);
    }

    void accept() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        if (!known || (peer.uid != 0 && peer.uid != geteuid()) || connections.size() >= kMaxConnections) {
            LOG->warn("Refused an event poster (uid {})", known ? static_cast<long>(peer.uid) : -1L);
            ::close(fd);
            return;
        }
        const std::uint64_t id = nextConnection++;
        std::weak_ptr<Impl> weak = shared_from_this();
        const RunLoop::SourceId source = loop.addSource(fd, [weak, id] {
            if (auto self = weak.lock()) self->readable(id);
        });
        if (source == 0) {
            ::close(fd);
            return;
        }
        connections[id] = Connection{fd, source, {}, false};
    }

    void readable(std::uint64_t id) {
        std::string request;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            auto it = connections.find(id);
            if (it == connections.end()) return;
            Connection& c = it->second;
            char chunk[256];
            const ssize_t n = read(c.fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (c.handled) {
                // The request is in hand; anything more is ignored until the answer goes out.
                if (n <= 0) loop.removeSource(c.source);
                return;
            }
            if (n > 0) c.buffer.append(chunk, static_cast<std::size_t>(n));
            // The request ends at the first line feed, or where the poster stops writing.
            const auto end = std::min(c.buffer.find('\n'), c.buffer.size());
            const bool complete = end < c.buffer.size() || n == 0;
            if (end > kMaxRequest || n < 0 || (complete && end == 0)) {
                drop(id);
                return;
            }
            if (!complete) return;
            request = c.buffer.substr(0, end);
            c.handled = true;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        handler(request, [weak, id](const std::string& answer) {
            if (auto self = weak.lock()) self->reply(id, answer);
        });
    }

    void reply(std::uint64_t id, const std::string& answer) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto it = connections.find(id);
        if (it == connections.end()) return;
        const std::string line = answer + "\n";
        // Short lines fit the socket buffer; a peer that does not read loses its answer.
        [[maybe_unused]] const ssize_t n = send(it->second.fd, line.data(), line.size(), MSG_NOSIGNAL);
        drop(id);
    }

    void closeAll() {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        while (!connections.empty()) drop(connections.begin()->first);
        if (listenFd >= 0) {
            loop.removeSource(listenSource);
            ::close(listenFd);
            unlink(path.c_str());
        }
        listenFd = -1;
        listenSource = 0;
        path.clear();
    }
};

std::string EventChannel::defaultPath(const std::string& programName) {
    return std::string(kFolder) + "/" + programName;
}

EventChannel::EventChannel(RunLoop& loop, Handler handler) : impl_(std::make_shared<Impl>(loop, std::move(handler))) {}

EventChannel::~EventChannel() {
    close();
}

bool EventChannel::open(const std::string& path, std::string* error) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    if (impl_->listenFd >= 0) {
        setError(error, "already open at " + impl_->path);
        return false;
    }
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        setError(error, "unusable socket path: " + path);
        return false;
    }
    if (!checkFolder(parentFolder(path), error)) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            setError(error, path + " exists and is not a socket");
            return false;
        }
        // Another process of the program (e.g. a second start of the client)
        // must not take over a channel that is still served.
        if (isServed(address)) {
            setError(error, path + " is served by another process");
            return false;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errnoText("socket"));
        return false;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 8) != 0) {
        setError(error, errnoText("cannot listen on " + path));
        ::close(fd);
        unlink(path.c_str());
        return false;
    }
    std::weak_ptr<Impl> weak = impl_;
    const RunLoop::SourceId source = impl_->loop.addSource(fd, [weak] {
        if (auto self = weak.lock()) self->accept();
    });
    if (source == 0) {
        setError(error, "cannot watch the socket");
        ::close(fd);
        unlink(path.c_str());
        return false;
    }
    impl_->listenFd = fd;
    impl_->listenSource = source;
    impl_->path = path;
    LOG->debug("Event channel open at {}", path);
    return true;
}

void EventChannel::close() {
    impl_->closeAll();
}

bool EventChannel::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->listenFd >= 0;
}

std::string EventChannel::path() const {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    return impl_->path;
}

std::optional<std::string> postToEventChannel(const std::string& path, const std::string& request, std::string* error) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        setError(error, "unusable socket path: " + path);
        return std::nullopt;
    }
    if (request.find('\n') != std::string::npos || request.size() >= kMaxRequest) {
        setError(error, "a request is one line of at most " + std::to_string(kMaxRequest - 1) + " bytes");
        return std::nullopt;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errnoText("socket"));
        return std::nullopt;
    }
    // A process whose run loop hangs must not hang the poster for ever.
    timeval wait{kReplyWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setError(error, errnoText("cannot reach " + path));
        ::close(fd);
        return std::nullopt;
    }
    const std::string line = request + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        setError(error, errnoText("cannot send"));
        ::close(fd);
        return std::nullopt;
    }
    shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0 || answer.empty()) {
        setError(error, n < 0 ? errnoText("no answer") : "the process closed the channel without an answer");
        return std::nullopt;
    }
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

}  // namespace darwin

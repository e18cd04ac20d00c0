#include "service_mac.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <QDir>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include "commands/process_command.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/utils_mac.h"
#include "helper_security.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/framing.h"
#include "firewall/firewall_controller_service.h"
#include "logger/logger.h"
#include "platform/darwin/free_memory.h"
#include "platform/darwin/process_info.h"

struct Service_mac::Connection {
    Connection(uint64_t number, socket_ptr s, uid_t user) : id(number), socket(std::move(s)), uid(user) {}
    const uint64_t id;
    socket_ptr socket;
    // The user of the checked process that connected; every sender must be it.
    const uid_t uid;
    // Bytes of the frame under way (none while idle), all from pendingSender.
    std::string pending;
    darwin::PeerCredentials pendingSender{};
    // Bytes of a refused, too large frame still to drop as they come.
    uint64_t skip = 0;
    bool closed = false;
    // Answers (service thread, request lanes) and notices (tool threads)
    // never interleave.
    std::mutex writeMutex;
    // The part of an answer the socket did not take at once (under
    // writeMutex): whoever writes next sends it first.
    std::string unsent;

    // Under writeMutex: what an earlier answer left, then frame (may be empty).
    bool write(const std::string& frame);
};

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kWritePiece = 65536;
constexpr size_t kReadPiece = 65536;
// Reads of one connection before the others get their turn.
constexpr int kReadsPerTurn = 16;
// Requests answered at once per turn: a read can bring thousands, and other
// users' connections wait for the turn to end.
constexpr int kFramesPerTurn = 16;
// A buffer left larger than this by a long frame goes when the frame is done.
constexpr size_t kIdleBufferKeep = 4096;
// A peer that reads none of its answers for this long is dropped: its
// writer (the service thread, a request lane, a tool's notice) must go on.
constexpr int kWriteWaitMs = 10000;

// Blocking write of all bytes on a socket that asio keeps non-blocking; never
// raises SIGPIPE.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, std::min(size, kWritePiece), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kWriteWaitMs);
            if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// What the socket takes now, without waiting; -1 when the peer is gone.
ssize_t writeSome(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, std::min(size - done, kWritePiece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return -1;
        }
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

bool Service_mac::Connection::write(const std::string& frame) {
    if (!socket->is_open()) return false;
    const int fd = socket->native_handle();
    if (!unsent.empty()) {
        if (!writeAll(fd, unsent.data(), unsent.size())) return false;
        std::string().swap(unsent);
    }
    return writeAll(fd, frame.data(), frame.size());
}

Service_mac::Service_mac()
    : endpoint_(kSocketPath), acceptBackoff_(ioContext_), notifier_(true), dispatcher_(&ProcessCommand::instance()) {
    notifier_.init();
    notifier_.handlerSigterm.connect(
        [this](int code, const std::string& message, ISystemEventNotifier::OSPlatform platform) {
            onHandlerSigterm(code, message, platform);
        });
    connectSystemEvents();
    HelperSecurity::instance().watchEndsOn(&ioContext_);
}

Service_mac::~Service_mac() {
    HelperSecurity::instance().watchEndsOn(nullptr);
    stop();
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    ::unlink(kSocketPath);
}

bool Service_mac::init() {
    QDir().mkpath("/var/run");
    QDir().mkpath("/etc/zorvikvpn");
    MacUtils::createZorvikVPNUserAndGroup();
    // The boot ruleset must hold from the daemon's start, not from the
    // client's first firewall command: creating the service applies it.
    FirewallControllerService::instance();
    ioContext_.restart();
    ::unlink(kSocketPath);

    try {
        acceptor_ = std::make_unique<stream::acceptor>(ioContext_);
        acceptor_->open(endpoint_.protocol());
        acceptor_->set_option(stream::acceptor::reuse_address(true));
        // Before any connection exists: bytes written even before the accept
        // carry their writer's credentials.
        if (!darwin::enableSenderCredentials(acceptor_->native_handle()))
            throw boost::system::system_error(errno, boost::system::system_category(), "SO_PASSCRED");
        acceptor_->bind(endpoint_);
        acceptor_->listen(128);
    } catch (const boost::system::system_error& e) {
        LOG->critical("Cannot listen on {}: {}", kSocketPath, e.what());
        return false;
    }

    readBuffer_ = std::make_unique<char[]>(kReadPiece);
    lanes_ = std::make_unique<RequestLanes>();
    darwin::returnLargeBuffersAtOnce();
    ExecuteCmd::instance().processFinishedFor.connect(
        [this](uid_t owner, protocol::VpnProtocolType protocol, uint32_t cmdId, bool success, const std::string& log) {
            onCrashExecute(owner, protocol, cmdId, success, log);
        });
    clientDisconnected.connect([this](uid_t user) { dispatcher_->onClientAppDisconnected(user); });
    // The client runs as the logged-in user; the client check guards the daemon.
    ::chmod(kSocketPath, 0777);
    startAccept();
    return true;
}

std::size_t Service_mac::run() {
    LOG->debug("Start service");
    return ioContext_.run();
}

void Service_mac::stop() {
    ioContext_.stop();
}

bool Service_mac::stopped() {
    LOG->debug("Service stopped");
    const bool value = ioContext_.stopped();
    LOG->debug("Service status: {}", value);
    return value;
}

void Service_mac::restart() {
    LOG->debug("Service restart");
    ioContext_.restart();
}

void Service_mac::startAccept() {
    LOG->debug("Start accepting new client app...");
    auto socket = std::make_shared<stream::socket>(ioContext_);
    acceptor_->async_accept(*socket,
                            [this, socket](const boost::system::error_code& error) { acceptHandler(error, socket); });
}

void Service_mac::acceptHandler(const boost::system::error_code& error, socket_ptr socket) {
    LOG->debug("Start accepting client app...");
    if (error == boost::asio::error::operation_aborted) return;
    if (error) {
        // Out of descriptors and the like: do not spin, try again shortly.
        acceptBackoff_.expires_after(std::chrono::milliseconds(100));
        acceptBackoff_.async_wait([this](const boost::system::error_code& e) {
            if (!e) startAccept();
        });
        return;
    }
    startAccept();
    boost::system::error_code ignored;
    const std::optional<darwin::PeerCredentials> peer = darwin::localPeerCredentials(socket->native_handle());
    if (!peer) {
        LOG->warn("Refusing a connection without its peer");
        socket->close(ignored);
        return;
    }
    {
        // Counted by the user the system reports, before the costly check: a
        // user at the bound costs the loop next to nothing per further try.
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t ofUser = 0;
        for (const auto& open : sockets_)
            if (open.second->uid == peer->uid) ++ofUser;
        if (ofUser >= kMaxConnectionsPerUser || sockets_.size() >= kMaxConnections) {
            LOG->warn("Closing a connection of user {} beyond {} of the user's or {} in all", peer->uid,
                      kMaxConnectionsPerUser, kMaxConnections);
            socket->close(ignored);
            return;
        }
    }
    // Checked before anything is read: a refused peer holds nothing and can
    // never become the current client.
    HelperSecurity::instance().reset();
    if (!HelperSecurity::instance().verifyProcessId(peer->pid)) {
        LOG->warn("Refusing the connection of process {}", peer->pid);
        socket->close(ignored);
        return;
    }
    darwin::enableSenderCredentials(socket->native_handle());  // inherited from the listener; set all the same
    LOG->debug("client app connected");
    connection_ptr connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = std::make_shared<Connection>(++counter_, std::move(socket), peer->uid);
        notified_.emplace(peer->uid, connection);  // kept when the user has one
        sockets_[connection->id] = connection;
    }
    startRead(connection);
}

void Service_mac::startRead(const connection_ptr& connection) {
    // A buffer is lent only once bytes are there: an idle connection holds none.
    connection->socket->async_wait(stream::socket::wait_read,
                                   [this, connection](const boost::system::error_code& error) {
                                       if (error) {
                                           LOG->debug("2) client app disconnected");
                                           disconnectedCmdHandle(connection);
                                           return;
                                       }
                                       receiveCmdHandle(connection);
                                   });
}

namespace {
// Every byte must come from a live, checked client of the connection's user,
// and a frame from one process: whoever holds the socket is not trusted for it.
bool senderAccepted(uid_t connectionUid, const std::string& pending, const darwin::PeerCredentials& pendingSender,
                    const std::optional<darwin::PeerCredentials>& sender) {
    if (!sender) {
        LOG->warn("Refusing bytes without their sender");
        return false;
    }
    if (sender->uid != connectionUid) {
        LOG->warn("Refusing bytes of user {} on a connection of user {}", sender->uid, connectionUid);
        return false;
    }
    if (!pending.empty() && (sender->pid != pendingSender.pid || sender->gid != pendingSender.gid)) {
        LOG->warn("Refusing a frame written by processes {} and {}", pendingSender.pid, sender->pid);
        return false;
    }
    if (!HelperSecurity::instance().verifyProcessId(sender->pid)) {
        LOG->warn("Refusing requests of process {}", sender->pid);
        return false;
    }
    return true;
}
}  // namespace

void Service_mac::receiveCmdHandle(const connection_ptr& connection) {
    LOG->debug("Start receiving cmd command...");
    Connection& c = *connection;
    if (c.closed) return;
    int frames = kFramesPerTurn;
    for (int reads = 0; reads < kReadsPerTurn; ++reads) {
        const darwin::SenderRead read = darwin::readWithSender(c.socket->native_handle(), readBuffer_.get(),
                                                               kReadPiece);
        if (read.size < 0 && (read.error == EAGAIN || read.error == EWOULDBLOCK)) {
            startRead(connection);
            return;
        }
        if (read.size <= 0) {
            LOG->debug("2) client app disconnected");
            disconnectedCmdHandle(connection);
            return;
        }
        if (!senderAccepted(c.uid, c.pending, c.pendingSender, read.sender)) {
            disconnectedCmdHandle(connection);
            return;
        }
        c.pendingSender = *read.sender;
        switch (takeBytes(connection, readBuffer_.get(), static_cast<size_t>(read.size), frames)) {
            case Taken::Close:
                disconnectedCmdHandle(connection);
                return;
            case Taken::Waiting:
                return;  // read again once its request is answered
            case Taken::Yield:
                boost::asio::post(ioContext_, [this, connection] { resume(connection, true); });
                return;
            case Taken::ReadOn:
                break;
        }
        if (frames <= 0) break;
    }
    // Others' turn. Bytes may be waiting that no new readiness would report.
    boost::asio::post(ioContext_, [this, connection] { receiveCmdHandle(connection); });
}

// Serves the whole frames among the pending bytes and these, as many as the
// turn's frames allow; keeps the rest.
Service_mac::Taken Service_mac::takeBytes(const connection_ptr& connection, const char* data, std::size_t size,
                                          int& frames) {
    Connection& c = *connection;
    if (c.skip > 0) {
        const std::size_t dropped = static_cast<std::size_t>(std::min<uint64_t>(c.skip, size));
        c.skip -= dropped;
        data += dropped;
        size -= dropped;
    }
    std::string& pending = c.pending;
    if (!pending.empty()) {
        pending.append(data, size);  // grows with what arrived, never with what a header claims
        data = pending.data();
        size = pending.size();
    }
    std::size_t offset = 0;
    Taken taken = Taken::ReadOn;
    while (taken == Taken::ReadOn) {
        if (frames <= 0) {
            if (c.skip == 0 && size - offset >= kHeaderSize) taken = Taken::Yield;
            break;
        }
        ServiceCommunication::CmdAnswer answer{};
        std::size_t used = 0;
        const ReadResult result = readAndHandleCommand(connection, data + offset, size - offset, used, answer);
        offset += used;
        if (result == ReadResult::Close) return Taken::Close;
        if (result == ReadResult::Incomplete) break;
        --frames;
        if (result == ReadResult::Deferred) {
            taken = Taken::Waiting;
            continue;
        }
        switch (answerAtOnce(connection, answer)) {
            case Written::Done:
                break;
            case Written::Later:
                taken = Taken::Waiting;  // read again once the rest is written
                break;
            case Written::Failed:
                LOG->debug("1) client app disconnected");
                return Taken::Close;
        }
    }
    if (data == pending.data()) {
        pending.erase(0, offset);
    } else {
        pending.assign(data + offset, size - offset);
    }
    if (pending.empty() && pending.capacity() > kIdleBufferKeep) std::string().swap(pending);
    return taken;
}

Service_mac::ReadResult Service_mac::readAndHandleCommand(const connection_ptr& connection, const char* data,
                                                          std::size_t size, std::size_t& used,
                                                          ServiceCommunication::CmdAnswer& answer) {
    LOG->debug("Start reading and handling cmd command...");
    Connection& c = *connection;
    if (c.skip > 0 || size < kHeaderSize) return ReadResult::Incomplete;
    CmdHeader header{};
    std::memcpy(&header.cmdId, data, 4);
    std::memcpy(&header.clientPid, data + 4, 4);
    std::memcpy(&header.payloadSize, data + 8, 4);
    if (header.payloadSize < 0) {
        LOG->warn("Refusing a frame with payload size {}", header.payloadSize);
        return ReadResult::Close;
    }
    if (header.payloadSize > kMaxPayloadSize) {
        // Refused from its header: what arrived is dropped, the rest as it comes.
        LOG->warn("Refusing a request of {} bytes", header.payloadSize);
        const std::size_t arrived = std::min(size - kHeaderSize, static_cast<std::size_t>(header.payloadSize));
        c.skip = static_cast<uint64_t>(header.payloadSize) - arrived;
        used = kHeaderSize + arrived;
        answer.exitCode = vpn::ExitCode::Failed;
        answer.error = "Request too large: more than " + std::to_string(kMaxPayloadSize) + " bytes";
        return ReadResult::Answered;
    }
    const size_t frameSize = kHeaderSize + static_cast<size_t>(header.payloadSize);
    if (size < frameSize) return ReadResult::Incomplete;
    used = frameSize;

    // The sender is the process that wrote the frame, checked as it arrived;
    // never what the header says.
    const darwin::PeerCredentials& sender = c.pendingSender;
    const auto cmdId = static_cast<uint32_t>(header.cmdId);
    if (!ProcessCommand::answeredAtOnce(cmdId)) {
        serveOnLane(connection, cmdId, std::string(data + kHeaderSize, static_cast<size_t>(header.payloadSize)));
        return ReadResult::Deferred;
    }
    answer = ProcessCommand::processCommand(cmdId,
                                            std::string(data + kHeaderSize, static_cast<size_t>(header.payloadSize)),
                                            RequestSender{sender.pid, sender.uid, sender.gid});
    return ReadResult::Answered;
}

// The request runs on its user's lane; the connection is read again once
// it is answered, so its requests keep their order.
void Service_mac::serveOnLane(const connection_ptr& connection, uint32_t cmdId, std::string payload) {
    const darwin::PeerCredentials sender = connection->pendingSender;
    auto text = std::make_shared<std::string>(std::move(payload));
    lanes_->run(connection->uid, [this, connection, cmdId, sender, text] {
        ServiceCommunication::CmdAnswer answer =
            ProcessCommand::processCommand(cmdId, *text, RequestSender{sender.pid, sender.uid, sender.gid});
        std::string().swap(*text);
        const bool answered = sendAnswerCmd(*connection, answer);
        answer = {};
        // What a large request used goes back to the system now.
        darwin::returnFreeMemory();
        boost::asio::post(ioContext_, [this, connection, answered] { resume(connection, answered); });
    });
}

void Service_mac::resume(const connection_ptr& connection, bool answered) {
    if (connection->closed) return;
    if (!answered) {
        LOG->debug("1) client app disconnected");
        disconnectedCmdHandle(connection);
        return;
    }
    // Frames that came behind the request are served before reading on.
    static const char kNone = 0;
    int frames = kFramesPerTurn;
    switch (takeBytes(connection, &kNone, 0, frames)) {
        case Taken::Close:
            disconnectedCmdHandle(connection);
            return;
        case Taken::Waiting:
            return;
        case Taken::Yield:
            boost::asio::post(ioContext_, [this, connection] { resume(connection, true); });
            return;
        case Taken::ReadOn:
            // Read at once: bytes that came meanwhile raised no readiness a
            // new wait would see.
            receiveCmdHandle(connection);
            return;
    }
}

bool Service_mac::sendAnswerCmd(Connection& connection, const ServiceCommunication::CmdAnswer& answer) {
    LOG->debug("Start sending answer cmd command...");
    // One buffer, so a small answer leaves in one write.
    const std::optional<std::string> frame = ServiceCommunication::answerFrame(
        ServiceCommunication::toArchiveText(answer));
    if (!frame) return false;
    std::lock_guard<std::mutex> lock(connection.writeMutex);
    return connection.write(*frame);
}

// On the service thread, which must never wait for a peer: what the socket
// does not take now, or all of it while another writer holds the socket, is
// written on the user's own lane, and the connection is read again after.
// So a peer that reads none of its answers stalls only its own user's lane.
Service_mac::Written Service_mac::answerAtOnce(const connection_ptr& connection,
                                               const ServiceCommunication::CmdAnswer& answer) {
    std::optional<std::string> frame = ServiceCommunication::answerFrame(ServiceCommunication::toArchiveText(answer));
    if (!frame) return Written::Failed;
    {
        std::unique_lock<std::mutex> lock(connection->writeMutex, std::try_to_lock);
        if (lock.owns_lock() && !connection->socket->is_open()) return Written::Failed;
        if (lock.owns_lock() && connection->unsent.empty()) {
            const ssize_t n = writeSome(connection->socket->native_handle(), frame->data(), frame->size());
            if (n < 0) return Written::Failed;
            if (static_cast<std::size_t>(n) == frame->size()) return Written::Done;
            connection->unsent.assign(*frame, static_cast<std::size_t>(n));
            frame.reset();
        }
    }
    auto rest = std::make_shared<std::string>(frame ? std::move(*frame) : std::string());
    lanes_->run(connection->uid, [this, connection, rest] {
        bool written = false;
        {
            std::lock_guard<std::mutex> lock(connection->writeMutex);
            written = connection->write(*rest);
        }
        boost::asio::post(ioContext_, [this, connection, written] { resume(connection, written); });
    });
    return Written::Later;
}

void Service_mac::disconnectedCmdHandle(const connection_ptr& connection) {
    if (connection->closed) return;
    connection->closed = true;
    bool wasLast = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        LOG->debug("Start disconnecting from client app...");
        // Only this connection leaves the table: the client's other
        // connection must keep receiving notices.
        sockets_.erase(connection->id);
        const auto notified = notified_.find(connection->uid);
        if (notified != notified_.end() && notified->second == connection) notified_.erase(notified);
        for (const auto& entry : sockets_) wasLast = wasLast && entry.second->uid != connection->uid;
        HelperSecurity::instance().reset();
    }
    // Outside the table's lock: the clean-up waits for the handler lock, and
    // a handler may wait for a tool whose end notice takes the table's lock.
    // A user's work goes with its last connection, never with another user's.
    // The clean-up may take long (the user's tools ending, pfctl flushing
    // what the user loaded): it runs on the user's own lane, after the
    // user's queued requests and before any later one, so nobody else waits
    // on it; the connection ends once it is done.
    if (wasLast) {
        lanes_->run(connection->uid, [this, connection] {
            clientDisconnected(connection->uid);
            boost::asio::post(ioContext_, [this, connection] { closeDisconnected(connection); });
        });
        return;
    }
    closeDisconnected(connection);
}

void Service_mac::closeDisconnected(const connection_ptr& connection) {
    LOG->debug("Finish disconnecting from client app");
    // A writer elsewhere (a notice) gives up at once once the socket is shut,
    // and the descriptor is closed only when no writer holds it.
    ::shutdown(connection->socket->native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    std::lock_guard<std::mutex> lock(connection->writeMutex);
    connection->socket->close(ignored);
    std::string().swap(connection->pending);
}

void Service_mac::onCrashExecute(uid_t owner, protocol::VpnProtocolType protocol, uint32_t cmdId, bool bSuccess,
                                 const std::string& log) {
    LOG->debug("Start handling crash execute...");
    // The write happens outside the table's lock: a client that reads none of
    // its notices must not hold the accepts and disconnects that take it.
    connection_ptr client;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = notified_.find(owner);
        if (found != notified_.end()) client = found->second;
    }
    LOG->debug("cmdId {}", cmdId);
    LOG->debug("bSuccess: {}", bSuccess);
    LOG->debug("log: {}", log);

    ServiceCommunication::CmdAnswer notice{};
    notice.cmdId = cmdId;
    notice.exitCode = vpn::ExitCode::VPNCrash;
    notice.protocol = protocol;
    notice.log = log;
    // Notices go to the notification connection of the tool's user only: a
    // connection that carries requests would read a notice as the answer it
    // waits for, and another user must not read the tool's output.
    if (client && sendAnswerCmd(*client, notice)) {
        LOG->info("Send message to client");
    } else if (client) {
        LOG->error("Failed to send message to client, disconnecting client");
    }
    LOG->debug("Finish handling crash execute...");
}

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
#include "logger/logger.h"
#include "platform/darwin/process_info.h"

struct Service_mac::Connection {
    Connection(uint64_t number, socket_ptr s) : id(number), socket(std::move(s)) {}
    const uint64_t id;
    socket_ptr socket;
    boost::asio::streambuf buffer;
    // Answers (service thread) and notices (tool threads) never interleave.
    std::mutex writeMutex;
};

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kWritePiece = 65536;
constexpr size_t kReadPiece = 65536;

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
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

Service_mac::Service_mac()
    : endpoint_(kSocketPath), acceptBackoff_(ioContext_), notifier_(true), dispatcher_(&ProcessCommand::instance()) {
    notifier_.init();
    notifier_.handlerSigterm.connect(
        [this](int code, const std::string& message, ISystemEventNotifier::OSPlatform platform) {
            onHandlerSigterm(code, message, platform);
        });
    connectSystemEvents();
}

Service_mac::~Service_mac() {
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
    ioContext_.restart();
    ::unlink(kSocketPath);

    try {
        acceptor_ = std::make_unique<stream::acceptor>(ioContext_);
        acceptor_->open(endpoint_.protocol());
        acceptor_->set_option(stream::acceptor::reuse_address(true));
        acceptor_->bind(endpoint_);
        acceptor_->listen(128);
    } catch (const boost::system::system_error& e) {
        LOG->critical("Cannot listen on {}: {}", kSocketPath, e.what());
        return false;
    }

    ExecuteCmd::instance().processFinished.connect(
        [this](protocol::VpnProtocolType protocol, uint32_t cmdId, bool success, const std::string& log) {
            onCrashExecute(protocol, cmdId, success, log);
        });
    clientDisconnected.connect([this] { dispatcher_->onClientAppDisconnected(); });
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
    acceptor_->async_accept(*socket, [this, socket](const boost::system::error_code& error) {
        acceptHandler(error, socket);
    });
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
    LOG->debug("client app connected");
    connection_ptr connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection = std::make_shared<Connection>(++counter_, std::move(socket));
        if (!currentClient_) currentClient_ = connection;
        sockets_[connection->id] = connection;
        HelperSecurity::instance().reset();
    }
    startRead(connection);
    startAccept();
}

void Service_mac::startRead(const connection_ptr& connection) {
    connection->socket->async_read_some(
        connection->buffer.prepare(kReadPiece),
        [this, connection](const boost::system::error_code& error, std::size_t bytes) {
            receiveCmdHandle(connection, error, bytes);
        });
}

void Service_mac::receiveCmdHandle(const connection_ptr& connection, const boost::system::error_code& error,
                                   std::size_t bytes) {
    LOG->debug("Start receiving cmd command...");
    if (error) {
        LOG->debug("2) client app disconnected");
        disconnectedCmdHandle(connection);
        return;
    }
    connection->buffer.commit(bytes);
    for (;;) {
        ServiceCommunication::CmdAnswer answer{};
        switch (readAndHandleCommand(connection, answer)) {
            case ReadResult::Incomplete:
                startRead(connection);
                return;
            case ReadResult::Close:
                disconnectedCmdHandle(connection);
                return;
            case ReadResult::Answered:
                if (!sendAnswerCmd(*connection, answer)) {
                    LOG->debug("1) client app disconnected");
                    disconnectedCmdHandle(connection);
                    return;
                }
                break;
        }
    }
}

Service_mac::ReadResult Service_mac::readAndHandleCommand(const connection_ptr& connection,
                                                          ServiceCommunication::CmdAnswer& answer) {
    LOG->debug("Start reading and handling cmd command...");
    auto& buffer = connection->buffer;
    if (buffer.size() < kHeaderSize) return ReadResult::Incomplete;

    const char* data = static_cast<const char*>(buffer.data().data());
    CmdHeader header{};
    std::memcpy(&header.cmdId, data, 4);
    std::memcpy(&header.clientPid, data + 4, 4);
    std::memcpy(&header.payloadSize, data + 8, 4);
    if (header.payloadSize < 0 || header.payloadSize > kMaxPayloadSize) {
        LOG->warn("Refusing a frame with payload size {}", header.payloadSize);
        return ReadResult::Close;
    }
    const size_t frameSize = kHeaderSize + static_cast<size_t>(header.payloadSize);
    if (buffer.size() < frameSize) return ReadResult::Incomplete;

    // The sender is whoever holds the socket's other end, not what the header says.
    const std::optional<darwin::PeerCredentials> peer = darwin::localPeerCredentials(connection->socket->native_handle());
    if (!peer || !HelperSecurity::instance().verifyProcessId(peer->pid)) {
        LOG->warn("Refusing requests of process {}", peer ? peer->pid : -1);
        return ReadResult::Close;
    }

    const std::string payload(data + kHeaderSize, static_cast<size_t>(header.payloadSize));
    answer = ProcessCommand::processCommand(static_cast<uint32_t>(header.cmdId), payload,
                                            RequestSender{peer->pid, peer->uid, peer->gid});
    buffer.consume(frameSize);
    return ReadResult::Answered;
}

bool Service_mac::sendAnswerCmd(Connection& connection, const ServiceCommunication::CmdAnswer& answer) {
    LOG->debug("Start sending answer cmd command...");
    // One buffer, so a small answer leaves in one write.
    const std::optional<std::string> frame = ServiceCommunication::answerFrame(ServiceCommunication::toArchiveText(answer));
    if (!frame) return false;
    std::lock_guard<std::mutex> lock(connection.writeMutex);
    return writeAll(connection.socket->native_handle(), frame->data(), frame->size());
}

void Service_mac::disconnectedCmdHandle(const connection_ptr& connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        LOG->debug("Start disconnecting from client app...");
        // Only this connection leaves the table: the client's other
        // connection must keep receiving notices.
        sockets_.erase(connection->id);
        if (connection == currentClient_) {
            currentClient_.reset();
            HelperSecurity::instance().reset();
            clientDisconnected();
        }
        HelperSecurity::instance().reset();
        LOG->debug("Finish disconnecting from client app");
    }
    boost::system::error_code ignored;
    connection->socket->close(ignored);
}

void Service_mac::onCrashExecute(protocol::VpnProtocolType protocol, uint32_t cmdId, bool bSuccess,
                                 const std::string& log) {
    LOG->debug("Start handling crash execute...");
    std::lock_guard<std::mutex> lock(mutex_);
    LOG->debug("cmdId {}", cmdId);
    LOG->debug("bSuccess: {}", bSuccess);
    LOG->debug("log: {}", log);

    ServiceCommunication::CmdAnswer notice{};
    notice.cmdId = cmdId;
    notice.exitCode = vpn::ExitCode::VPNCrash;
    notice.protocol = protocol;
    notice.log = log;
    // Notices go to the client's notification connection only: a connection
    // that carries requests would read a notice as the answer it waits for.
    if (currentClient_ && sendAnswerCmd(*currentClient_, notice)) {
        LOG->info("Send message to client");
    } else if (currentClient_) {
        LOG->error("Failed to send message to client, disconnecting client");
    }
    LOG->debug("Finish handling crash execute...");
}

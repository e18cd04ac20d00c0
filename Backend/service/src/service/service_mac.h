#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/global/shared_types.h"
#include "common/handler/notify/system_event_notifier.h"
#include "common/ipc/cmd_answer.h"
#include "common/ipc/framing.h"
#include "request_lanes.h"

class ProcessCommand;

// The daemon's local-socket server and owner of its one asio loop: accepts
// the client's connections, vets each request's sender, dispatches it and
// answers; pushes a notice to its user's client when a tool process ends.
// Requests answered at once (a status) are served on the loop's thread; the
// others on their user's request lane, their connection read no further
// until they are answered, so one user's long request holds nobody else.
// The loop never waits on a peer: an answer the socket does not take at once
// is finished on its user's lane, and each connection's turn is bounded, so
// one user's connections cannot keep another user's request waiting.
class Service_mac {
public:
    using stream = boost::asio::local::stream_protocol;
    using socket_ptr = std::shared_ptr<stream::socket>;

    static constexpr const char* kSocketPath = "/var/run/K7ZQ2WXB5D.Kestrava.helper";
    // What a request may carry (see framing.h); a larger one is answered
    // with an error and its bytes dropped as they come, never kept.
    static constexpr int32_t kMaxPayloadSize = ServiceCommunication::kMaxPayloadSize;
    // Open connections of one user at most (the client needs two, the
    // installer one, a restarting client's old ones linger a moment); further
    // ones are closed before their check.
    static constexpr std::size_t kMaxConnectionsPerUser = 8;
    // Open connections of all users at most, for the daemon's descriptors and
    // memory: eight users at their full bound.
    static constexpr std::size_t kMaxConnections = 64;

    Service_mac();
    ~Service_mac();
    Service_mac(const Service_mac&) = delete;
    Service_mac& operator=(const Service_mac&) = delete;

    // Folders, service account, socket, signal wiring, first accept.
    bool init();
    std::size_t run();
    void stop();
    bool stopped();
    void restart();

    void onCrashExecute(uid_t owner, protocol::VpnProtocolType protocol, uint32_t cmdId, bool bSuccess,
                        const std::string& log);
    void onHandlerSigterm(int code, const std::string& message, ISystemEventNotifier::OSPlatform platform);
    void crashHandlerApp();

    // A user's last connection closed.
    boost::signals2::signal<void(uid_t)> clientDisconnected;

private:
    struct Connection;
    using connection_ptr = std::shared_ptr<Connection>;

    void startAccept();
    void acceptHandler(const boost::system::error_code& error, socket_ptr socket);
    void startRead(const connection_ptr& connection);
    void receiveCmdHandle(const connection_ptr& connection);
    // What the bytes of a connection led to: read on, wait for its request
    // being served on a request lane, or close it.
    // Yield: its turn is used up, with whole frames still kept.
    enum class Taken { ReadOn, Waiting, Yield, Close };
    Taken takeBytes(const connection_ptr& connection, const char* data, std::size_t size, int& frames);
    enum class ReadResult { Incomplete, Answered, Deferred, Close };
    ReadResult readAndHandleCommand(const connection_ptr& connection, const char* data, std::size_t size,
                                    std::size_t& used, ServiceCommunication::CmdAnswer& answer);
    void serveOnLane(const connection_ptr& connection, uint32_t cmdId, std::string payload);
    void resume(const connection_ptr& connection, bool answered);
    bool sendAnswerCmd(Connection& connection, const ServiceCommunication::CmdAnswer& answer);
    enum class Written { Done, Later, Failed };
    Written answerAtOnce(const connection_ptr& connection, const ServiceCommunication::CmdAnswer& answer);
    void disconnectedCmdHandle(const connection_ptr& connection);
    void closeDisconnected(const connection_ptr& connection);
    void connectSystemEvents();
    // Tells every user's client that the system goes to sleep, before the
    // clean-up ends their tools.
    void noticeSleep();

    boost::asio::io_context ioContext_;
    std::unique_ptr<stream::acceptor> acceptor_;
    stream::endpoint endpoint_;
    boost::asio::steady_timer acceptBackoff_;
    SystemEventNotifier notifier_;
    ProcessCommand* dispatcher_;
    std::map<uint64_t, connection_ptr> sockets_;
    // One read buffer for every connection (reads happen on the service thread only).
    std::unique_ptr<char[]> readBuffer_;
    // Each user's notification connection: the first one it opened.
    std::map<uid_t, connection_ptr> notified_;
    uint64_t counter_ = 0;
    std::mutex mutex_;
    // Last member: gone first, after the requests under way have answered.
    std::unique_ptr<RequestLanes> lanes_;
};

#include "helper/helper_mac.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/error.hpp>

#include <QMutexLocker>
#include <cerrno>
#include <cstring>

#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/command_records.h"
#include "common/ipc/framing.h"
#include "logger/logger.h"
#include "utils/ip_validation.h"

namespace SC = ServiceCommunication;
using C = SC::HelperCommand;

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

// What the worker did before it ended happens before what follows a wait()
// for it; ThreadSanitizer cannot see that through QThread's uninstrumented wait.
void workerEnds([[maybe_unused]] void* link) {
#ifdef __SANITIZE_THREAD__
    __tsan_release(link);
#endif
}
void workerEnded([[maybe_unused]] void* link) {
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(link);
#endif
}

// Marks a region that holds the link mutex for ThreadSanitizer, which cannot
// see the contended path of Qt's mutex inside the (uninstrumented) Qt library.
class HeldLinkMutex {
public:
    explicit HeldLinkMutex(QMutex* mutex) : mutex_(mutex) {
#ifdef __SANITIZE_THREAD__
        __tsan_acquire(mutex_);
#endif
    }
    ~HeldLinkMutex() {
#ifdef __SANITIZE_THREAD__
        __tsan_release(mutex_);
#endif
    }
    HeldLinkMutex(const HeldLinkMutex&) = delete;
    HeldLinkMutex& operator=(const HeldLinkMutex&) = delete;

private:
    [[maybe_unused]] QMutex* mutex_;
};

constexpr size_t kPiece = SC::kMaxWritePiece;
constexpr size_t kAnswerHeaderSize = sizeof(AnswerHeader);
// How long a new run waits for the daemon to close the previous run's
// connections before it connects again.
constexpr int kReleaseWaitMs = 10000;

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// A command the daemon answered but did not carry out is a failure: the
// caller keeps its old state, and the daemon's reason goes to the log.
bool carriedOut(const char* what, const SC::CmdAnswer& answer) {
    if (answer.executed != 0) return true;
    LOG->error("The service did not carry out {}: {}", what, answer.error.empty() ? "no reason given" : answer.error);
    return false;
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for events on fd until the deadline; false when it passed.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

enum class IoResult { Done, Failed, TimedOut };

IoResult sendAll(int fd, const char* data, size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return IoResult::TimedOut;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return IoResult::Failed;
        }
    }
    return IoResult::Done;
}

// Appends exactly size bytes to out, in reads of at most one piece; grows
// out only by what has arrived.
IoResult receiveExactly(int fd, std::string& out, size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        const size_t old = out.size();
        const size_t piece = std::min(size, kPiece);
        out.resize(old + piece);
        const ssize_t n = ::recv(fd, out.data() + old, piece, MSG_DONTWAIT);
        out.resize(old + static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) {
            size -= static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline)) return IoResult::TimedOut;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return IoResult::Failed;  // end of file or error
        }
    }
    return IoResult::Done;
}

}  // namespace

Helper_mac::Helper_mac(QObject* parent)
    : Helper(parent), endpoint_(kSocketPath), pid_(static_cast<int32_t>(::getpid())) {}

std::shared_ptr<IHelper> makeDaemonLink(QObject* parent) {
    return std::make_shared<Helper_mac>(parent);
}

Helper_mac::~Helper_mac() {
    stopping_ = true;
    ioContext_.stop();
    wait();
    workerEnded(this);
}

bool Helper_mac::startHelper() {
    return checkBeforeStart() && startAfterCheck();
}

bool Helper_mac::checkBeforeStart() {
    return checkHelper();
}

bool Helper_mac::startAfterCheck() {
    LOG->warn("Service working!");
    stopping_ = true;
    ioContext_.stop();
    connectedEmitted_ = false;
    wait();
    workerEnded(this);
    stopping_ = false;
    start(QThread::LowPriority);
    return true;
}

void Helper_mac::stopHelper() {
    currentState_ = static_cast<int32_t>(vpn::HelperState::UserCanceled);
    stopping_ = true;
    ioContext_.stop();
    connectedEmitted_ = false;
    wait();
    workerEnded(this);
    stopping_ = false;
}

void Helper_mac::doDisconnectAndReconnect() {
    if (isRunning()) return;
    LOG->info("Disconnected from helper socket, try reconnect");
    currentState_ = static_cast<int32_t>(vpn::HelperState::Init);
    start(QThread::LowPriority);
}

bool Helper_mac::isHelperConnectedEmitted() {
    const bool emitted = connectedEmitted_;
    if (emitted) {
        LOG->info("Service connected");
    } else {
        LOG->warn("Service not connect! Need reconnect.");
    }
    return emitted;
}

// ---- the worker thread ----

void Helper_mac::run() {
    struct Ending {
        void* link;
        ~Ending() { workerEnds(link); }
    } ending{this};
    ioContext_.restart();
    if (stopping_) return;
    connectTimer_.start();
    uint64_t run = 0;
    {
        QMutexLocker lock(&mutex_);
        HeldLinkMutex held(&mutex_);
        releaseOldConnections();
        notifySocket_ = std::make_unique<stream::socket>(ioContext_);
        commandSocket_ = std::make_unique<stream::socket>(commandContext_);
        retryTimer_ = std::make_unique<boost::asio::steady_timer>(ioContext_);
        run = ++run_;
    }
    startConnect(run);
    ioContext_.run();
}

// The daemon takes the next connection it accepts after its current client
// has gone as its new current client, and pushes notices only there. So the
// previous run's connections are ended first, and the daemon is given time
// to see them end, before this run's notification connection is made.
void Helper_mac::releaseOldConnections() {
    std::vector<int> open;
    for (const auto* socket : {notifySocket_.get(), commandSocket_.get()}) {
        if (socket && socket->is_open()) {
            ::shutdown(const_cast<stream::socket*>(socket)->native_handle(), SHUT_WR);
            open.push_back(const_cast<stream::socket*>(socket)->native_handle());
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReleaseWaitMs);
    char scratch[4096];
    for (const int fd : open) {
        for (;;) {
            const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;  // a late notice of the old run: dropped
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadline)) continue;
            break;  // closed by the daemon, failed, or out of time
        }
    }
    boost::system::error_code ignored;
    if (notifySocket_) notifySocket_->close(ignored);
    if (commandSocket_) commandSocket_->close(ignored);
}

void Helper_mac::startConnect(uint64_t run) {
    boost::system::error_code ignored;
    notifySocket_->close(ignored);
    notifySocket_->async_connect(endpoint_,
                                 [this, run](const boost::system::error_code& error) { handlerConnect(run, error); });
}

void Helper_mac::handlerConnect(uint64_t run, const boost::system::error_code& error) {
    if (run != run_) return;
    if (error) {
        handlerConnectError(error);
        return;
    }
    {
        // Connected at once (a local connect does not wait), so the first
        // command never meets a connection that is still being made.
        QMutexLocker lock(&mutex_);
        HeldLinkMutex held(&mutex_);
        openCommandConnection();
    }
    currentState_ = static_cast<int32_t>(vpn::HelperState::Connected);
    connectedEmitted_ = true;
    LOG->info("Connected to service socket");
    startRead(run, std::make_shared<std::string>());
    emit initializeHelper(vpn::HelperState::Connected);
}

void Helper_mac::handlerConnectError(const boost::system::error_code& error) {
    if (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) {
        LOG->warn("Connection to the service lost.");
        currentState_ = static_cast<int32_t>(vpn::HelperState::FailedConnect);
        if (connectedEmitted_.exchange(false)) {
            emit initializeHelper(vpn::HelperState::FailedConnect);
            emit failedConnectToHelper();
        }
        return;
    }
    if (connectTimer_.elapsed() > connectTimeoutMs_) {
        if (connectedEmitted_) return;
        currentState_ = static_cast<int32_t>(vpn::HelperState::FailedConnect);
        emit failedConnectToHelper();
        return;
    }
    const uint64_t run = run_;
    retryTimer_->expires_after(std::chrono::milliseconds(10));
    retryTimer_->async_wait([this, run](const boost::system::error_code& e) {
        if (!e && run == run_) startConnect(run);
    });
}

void Helper_mac::startRead(uint64_t run, const std::shared_ptr<std::string>& buffer) {
    const size_t old = buffer->size();
    buffer->resize(old + kPiece);
    notifySocket_->async_read_some(boost::asio::buffer(buffer->data() + old, kPiece),
                                   [this, run, buffer](const boost::system::error_code& error, std::size_t bytes) {
                                       handleConnectRead(run, buffer, error, bytes);
                                   });
}

void Helper_mac::handleConnectRead(uint64_t run, const std::shared_ptr<std::string>& buffer,
                                   const boost::system::error_code& error, std::size_t bytes) {
    if (run != run_) return;  // a read of a connection an earlier run closed
    buffer->resize(buffer->size() - kPiece + (error ? 0 : bytes));
    if (error) {
        // Nothing would read notices any more: the link is as good as lost.
        if (error != boost::asio::error::eof && error != boost::asio::error::connection_reset)
            LOG->warn("Reading the service's notices failed: {}", error.message());
        linkLost();
        return;
    }
    size_t used = 0;
    for (;;) {
        SC::AnswerFrame frame;
        const std::string_view rest = std::string_view(*buffer).substr(used);
        const SC::FrameStatus status = SC::peekAnswer(rest, frame, static_cast<size_t>(SC::kMaxPayloadSize));
        if (status == SC::FrameStatus::Incomplete) break;
        if (status == SC::FrameStatus::Refused) {
            LOG->error("Buffer error. You need to reinstall the service!");
            linkLost();
            return;
        }
        used += frame.frameSize;
        try {
            const auto notice = SC::loadRecord<SC::CmdAnswer>(frame.text);
            emit crashConnectVPN(notice);
        } catch (const std::exception&) {
            LOG->error("Buffer error. You need to reinstall the service!");
        }
    }
    buffer->erase(0, used);
    startRead(run, buffer);
}

void Helper_mac::linkLost() {
    LOG->warn("Connection to the service lost.");
    currentState_ = static_cast<int32_t>(vpn::HelperState::FailedConnect);
    if (connectedEmitted_.exchange(false)) {
        emit initializeHelper(vpn::HelperState::FailedConnect);
        emit failedConnectToHelper();
    }
}

// ---- commands, on the caller's thread under mutex_ ----

bool Helper_mac::openCommandConnection() {
    if (!commandSocket_) return false;
    boost::system::error_code error;
    commandSocket_->close(error);
    commandSocket_->connect(endpoint_, error);
    if (error) {
        LOG->warn("Command connection to the service failed: {}", error.message());
        commandSocket_->close(error);
        return false;
    }
    receiveTimeoutMs_ = -1;
    return true;
}

void Helper_mac::applyReceiveTimeout() {
    const int ms = answerTimeoutMs_;
    if (ms == receiveTimeoutMs_) return;
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(commandSocket_->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    receiveTimeoutMs_ = ms;
}

void Helper_mac::dropCommandConnection(const char* why) {
    // Never read again: a late answer must not pass for the next command's.
    LOG->warn("Command connection closed: {}", why);
    boost::system::error_code ignored;
    commandSocket_->close(ignored);
}

bool Helper_mac::runCommand(C command, const std::string& payload, SC::CmdAnswer& answer) {
    HeldLinkMutex held(&mutex_);  // the caller holds it
    const auto deadline = Clock::now() + std::chrono::milliseconds(answerTimeoutMs_.load());
    if (!commandSocket_) return false;  // no run yet
    if (!commandSocket_->is_open()) {
        // Only beside a live notification connection: a lone command
        // connection would become the daemon's current client.
        if (currentState() != vpn::HelperState::Connected || !openCommandConnection()) return false;
    }
    applyReceiveTimeout();
    return sendCmdToHelper(command, payload, deadline) && readAnswer(answer, deadline);
}

bool Helper_mac::runCommand_test(C command, const std::string& payload, SC::CmdAnswer& answer) {
    return static_cast<IHelper*>(this)->runCommand(command, payload, answer);
}

bool Helper_mac::sendCmdToHelper(C command, const std::string& payload, Clock::time_point deadline) {
    const std::optional<std::string> frame = SC::requestFrame(static_cast<uint32_t>(command), pid_, payload);
    if (!frame) {
        LOG->error("Request of {} bytes is too large to send", payload.size());
        return false;
    }
    const int fd = commandSocket_->native_handle();
    // The header leaves with the first piece of payload, so a small request
    // is one write; no write carries more than one piece of payload.
    size_t sent = 0;
    while (sent < frame->size()) {
        const size_t piece = std::min(frame->size() - sent, (sent == 0 ? sizeof(CmdHeader) : 0) + kPiece);
        const IoResult result = sendAll(fd, frame->data() + sent, piece, deadline);
        if (result != IoResult::Done) {
            dropCommandConnection(result == IoResult::TimedOut ? "request not taken in time" : "request write failed");
            if (sent > 0) doDisconnectAndReconnect();
            return false;
        }
        sent += piece;
    }
    return true;
}

bool Helper_mac::readAnswer(SC::CmdAnswer& answer, Clock::time_point deadline) {
    const int fd = commandSocket_->native_handle();
    std::string frame;
    // The answer is not there yet right after the request: one blocking read,
    // bounded by the socket's receive time-out (the answer limit), waits for it.
    IoResult result = IoResult::Done;
    frame.resize(kAnswerHeaderSize);
    ssize_t n = 0;
    do {
        n = ::recv(fd, frame.data(), kAnswerHeaderSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        frame.resize(static_cast<size_t>(n));
        result = receiveExactly(fd, frame, kAnswerHeaderSize - frame.size(), deadline);
    } else {
        frame.clear();
        result = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? IoResult::TimedOut : IoResult::Failed;
    }
    SC::AnswerFrame answerFrame;
    if (result == IoResult::Done) {
        const SC::FrameStatus status = SC::peekAnswer(frame, answerFrame, static_cast<size_t>(SC::kMaxPayloadSize));
        if (status == SC::FrameStatus::Refused) {
            LOG->error("Buffer error. You need to reinstall the service!");
            dropCommandConnection("answer length out of bounds");
            return false;
        }
        AnswerHeader header;
        std::memcpy(&header, frame.data(), sizeof header);
        result = receiveExactly(fd, frame, static_cast<size_t>(header.size), deadline);
    }
    if (result != IoResult::Done) {
        if (result == IoResult::TimedOut)
            LOG->error("No answer from the service within {} ms", answerTimeoutMs_.load());
        dropCommandConnection(result == IoResult::TimedOut ? "no answer in time" : "answer read failed");
        return false;
    }
    SC::peekAnswer(frame, answerFrame, static_cast<size_t>(SC::kMaxPayloadSize));
    try {
        answer = SC::loadRecord<SC::CmdAnswer>(answerFrame.text);
    } catch (const std::exception&) {
        LOG->error("Buffer error. You need to reinstall the service!");
        dropCommandConnection("answer does not load");
        return false;
    }
    return true;
}

// ---- the link's own senders ----

bool Helper_mac::setMacAddress(const QString& interfaceName, const QString& macAddress) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdSetMacAddress record;
    record.interfaceName = utf8(interfaceName);
    record.macAddress = utf8(macAddress);
    SC::CmdAnswer answer;
    return runCommand(C::SET_MAC_ADDRESS, SC::toArchiveText(record), answer);
}

bool Helper_mac::enableMacSpoofingOnBoot(bool enabled, const QString& interfaceName, const QString& macAddress) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdSetMacSpoofingOnBoot record;
    record.enabled = enabled;
    record.interfaceName = utf8(interfaceName);
    record.macAddress = utf8(macAddress);
    SC::CmdAnswer answer;
    return runCommand(C::SET_MAC_SPOOFING_ON_BOOT, SC::toArchiveText(record), answer);
}

bool Helper_mac::setDnsOfDynamicStoreEntry(const QString& text1, const QString& text2) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return false;
    SC::CmdApplyCustomDNS record;
    record.text1 = utf8(text1);
    record.text2 = utf8(text2);
    SC::CmdAnswer answer;
    return runCommand(C::APPLY_CUSTOM_DNS, SC::toArchiveText(record), answer) && answer.executed != 0;
}

bool Helper_mac::setIpv6Enabled(bool enabled) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdSetIPv6Enabled record;
    record.enabled = enabled;
    SC::CmdAnswer answer;
    return runCommand(C::SET_IPV6_ENABLED, SC::toArchiveText(record), answer);
}

bool Helper_mac::setDnsScriptEnabled(bool enabled) {
    const Sending sending(*this, Needs::Nothing);
    SC::CmdSetDNSScriptEnabled record;
    record.enabled = enabled;
    SC::CmdAnswer answer;
    return runCommand(C::SET_DNS_SCRIPT_ENABLED, SC::toArchiveText(record), answer);
}

bool Helper_mac::checkFirewallState(const QString& tag) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("tag: {}", tag.toStdString());
    SC::CmdCheckFirewallState record;
    record.tag = utf8(tag);
    SC::CmdAnswer answer;
    return runCommand(C::CHECK_FIREWALL_STATE, SC::toArchiveText(record), answer) &&
           carriedOut("the firewall state check", answer) && answer.exitCode != vpn::ExitCode::FirewallDisabled;
}

bool Helper_mac::clearFirewallRules(bool isKeepPfEnabled) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("isKeepPfEnabled: {}", isKeepPfEnabled);
    SC::CmdClearFirewallRules record;
    record.isKeepPfEnabled = isKeepPfEnabled;
    SC::CmdAnswer answer;
    return runCommand(C::CLEAR_FIREWALL_RULES, SC::toArchiveText(record), answer) &&
           carriedOut("the firewall rules' removal", answer);
}

bool Helper_mac::setFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                                  const QString& rules) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("version: {}", static_cast<int32_t>(version));
    LOG->debug("table: {}", table.toStdString());
    LOG->debug("group: {}", group.toStdString());
    LOG->debug("rules: {}", rules.toStdString());
    SC::CmdSetFirewallRules record;
    record.ipVersion = version;
    record.table = utf8(table);
    record.group = utf8(group);
    record.rules = utf8(rules);
    SC::CmdAnswer answer;
    return runCommand(C::SET_FIREWALL_RULES, SC::toArchiveText(record), answer) &&
           carriedOut("the firewall rules", answer);
}

bool Helper_mac::getFirewallRules(vpn::CmdIpVersion version, const QString& table, const QString& group,
                                  QString& rules) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("version: {}", static_cast<int32_t>(version));
    LOG->debug("table: {}", table.toStdString());
    LOG->debug("group: {}", group.toStdString());
    LOG->debug("rules: {}", rules.toStdString());
    SC::CmdGetFirewallRules record;
    record.ipVersion = version;
    record.table = utf8(table);
    record.group = utf8(group);
    SC::CmdAnswer answer;
    if (!runCommand(C::GET_FIREWALL_RULES, SC::toArchiveText(record), answer) ||
        !carriedOut("the firewall rules' listing", answer))
        return false;
    rules = QString::fromUtf8(answer.output.data(), static_cast<int>(answer.output.size()));
    return true;
}

bool Helper_mac::setFirewallOnBoot(bool enabled, const QSet<QString>& ipTable) {
    const Sending sending(*this, Needs::Nothing);
    LOG->debug("bEnabled: {}", enabled);
    // The daemon splits the text at blanks: an item that is not one address
    // would bring in words of its own.
    QString addresses;
    for (const QString& ip : ipTable) {
        LOG->debug("ipTable: {}", ip.toStdString());
        if (!IpValidation::isIp(ip)) {
            LOG->warn("Left out of the boot rules, not an address: '{}'", ip.toStdString());
            continue;
        }
        addresses += ip + " ";
    }
    SC::CmdSetFirewalOnBoot record;
    record.enabled = enabled;
    record.ipTable = utf8(addresses);
    SC::CmdAnswer answer;
    if (!runCommand(C::SET_FIREWALL_ON_BOOT, SC::toArchiveText(record), answer)) return false;
    // An ordinary user's client asks too (its reset at link-up): the setting
    // is an administrator's, and staying as it is is no fault.
    if (answer.executed == 0 && answer.error == SC::kBootFirewallAdministratorsOnly) {
        LOG->info("The boot firewall stays as it is: {}", answer.error);
        return false;
    }
    return carriedOut("the boot firewall setting", answer);
}

bool Helper_mac::ifConfig(SC::CmdAnswer& answer) {
    const Sending sending(*this, Needs::Connection);
    if (sending.refused()) return false;
    if (runCommand(C::MAC_UP_CONFIG, std::string(), answer)) return true;
    doDisconnectAndReconnect();
    return false;
}

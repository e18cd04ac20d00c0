// openvpn's management dialogue: line by line, on the connection's thread.
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <QHostAddress>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <optional>

#include "logger/logger.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "utils/ip_validation.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::OpenVPNError;

namespace {

using R = OpenVPNConnection::Report;
using F = OpenVPNConnection::Failure;
using Why = OpenVPNConnection::Restart;

bool has(const QString& line, const char* text, Qt::CaseSensitivity cs = Qt::CaseInsensitive) {
    return line.contains(QLatin1String(text), cs);
}
bool begins(const QString& line, const char* text) {
    return line.startsWith(QLatin1String(text), Qt::CaseInsensitive);
}

// Where a row's texts are looked for.
enum class In {
    Any,    // anywhere in any line
    Log,    // in a ">LOG:" line
    State,  // in a ">STATE:" line
    Start,  // the line starts with the first text
};

// One row of the report table: the line holds every text (case aside, unless
// the row says) and is the row's report. Rows are read in order, the first
// that fits wins, so a more particular text comes before a broader one.
struct Row {
    In in;
    std::array<const char*, 3> texts;
    R report;
    std::optional<OpenVPNError> error = std::nullopt;  // what the attempt ends with
    F failure = F::None;                               // a TryFailed row's
    Qt::CaseSensitivity cs = Qt::CaseInsensitive;
};

// clang-format off
const Row kRows[] = {
    {In::Any, {"HOLD:Waiting for hold release"}, R::Held},
    {In::Any, {"SUCCESS: real-time state notification set to ON"}, R::StateOn},
    {In::Any, {"SUCCESS: real-time log notification set to ON"}, R::LogOn},
    {In::Any, {"SUCCESS: bytecount interval changed"}, R::BytecountOn},
    {In::Any, {"PASSWORD:Need 'Auth' username/password"}, R::AuthAsked},
    {In::Any, {"PASSWORD:Need 'HTTP Proxy' username/password"}, R::ProxyAuth},
    {In::Any, {"'HTTP Proxy' username entered, but not yet verified"}, R::ProxyAuth},
    {In::Any, {"'Auth' username entered, but not yet verified"}, R::AuthUserTaken},
    {In::Any, {"PASSWORD:Verification Failed: 'Auth'", "CRV1:"}, R::Challenged},
    {In::Any, {"PASSWORD:Verification Failed: 'Auth'"}, R::LoginRefused},
    {In::Any, {"PASSWORD:Need 'Private Key' password"}, R::KeyPassphrase},
    {In::Any, {"There are no TAP-Windows", "Wintun", "adapters on this system."}, R::Ends,
     OpenVPNError::NO_INSTALLED_TUN_TAP},
    {In::Start, {">BYTECOUNT:"}, R::Bytecount},
    {In::State, {",RESOLVE,"}, R::Resolving},
    {In::State, {",CONNECTED,ROUTE_ERROR,"}, R::RouteFailed},
    {In::State, {"CONNECTED,SUCCESS"}, R::Connected},
    {In::State, {"CONNECTED,ERROR"}, R::ConnectedBad},
    {In::State, {",RECONNECTING,"}, R::Reconnecting},
    {In::State, {""}, R::State},
    {In::Any, {"Network unreachable, restarting"}, R::TryFailed, OpenVPNError::NETWORK_UNREACHABLE, F::Unreachable},
    // A try's first line names the address it goes to.
    {In::Log, {"Preserving recently used remote address: "}, R::Trying},
    {In::Log, {"link remote: "}, R::Trying},
    {In::Log, {"Attempting to establish TCP connection with "}, R::Trying},
    // openvpn 2.6: "ERROR: Linux route add command failed", "ERROR: Linux IPv6
    // route can't be added", "ERROR: OS X route add command failed: ...",
    // "ERROR: MacOS X route add -inet6 command failed: ..." (a "NOTE:" that the
    // route exists already is no failure); older ones: "Route addition failed".
    {In::Log, {"ERROR:", "route add", "command failed"}, R::RouteFailed},
    {In::Log, {"ERROR:", "route can't be added"}, R::RouteFailed},
    {In::Log, {"Route addition failed"}, R::RouteFailed},
    {In::Log, {"RESOLVE: Cannot resolve host address"}, R::NameNotFound},
    {In::Log, {"TLS: Initial packet from"}, R::ServerSpoke},
    {In::Log, {"Received control with invalid characters"}, R::Garbled},
    {In::Log, {"UDP", "No buffer space available (WSAENOBUFS) (code=10055)"}, R::Fails, OpenVPNError::UDP_CANT_ASSIGN},
    {In::Log, {"UDP", "No Route to Host (WSAEHOSTUNREACH) (code=10065)"}, R::Fails, OpenVPNError::UDP_CANT_ASSIGN},
    {In::Log, {"UDP", "UDPv4: Can't assign requested address"}, R::Fails, OpenVPNError::UDP_CANT_ASSIGN},
    {In::Log, {"UDP", "Can't assign requested address (code=49)"}, R::Fails, OpenVPNError::UDP_CANT_ASSIGN},
    {In::Log, {"UDP", "No buffer space available (code=55)"}, R::Fails, OpenVPNError::UDP_NO_BUFFER_SPACE},
    {In::Log, {"UDP", "Network is down (code=50)"}, R::Fails, OpenVPNError::UDP_NETWORK_DOWN},
    {In::Log, {"Initialization Sequence Completed With Errors"}, R::Fails,
     OpenVPNError::INITIALIZATION_SEQUENCE_COMPLETED_WITH_ERRORS},
    {In::Log, {"Initialization Sequence Completed"}, R::Completed},
    {In::Log, {"CONNECTED,SUCCESS"}, R::Completed},
    {In::Log, {"write_wintun", "head/tail value is over capacity"}, R::Fails, OpenVPNError::WINTUN_OVER_CAPACITY},
    {In::Log, {"TCP: connect to", "failed", "Connection refused"}, R::TryFailed, OpenVPNError::TCP_ERROR, F::Refused},
    {In::Log, {"TCP: connect to", "failed", "Network is unreachable"}, R::TryFailed, OpenVPNError::TCP_ERROR,
     F::Unreachable},
    {In::Log, {"TCP: connect to", "failed"}, R::TryFailed, OpenVPNError::TCP_ERROR, F::Other},
    {In::Log, {"TCP:", "failed"}, R::Fails, OpenVPNError::TCP_ERROR},
    {In::Log, {"ECONNREFUSED"}, R::TryFailed, std::nullopt, F::Refused},
    {In::Log, {"AUTH_FAILED", "CRV1:"}, R::Challenged},
    {In::Log, {"AUTH_FAILED"}, R::LoginRefused},
    {In::Log, {"failed, will try again in"}, R::Fails, OpenVPNError::AUTH},
    {In::Log, {"can't ask for 'Enter Auth"}, R::Fails, OpenVPNError::AUTH},
    {In::Log, {"TLS Error"}, R::TryFailed, OpenVPNError::TLS_HANDSHAKE_FAILED, F::Tls},
    {In::Log, {"TLS handshake failed"}, R::TryFailed, OpenVPNError::TLS_HANDSHAKE_FAILED, F::Tls},
    {In::Log, {"Network unreachable"}, R::TryFailed, OpenVPNError::NETWORK, F::Unreachable},
    {In::Log, {"Network is unreachable"}, R::TryFailed, std::nullopt, F::Unreachable},
    {In::Log, {"Decrypt error: bad packet ID (may be a replay):"}, R::Ignored},
    {In::Log, {"Connection reset"}, R::TryFailed, OpenVPNError::TIMEOUT, F::Reset},
    {In::Log, {"Timeout"}, R::Fails, OpenVPNError::TIMEOUT, F::None, Qt::CaseSensitive},
    // openvpn names each route before it adds it.
    {In::Log, {"net_route_v4_add: "}, R::RouteAdding},
    {In::Log, {"net_route_v6_add: "}, R::RouteAdding},
    {In::Log, {"/route add -net "}, R::RouteAdding},
    {In::Log, {"add_route_ipv6("}, R::RouteAdding},
    // The server's data cannot be read: openvpn drops it packet by packet and goes on.
    {In::Log, {"decompression header byte"}, R::Unreadable},
    {In::Log, {"decompression error"}, R::Unreadable},
    {In::Log, {"Missing external certificate"}, R::Unreadable},
    {In::Log, {"device", "opened"}, R::DeviceOpened},
    {In::Log, {"PUSH: Received control message:"}, R::PushReceived},
    // Its "Options error:" lines for a pushed option it merely skips end nothing.
    {In::Log, {"OPTIONS ERROR:"}, R::PushRefused, std::nullopt, F::None, Qt::CaseSensitive},
    {In::Log, {"write UDP: Unknown error (code=10065)"}, R::Fails, OpenVPNError::UDP_NETWORK_UNREACHABLE},
    {In::Log, {"write UDP: Unknown error (code=10054)"}, R::Fails, OpenVPNError::UDP_NETWORK_UNREACHABLE},
    {In::Log, {"write UDP: Unknown error (code=10051)"}, R::Fails, OpenVPNError::UDP_NETWORK_UNREACHABLE},
    {In::Log, {""}, R::Other},  // no log line goes further
    {In::Any, {"Network is unreachable"}, R::Fails, OpenVPNError::NETWORK_UNREACHABLE},
    {In::Any, {">FATAL:All tap-windows6 adapters on this system are currently in use"}, R::Fails,
     OpenVPNError::ALL_TAP_IN_USE},
    {In::Any, {">FATAL:All wintun adapters on this system are currently in use"}, R::Fails,
     OpenVPNError::WINTUN_FATAL_ERROR},
    {In::Any, {">Failed running command (--up/--down):"}, R::Fails, OpenVPNError::WINTUN_FATAL_ERROR},
    {In::Start, {">FATAL:", "connect-retry-max"}, R::PassesOver},
    {In::Start, {">FATAL:"}, R::Fatal},
};

// RECONNECTING's reasons, as openvpn 2.6 names them.
const std::pair<const char*, Why> kRestarts[] = {
    {"process-push-msg-failed", Why::PushFailed},
    {"Could not determine IPv4/IPv6 protocol", Why::Unresolved},
    {"network-unreachable", Why::Unreachable},
    {"connection-failed", Why::ConnectFailed},
    {"server_poll", Why::ServerPoll},
    {"tls-error", Why::TlsError},
    {"connection-reset", Why::ConnectionReset},
    {"auth-failure (auth-token)", Why::TokenRefused},
    {"ping-restart", Why::PingRestart},
    {"no-push-reply", Why::NoPushReply},
};
// clang-format on

bool fits(const Row& row, const QString& line, bool log, bool state) {
    if ((row.in == In::Log && !log) || (row.in == In::State && !state)) return false;
    if (row.in == In::Start && !begins(line, row.texts[0])) return false;
    for (const char* text : row.texts)
        if (text && !has(line, text, row.cs)) return false;
    return true;
}

// The address a try's first line names, as openvpn writes it: host:port.
QString addressIn(const QString& line) {
    for (const char* before : {"Preserving recently used remote address: ", "link remote: ",
                               "Attempting to establish TCP connection with "}) {
        const int at = line.indexOf(QLatin1String(before));
        if (at < 0) continue;
        const QString address = line.mid(at + static_cast<int>(strlen(before))).section(QLatin1Char(' '), 0, 0);
        return address.mid(address.indexOf(QLatin1Char(']')) + 1);  // without "[AF_INET]"
    }
    return {};
}

}  // namespace

void OpenVPNConnection::send(std::initializer_list<std::string> commands, boost::system::error_code& error) {
    for (const std::string& command : commands) {
        boost::asio::write(*socket_, boost::asio::buffer(command), error);
        if (error) return;
    }
}

void OpenVPNConnection::startReadLine() {
    boost::asio::async_read_until(*socket_, *readBuffer_, '\n',
                                  [this](const boost::system::error_code& e, std::size_t n) { handleRead(e, n); });
}

void OpenVPNConnection::checkErrorAndContinue(boost::system::error_code& writeError, bool continueReading) {
    if (writeError) {
        LOG->error("Write to OpenVPN socket connection failed, error: {}", writeError.message());
        // openvpn is still running: this is an error to tear down, not a
        // plain disconnect.
        if (getCurrentState() == ConnectionState::Connected) {
            setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId_, OpenVPNError::SOCKET_OPENVPN_ERROR);
        } else if (current_ >= 0) {
            // openvpn ended as it went through the list: its last lines, still
            // to be read, say why (a pass ended, a server refused the login).
            startReadLine();
        } else {
            fail(OpenVPNError::EXE_VERIFY_OPENVPN_ERROR);
        }
        return;
    }
    if (continueReading) startReadLine();
}

void OpenVPNConnection::signalSigterm() {
    if (sigtermSent_) return;
    const ConnectionState state = getCurrentState();
    if (state != ConnectionState::Connecting && state != ConnectionState::Connected &&
        state != ConnectionState::Reconnecting)
        return;
    if (!managementReady_) return;
    boost::system::error_code ignored;
    send({"signal SIGTERM\n"}, ignored);
    // A stop's own road waits for openvpn's end before the daemon clears it.
    if (!stop_) helper_->clearUnblockingCmd(cmdId_, protocolType_);
    sigtermSent_ = true;
}

void OpenVPNConnection::handleRead(const boost::system::error_code& error, std::size_t) {
    if (reportedEnd_) return;  // the start limit ended the attempt
    if (stop_) {
        signalSigterm();
        return;
    }
    if (error) {
        LOG->error("Read from OpenVPN socket connection failed, error: {}", error.message());
        if (getCurrentState() == ConnectionState::Connected) {
            setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId_, OpenVPNError::SOCKET_OPENVPN_ERROR);
        } else {
            failWithEndReason(OpenVPNError::EXE_VERIFY_OPENVPN_ERROR);
        }
        return;
    }
    std::istream stream(readBuffer_.get());
    std::string raw;
    std::getline(stream, raw);
    const QString line = QString::fromUtf8(raw.data(), static_cast<int>(raw.size())).trimmed();
    // Each line of openvpn's management dialogue: its course, no fault.
    if (!line.isEmpty()) LOG->debug("serverReply not empty: {}", logged(line));
    // openvpn has answered the management password: its file has done its job.
    removeManagementPassword();
    act(line, read(line));
}

OpenVPNConnection::Reading OpenVPNConnection::read(const QString& line) {
    Reading r;
    r.log = begins(line, ">LOG:");
    r.state = begins(line, ">STATE:");
    const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                  [&](const Row& w) { return fits(w, line, r.log, r.state); });
    if (row == std::end(kRows)) return r;
    r.report = row->report;
    r.error = row->error;
    r.failure = row->failure;
    // What the report carries, from the line it was read from.
    const QString message = line.section(',', 2);
    switch (r.report) {
        case R::Held:
            r.data = line.section(':', -1).trimmed();
            break;
        case R::Bytecount:
            r.data = line.section(':', 1);
            break;
        case R::Reconnecting: {
            r.data = line.section(',', 2, 2);
            r.restart = Why::Other;
            for (const auto& [text, why] : kRestarts)
                if (r.restart == Why::Other && has(r.data, text)) r.restart = why;
            break;
        }
        case R::Trying:
            r.data = addressIn(line);
            if (r.data.isEmpty()) r.report = R::Other;
            break;
        case R::NameNotFound:
            r.data = line.section(QLatin1String("host address: "), 1).section(QLatin1Char(' '), 0, 0);
            break;
        case R::LoginRefused:
        case R::Challenged:
            // The server's own words: "AUTH_FAILED,WORDS" in the log, "['WORDS']" after a failed verification.
            r.data = line.section(QLatin1String("AUTH_FAILED,"), 1);
            if (r.data.isEmpty() && line.endsWith(QLatin1String("']")) && line.contains(QLatin1String("['")))
                r.data = line.section(QLatin1String("['"), 1).chopped(2);
            break;
        case R::PushRefused:
            r.data = message;
            break;
        case R::RouteAdding:
            r.data = routeIn(line);
            if (r.data.isEmpty()) r.report = R::Other;
            break;
        case R::Unreadable:
            // The profile's compression differs from the server's, or the data is of a kind it cannot take.
            r.data = QLatin1String(has(line, "compression") ? "compression\t" : "data\t") + message;
            break;
        case R::Fatal:
            r.data = line.mid(7);
            break;
        default:
            break;
    }
    return r;
}

void OpenVPNConnection::act(const QString& line, const Reading& r) {
    boost::system::error_code writeError;
    const auto next = [&] { checkErrorAndContinue(writeError, true); };
    // The states of the attempt: the walk's reports move it (and the start
    // limit) until the first connect, unless a refusal waits for openvpn's
    // next state; a try is on once openvpn named its first address.
    const bool walking = !connected_ && !refusalWaits_;
    const bool onTry = walking && current_ >= 0;
    if (onTry && r.log) try_.note(r);
    if (refusalWaits_ && r.state) {
        // A refused token: openvpn starts again from its management hold,
        // with the password, still in this attempt; any other state ends it.
        refusalWaits_ = tokenOnTrial_ = false;
        if (r.restart != Restart::TokenRefused) return endAttempt(OpenVPNError::AUTH_ERROR);
        LOG->info("The server refused the profile's auth-token: openvpn tries the user name and password");
        managementReady_ = stateOn_ = false;
        return next();
    }
    switch (r.report) {
        case R::Other:
        case R::State:
        case R::Ignored:
        case R::Completed:
        case R::BytecountOn:
        case R::ProxyAuth:
        case R::ServerSpoke:
        case R::Garbled:
        case R::PushRefused:
            // No second release on "bytecount": openvpn went on at the first,
            // and a release it got later would cut its next restart pause short.
            return next();
        case R::Held:
            if (walking) {
                // The first hold goes at once; a later one names openvpn's restart pause.
                holdPauseMs_ = logOn_ ? 1000 * std::clamp(r.data.toInt(), 0, 24 * 3600) : 0;
                armStartLimit(Wait::Release);
            }
            // The log is on before openvpn first goes on: its lines say which
            // server it goes to and what came of it.
            if (logOn_) {
                send({"state on all\n"}, writeError);
            } else {
                send({"state on all\n", "log on\n"}, writeError);
                logOn_ = true;
            }
            if (!writeError) releaseHold(connected_ ? 0 : holdPauseMs_, writeError);
            return next();
        case R::StateOn:
            stateOn_ = managementReady_ = true;
            return next();
        case R::LogOn:
            send({"bytecount 1\n"}, writeError);
            return next();
        case R::Bytecount: {
            const QStringList values = r.data.split(',');
            if (values.size() == 2) {
                bytesIn_ = values[0].toULongLong();
                bytesOut_ = values[1].toULongLong();
            }
            return next();
        }
        case R::AuthAsked: {
            if (authUser_.isEmpty()) {
                // Nobody will answer: the request carried no credentials.
                LOG->warn("openvpn asks for a user name and password the request does not carry");
                return endAttempt(OpenVPNError::CREDENTIALS_NOT_GIVEN);
            }
            const auto reply = authUserLine(authUser_);
            if (!reply) {
                LOG->warn("The user name cannot be sent whole; not sent");
                return endAttempt(OpenVPNError::AUTH_ERROR);
            }
            send({*reply}, writeError);
            credentialsSent_ = true;
            return next();
        }
        case R::AuthUserTaken:
            if (!authPassword_.isEmpty()) {
                const auto reply = authPasswordLine(authPassword_);
                if (!reply) {
                    LOG->warn("The password cannot be sent whole; not sent");
                    return endAttempt(OpenVPNError::AUTH_ERROR);
                }
                send({*reply}, writeError);
            }
            return next();
        case R::Challenged:
            // The password was right, and the server asks for a one-time
            // code, which nobody here can type.
            return endAttempt(OpenVPNError::STATIC_CHALLENGE);
        case R::LoginRefused:
            // The attempt ends, unless the profile's token was what the server
            // refused (openvpn's next state says so).
            if (!tokenOnTrial_) return endAttempt(loginRefused(r.data));
            refusalWaits_ = true;
            return next();
        case R::KeyPassphrase:
            // Nobody here can type a key's passphrase: the attempt ends with the reason.
            return endAttempt(OpenVPNError::PRIVATE_KEY_PASSPHRASE);
        case R::Resolving:
            if (!walking) return next();
            // Only an entry's name is looked up (twice when it does not
            // resolve); its further addresses are not.
            if (!try_.resolving) goToNextEntry();
            try_.resolving = true;
            armStartLimit(Wait::Lookup);
            return next();
        case R::Trying:
            if (walking && !try_.named) {
                tryAt(r.data);
                armStartLimit(Wait::Try);
            }
            return next();
        case R::NameNotFound:
            if (onTry) {
                onShuffledName(r.data, {});
                // openvpn may look it up again (its resolv-retry), after a pause.
                armStartLimit(Wait::Lookup);
            }
            return next();
        case R::RouteAdding:
            lastRoute_ = r.data;
            return next();
        case R::RouteFailed:
            // Its log line came first and named the route; on netlink the
            // CONNECTED state then says ROUTE_ERROR, on a Mac SUCCESS.
            if (walking) return endAttempt(routeRefused());
            return next();
        case R::Connected: {
            QString remote;
            if (parseConnectedSuccessReply(line, remote)) {
                adapterInfo_.remoteIp = remote;
            } else {
                LOG->warn("Can't parse CONNECTED,SUCCESS control message");
            }
            connected_ = true;
            tokenOnTrial_ = false;
            cancelStartLimit();
            setCurrentState(ConnectionState::Connected);
            emit connected(cmdId_, protocolType_);
            return next();
        }
        case R::ConnectedBad:
            setCurrentState(ConnectionState::Disconnected);
            return fail(OpenVPNError::CONNECTED_ERROR);
        case R::Reconnecting:
            // Until the first connect, one entry's try ends and openvpn goes on.
            if (onTry) return tryEnded(r.restart, r.data);
            // After Active: the server closed the connection (openvpn would connect again).
            if (connected_ && r.restart == Restart::ConnectionReset) return serverClosed();
            if (r.restart == Restart::ConnectFailed) {
                setCurrentState(ConnectionState::Disconnected);
                return fail(OpenVPNError::CONNECTED_ERROR);
            }
            // The handshake failed before the first connect: openvpn would only
            // try again the same way (its log lines may come too late to say so).
            if (!connected_ && r.restart == Restart::TlsError) return endAttempt(OpenVPNError::TLS_HANDSHAKE_FAILED);
            managementReady_ = stateOn_ = false;
            setCurrentState(ConnectionState::Reconnecting);
            emit reconnecting(protocolType_);
            return next();
        case R::TryFailed:
            // In the walk, what ends one entry's try, not the attempt: openvpn goes on.
            if (onTry || !r.error) return next();
            if (connected_ && r.failure == Failure::Reset) return serverClosed();
            return fail(*r.error);
        case R::Unreadable:
            return fail({OpenVPNError::PROTOCOL,
                         serverLine(r.data.section('\t', 0, 0).toLatin1().constData(), r.data.section('\t', 1))});
        case R::DeviceOpened: {
            QString device;
            if (parseDeviceOpenedReply(line, device)) adapterInfo_.adapterName = device;
            return next();
        }
        case R::PushReceived: {
            bool redirect = false;
            if (!parsePushReply(line, adapterInfo_, redirect)) LOG->warn("Can't parse PUSH Received control message");
            for (const QString& option : line.section('\'', 1).section('\'', 0, 0).split(',')) {
                const QString network = routeNetwork(option.split(QLatin1Char(' '), Qt::SkipEmptyParts));
                if (!network.isEmpty()) pushedRoutes_ << network;
            }
            return next();
        }
        case R::Fails:
            return fail(*r.error);
        case R::Ends:
            return endAttempt(*r.error);
        case R::PassesOver:
            if (walking) return passEnded();
            [[fallthrough]];
        case R::Fatal:
            // openvpn ends on a fatal error: its message, where it may be shown, is the reason.
            return fail({OpenVPNError::OPENVPN_ENDED, shown(r.data)});
    }
    next();
}

// The start limit the table's reports arm (Wait), beside the table.
void OpenVPNConnection::armStartLimit(Wait wait) {
    startLimitMs_ = startLimitMs(wait);
    if (!startLimit_) startLimit_ = std::make_unique<boost::asio::steady_timer>(ioContext_);
    // A wait still pending ends as cancelled, and does nothing.
    startLimit_->expires_after(std::chrono::milliseconds(startLimitMs_));
    startLimit_->async_wait([this](const boost::system::error_code& e) { onStartLimit(e); });
}

int OpenVPNConnection::startLimitMs(Wait wait) const {
    // openvpn's first two lookups of a name go by before it says anything; a
    // further one (its resolv-retry) after a line and a pause of 5 s.
    const int lookup = 2 * resolverMs_ + connectLimitMs();
    switch (wait) {
        case Wait::Start:
            return connectLimitMs();
        case Wait::Release: {
            // The entry openvpn goes to next may be a name: remote-random, any.
            const int count = static_cast<int>(entries_.size());
            bool name = false;
            for (int i = 0; i < count; ++i) {
                const Entry& e = entries_[static_cast<size_t>(i)];
                name = name || (e.address.isEmpty() && (random_ || i == (current_ + 1) % count));
            }
            return holdPauseMs_ + (name ? lookup : connectLimitMs());
        }
        case Wait::Lookup:
            return lookup;
        case Wait::Try:
#ifdef KESTRAVA_TEST_HOOKS
            if (std::getenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS")) return connectLimitMs();
#endif
            // openvpn's own time for the address, and the start limit's time on
            // top for a busy machine.
            return (current_ >= 0 ? entries_[static_cast<size_t>(current_)].seconds * 1000 : 0) + connectLimitMs();
    }
    return connectLimitMs();
}

void OpenVPNConnection::cancelStartLimit() {
    if (startLimit_) startLimit_->cancel();
}

void OpenVPNConnection::onStartLimit(const boost::system::error_code& error) {
    if (error || connected_ || stop_ || reportedEnd_ || sigtermSent_) return;
    helper_->clearUnblockingCmd(cmdId_, protocolType_);
    if (current_ >= 0 && !try_.answered) {
        // The server openvpn still waits for has not answered either.
        Entry& entry = entries_[static_cast<size_t>(current_)];
        LOG->error("No answer from {} within {} s", entry.name.toStdString(), startLimitMs_ / 1000);
        if (entry.now() == Entry::Pending) entry.set(Entry::Silent);
        fail({OpenVPNError::NO_SERVER_ANSWERED, triedServers()});
    } else {
        if (!readBuffer_) {
            LOG->error("openvpn's management interface did not open within {} s", startLimitMs_ / 1000);
        } else {
            LOG->error("openvpn did not connect within {} s and said nothing of why", startLimitMs_ / 1000);
        }
        fail(OpenVPNError::NO_OPENVPN_SOCKET);
    }
    // Whatever read or connect still waits ends now, and with it the thread.
    std::lock_guard<std::mutex> lock(ioMutex_);
    boost::system::error_code ignored;
    if (socket_) socket_->close(ignored);
}

void OpenVPNConnection::releaseHold(int afterMs, boost::system::error_code& writeError) {
    if (afterMs <= 0) {
        send({"hold release\n"}, writeError);
        return;
    }
    LOG->info("openvpn's restart pause: its next try in {} s", afterMs / 1000);
    // The dialogue reads on meanwhile; a stop cancels the pause.
    holdPause_ = std::make_unique<boost::asio::steady_timer>(ioContext_, std::chrono::milliseconds(afterMs));
    holdPause_->async_wait([this](const boost::system::error_code& e) {
        if (e || stop_ || reportedEnd_) return;
        boost::system::error_code error;
        send({"hold release\n"}, error);
        // The pending read meets the same end and says what it was.
        if (error) LOG->warn("Write to OpenVPN socket connection failed, error: {}", error.message());
    });
}

void OpenVPNConnection::readOn() {
    boost::system::error_code none;
    checkErrorAndContinue(none, true);
}

void OpenVPNConnection::endAttempt(const vpn::ErrorEnums& error) {
    fail(error);
    if (sigtermSent_) return;
    boost::system::error_code ignored;
    send({"signal SIGTERM\n"}, ignored);
    helper_->clearUnblockingCmd(cmdId_, protocolType_);
    sigtermSent_ = true;
}

void OpenVPNConnection::tryAt(const QString& address) {
    try_.named = true;
    const QString port = address.section(QLatin1Char(':'), -1);
    if (try_.resolving) {
        onShuffledName({}, port);
    } else {
        const Entry* now = current_ < 0 ? nullptr : &entries_[static_cast<size_t>(current_)];
        const Entry& next = entries_[static_cast<size_t>(current_ + 1) % entries_.size()];
        const bool nextHasIt = random_ ? unvisitedAddressEntry(address) >= 0 : next.address == address;
        if (!now || !now->address.isEmpty() || now->addresses.contains(address) || nextHasIt) goToNextEntry(address);
    }
    entries_[static_cast<size_t>(current_)].addresses << address;
}

void OpenVPNConnection::Try::note(const Reading& r) {
    answered = answered || r.report == Report::ServerSpoke;
    unresolved = unresolved || r.report == Report::NameNotFound;
    unreachable = unreachable || r.failure == Failure::Unreachable;
    refused = refused || r.failure == Failure::Refused;
    tlsFailed = tlsFailed || r.failure == Failure::Tls;
    garbled = garbled || r.report == Report::Garbled;
    // openvpn's own words when it refuses what the server pushed, as it wrote them.
    if (pushRefusal.isEmpty() && r.report == Report::PushRefused) pushRefusal = r.data;
}

OpenVPNConnection::Entry::Outcome OpenVPNConnection::Try::outcome(Restart why) const {
    // The server spoke and pushed settings openvpn would not take.
    if (why == Restart::PushFailed || (why == Restart::None && !pushRefusal.isEmpty())) return Entry::PushRefused;
    if (unresolved || why == Restart::Unresolved) return Entry::Unresolved;
    if (unreachable || why == Restart::Unreachable) return Entry::Unreachable;
    // A UDP server's port closed: openvpn waits out the handshake all the same.
    if (refused) return Entry::Refused;
    if (why == Restart::ConnectFailed || why == Restart::ServerPoll || why == Restart::PingRestart)
        return Entry::Silent;
    if (why == Restart::TlsError || why == Restart::ConnectionReset || (why == Restart::None && tlsFailed))
        return answered ? Entry::TlsFailed : Entry::Silent;
    // openvpn dropped the server's message (a refusal's reason, say), then waited for settings in vain.
    if (garbled) return Entry::Unreadable;
    if (why == Restart::None) return Entry::Pending;
    if (why == Restart::NoPushReply) return Entry::NoSettings;
    return Entry::Ended;
}

void OpenVPNConnection::tryEnded(Restart why, const QString& reason) {
    const Entry::Outcome outcome = try_.outcome(why);
    Entry& entry = entries_[static_cast<size_t>(current_)];
    if (entry.now() == Entry::Pending || entry.now() == Entry::Silent) {
        entry.set(outcome);
        entry.reason = outcome == Entry::Ended        ? QString::fromStdString(shown(reason))
                       : outcome == Entry::PushRefused ? QString::fromStdString(shown(try_.pushRefusal))
                                                       : QString();
    }
    try_ = Try{};
    // openvpn would take the same settings from a lone server again and again.
    if (outcome == Entry::PushRefused && entries_.size() == 1) return passEnded();
    LOG->info("The profile's server {} failed: openvpn goes on", entry.name.toStdString());
    // openvpn holds again before its next try.
    managementReady_ = stateOn_ = false;
    readOn();
}

void OpenVPNConnection::goToNextEntry(const QString& address) {
    const int count = static_cast<int>(entries_.size());
    if (visitedInPass_ >= count) {
        ++pass_;
        visitedInPass_ = 0;
    }
    int next = (current_ + 1) % count;
    if (random_) {
        // openvpn shuffled the entries: an address says which, else the
        // first name not gone to yet (its lookup lines may say otherwise).
        next = address.isEmpty() ? unvisitedNameEntry({}, {}) : unvisitedAddressEntry(address);
        for (int i = 0; next < 0 && i < count; ++i)
            if (entries_[static_cast<size_t>(i)].pass < pass_) next = i;
        next = std::max(next, 0);
    }
    ++visitedInPass_;
    current_ = next;
    Entry& entry = entries_[static_cast<size_t>(next)];
    passBefore_ = entry.pass;
    entry.pass = pass_;
    entry.addresses.clear();
}

void OpenVPNConnection::onShuffledName(const QString& lookup, const QString& port) {
    if (!random_ || current_ < 0) return;
    const Entry& now = entries_[static_cast<size_t>(current_)];
    if ((lookup.isEmpty() || now.lookup == lookup) && (port.isEmpty() || now.port == port)) return;
    const int named = unvisitedNameEntry(lookup, port);
    if (named >= 0) takeEntry(named);
}

void OpenVPNConnection::takeEntry(int index) {
    Entry& was = entries_[static_cast<size_t>(current_)];
    Entry& now = entries_[static_cast<size_t>(index)];
    now.addresses = was.addresses;
    was.pass = passBefore_;
    passBefore_ = now.pass;
    now.pass = pass_;
    current_ = index;
}

int OpenVPNConnection::unvisitedAddressEntry(const QString& address) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.pass < pass_ && !e.address.isEmpty() && e.address == address) return static_cast<int>(i);
    }
    return -1;
}

int OpenVPNConnection::unvisitedNameEntry(const QString& lookup, const QString& port) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.pass >= pass_ || !e.address.isEmpty()) continue;
        if ((lookup.isEmpty() || e.lookup == lookup) && (port.isEmpty() || e.port == port)) return static_cast<int>(i);
    }
    return -1;
}

void OpenVPNConnection::passEnded() {
    LOG->warn("No server of the profile answered");
    // A profile with one server says what came of it as it always has.
    const Entry::Outcome only = entries_.size() == 1 ? entries_[0].outcome : Entry::Pending;
    const OpenVPNError code = only == Entry::TlsFailed     ? OpenVPNError::TLS_HANDSHAKE_FAILED
                              : only == Entry::Unreachable ? OpenVPNError::NETWORK_UNREACHABLE
                              : only == Entry::PushRefused ? OpenVPNError::PUSHED_OPTIONS_REFUSED
                              : only == Entry::Unreadable || only == Entry::NoSettings || only == Entry::Ended
                                  ? OpenVPNError::TRY_ENDED
                                  : OpenVPNError::NO_SERVER_ANSWERED;
    endAttempt({code, triedServers()});
}

std::string OpenVPNConnection::triedServers() const {
    std::string out;
    std::vector<std::pair<QString, QString>> named;
    for (const Entry& e : entries_) {
        if (e.pass < 0) continue;  // openvpn never went to it
        // A server listed twice is named once, with what came of it first
        // (in openvpn's last pass that went to it).
        if (std::find(named.begin(), named.end(), std::make_pair(e.name, e.proto)) != named.end()) continue;
        named.emplace_back(e.name, e.proto);
        if (!out.empty()) out += '\n';
        out += std::string(outcomeName(e.outcome)) + '\t' + nameOf(e).toStdString() + '\t' + e.proto.toStdString();
        if (!e.reason.isEmpty()) out += '\t' + e.reason.toStdString();
    }
    return out;
}

std::string OpenVPNConnection::serverLine(const char* outcome, const QString& words) const {
    if (entries_.empty()) return {};
    const Entry& e = entries_[static_cast<size_t>(std::max(current_, 0))];
    std::string out = std::string(outcome) + '\t' + nameOf(e).toStdString() + '\t' + e.proto.toStdString();
    const std::string said = shown(words);
    if (!said.empty()) out += '\t' + said;
    return out;
}

const char* OpenVPNConnection::outcomeName(Entry::Outcome outcome) {
    switch (outcome) {
        case Entry::Refused:
            return "refused";
        case Entry::Unresolved:
            return "unresolved";
        case Entry::Unreachable:
            return "unreachable";
        case Entry::TlsFailed:
            return "tls";
        case Entry::PushRefused:
            return "pushed";
        case Entry::Unreadable:
            return "unreadable";
        case Entry::NoSettings:
            return "nosettings";
        case Entry::Ended:
            return "ended";
        case Entry::Pending:
        case Entry::Silent:
            break;
    }
    return "silent";
}

QString OpenVPNConnection::nameOf(const Entry& e) {
    // An entry without a host of its own is named by the address openvpn went to.
    return e.name.startsWith(QLatin1Char(':')) && !e.addresses.isEmpty() ? e.addresses[0] : e.name;
}

vpn::ErrorEnums OpenVPNConnection::loginRefused(const QString& words) const {
    const std::string server = serverLine("refused", words);
    const bool saidWhy = std::count(server.begin(), server.end(), '\t') >= 3;
    // A bare refusal of the user name and password the profile sent: those are wrong.
    if (credentialsSent_ && !saidWhy) return OpenVPNError::AUTH_ERROR;
    return {OpenVPNError::SERVER_REFUSED, server};
}

void OpenVPNConnection::serverClosed() {
    // openvpn would connect again; the server's end is told as such.
    setCurrentStateAndEmitCrash(ConnectionState::Disconnected, cmdId_,
                                {OpenVPNError::SERVER_CLOSED, serverLine("closed", {})});
}

vpn::ErrorEnums OpenVPNConnection::routeRefused() const {
    // A route the profile names itself, which the server did not push (or
    // whose push the profile ignores): the profile's line is to be fixed.
    const QString network = lastRoute_.section(QLatin1Char(' '), 0, 0);
    for (const auto& [own, line] : profileRoutes_) {
        if (network.isEmpty() || own != network || (!routeNopull_ && pushedRoutes_.contains(network))) continue;
        return {OpenVPNError::ROUTE, serverLine("profile", lastRoute_) + '\t' + line.toStdString()};
    }
    return {OpenVPNError::ROUTE, serverLine("route", lastRoute_)};
}

QString OpenVPNConnection::routeNetwork(const QStringList& w) {
    if (w.size() >= 2 && w[0] == QLatin1String("route-ipv6")) {
        const auto subnet = QHostAddress::parseSubnet(w[1].contains('/') ? w[1] : w[1] + QLatin1String("/128"));
        return subnet.second < 0 ? QString() : subnet.first.toString() + '/' + QString::number(subnet.second);
    }
    if (w.size() < 2 || w[0] != QLatin1String("route")) return {};
    const QString mask = w.size() >= 3 && w[2] != QLatin1String("default") ? w[2] : QStringLiteral("255.255.255.255");
    const auto subnet = QHostAddress::parseSubnet(w[1] + '/' + mask);
    if (subnet.second < 0 || subnet.first.protocol() != QAbstractSocket::IPv4Protocol) return {};
    return subnet.first.toString() + '/' + QString::number(subnet.second);
}

QString OpenVPNConnection::routeIn(const QString& line) {
    const QString message = line.section(',', 2);
    const QStringList w = message.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Linux (netlink): "net_route_v4_add: 10.99.0.0/24 via 10.77.0.1 dev [NULL] table 0 metric -1".
    if (w.size() >= 4 && (w[0] == QLatin1String("net_route_v4_add:") || w[0] == QLatin1String("net_route_v6_add:")))
        return w[2] == QLatin1String("via") ? w[1] + QLatin1String(" via ") + w[3] : w[1];
    // A Mac: "/sbin/route add -net 10.99.0.0 10.77.0.1 255.255.255.0".
    if (w.size() >= 6 && w[0].endsWith(QLatin1String("/route")) && w[1] == QLatin1String("add") &&
        w[2] == QLatin1String("-net") && !w[3].startsWith('-') && !w[4].startsWith('-')) {
        const int bits = QHostAddress::parseSubnet(w[3] + '/' + w[5]).second;
        return w[3] + '/' + (bits < 0 ? w[5] : QString::number(bits)) + QLatin1String(" via ") + w[4];
    }
    // IPv6 on both: "add_route_ipv6(2001:db8::/64 -> fe80::1 metric -1) dev utun6".
    if (message.startsWith(QLatin1String("add_route_ipv6(")))
        return message.section('(', 1)
            .section(QLatin1String(" metric"), 0, 0)
            .replace(QLatin1String(" -> "), QLatin1String(" via "));
    return {};
}

bool OpenVPNConnection::parseConnectedSuccessReply(const QString& line, QString& remoteIp) {
    const QStringList parts = line.split(',');
    if (parts.size() != 8) {
        LOG->warn("Can't parse CONNECT SUCCESS message (inccorect number of words)");
        return false;
    }
    remoteIp = parts[4];
    if (remoteIp.isEmpty()) {
        LOG->warn("Can't parse CONNECT SUCCESS message (remote ip is empty)");
        return false;
    }
    return true;
}

bool OpenVPNConnection::parseDeviceOpenedReply(const QString& line, QString& device) {
    const QStringList parts = line.split(',');
    if (parts.size() != 3) {
        LOG->warn("Can't parse opened device message");
        return false;
    }
    const QStringList words = parts[2].split(' ');
    if (words.size() != 4) {
        LOG->warn("Can't parse opened device message (divide into 4 strings)");
        return false;
    }
    device = words[3];
    LOG->assert_(device.contains(QLatin1String("tun")), "Not find tun");
    return !device.isEmpty();
}

bool OpenVPNConnection::parsePushReply(const QString& line, NetworkUtils::AdapterGatewayInfo& out, bool& redirect) {
    const int first = line.indexOf('\'');
    const int last = line.lastIndexOf('\'');
    if (first < 0) return false;
    const QStringList parts = line.mid(first + 1, last - first - 1).split(',');
    redirect = false;
    out = NetworkUtils::AdapterGatewayInfo{};
    for (const QString& part : parts) {
        if (has(part, "redirect-gateway def1")) {
            redirect = true;
        } else if (has(part, "route-gateway")) {
            const QStringList words = part.split(' ');
            if (words.size() != 2) {
                LOG->warn("Can't parse route-gateway message");
                return false;
            }
            if (!IpValidation::isIp(words[1])) {
                LOG->warn("Can't parse route-gateway message (incorrect IPv4 address)");
                return false;
            }
            out.gateway = words[1];
        } else if (has(part, "ifconfig")) {
            const QStringList words = part.split(' ');
            if (words.size() != 3) {
                LOG->warn("Can't parse ifconfig message");
                return false;
            }
            if (!IpValidation::isIp(words[1])) {
                LOG->warn("Can't parse ifconfig message (incorrect IPv4 address)");
                return false;
            }
            out.adapterIp = words[1];
        } else if (has(part, "dhcp-option")) {
            const QStringList words = part.split(' ');
            if (words.size() != 3) {
                LOG->warn("Can't parse dhcp-option message");
                return false;
            }
            if (words[1] == QLatin1String("DNS")) {
                if (!IpValidation::isIp(words[2])) {
                    LOG->warn("Can't parse dhcp-option DNS message (incorrect IPv4 address)");
                    return false;
                }
                out.dnsServers << words[2];
            }
        }
    }
    return true;
}

}  // namespace Connection

// openvpn's management dialogue: line by line, on the connection's thread.
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <QHostAddress>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <istream>

#include "common/utils/openvpn_reason.h"
#include "logger/logger.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "utils/ip_validation.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::OpenVPNError;

namespace {

bool has(const QString& line, const char* text) {
    return line.contains(QLatin1String(text), Qt::CaseInsensitive);
}
bool begins(const QString& line, const char* text) {
    return line.startsWith(QLatin1String(text), Qt::CaseInsensitive);
}

struct LogFailure {
    const char* text;
    OpenVPNError error;
};

constexpr LogFailure kUdpFailures[] = {
    {"No buffer space available (WSAENOBUFS) (code=10055)", OpenVPNError::UDP_CANT_ASSIGN},
    {"No Route to Host (WSAEHOSTUNREACH) (code=10065)", OpenVPNError::UDP_CANT_ASSIGN},
    {"UDPv4: Can't assign requested address", OpenVPNError::UDP_CANT_ASSIGN},
    {"Can't assign requested address (code=49)", OpenVPNError::UDP_CANT_ASSIGN},
    {"No buffer space available (code=55)", OpenVPNError::UDP_NO_BUFFER_SPACE},
    {"Network is down (code=50)", OpenVPNError::UDP_NETWORK_DOWN},
};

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
    handleLine(line);
}

void OpenVPNConnection::handleLine(const QString& line) {
    boost::system::error_code writeError;
    const auto next = [&] { checkErrorAndContinue(writeError, true); };
    const auto failAndStop = [&](const vpn::ErrorEnums& e) {
        fail(e);
        if (!sigtermSent_) {
            boost::system::error_code ignored;
            send({"signal SIGTERM\n"}, ignored);
            helper_->clearUnblockingCmd(cmdId_, protocolType_);
            sigtermSent_ = true;
        }
    };
    // The server refused the login: the attempt ends, unless the profile's
    // token was what it refused (openvpn's next state says so).
    const auto refusedLogin = [&] {
        // A dynamic challenge: the password was right, and the server asks
        // for a one-time code, which nobody here can type.
        if (has(line, "CRV1:")) return failAndStop(OpenVPNError::STATIC_CHALLENGE);
        if (!tokenOnTrial_) return failAndStop(loginRefused(line));
        refusalWaits_ = true;
        next();
    };

    if (!connected_ && handleServerLine(line)) return;
    if (has(line, "HOLD:Waiting for hold release")) {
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
    }
    if (has(line, "SUCCESS: real-time state notification set to ON")) {
        stateOn_ = managementReady_ = true;
        return next();
    }
    if (has(line, "SUCCESS: real-time log notification set to ON")) {
        send({"bytecount 1\n"}, writeError);
        return next();
    }
    // No second release here: openvpn went on at the first, and a release
    // it got later would cut its next restart pause short.
    if (has(line, "SUCCESS: bytecount interval changed")) return next();
    if (has(line, "PASSWORD:Need 'Auth' username/password")) {
        if (authUser_.isEmpty()) {
            // Nobody will answer: the request carried no credentials.
            LOG->warn("openvpn asks for a user name and password the request does not carry");
            return failAndStop(OpenVPNError::CREDENTIALS_NOT_GIVEN);
        }
        const auto reply = authUserLine(authUser_);
        if (!reply) {
            LOG->warn("The user name cannot be sent whole; not sent");
            return failAndStop(OpenVPNError::AUTH_ERROR);
        }
        send({*reply}, writeError);
        credentialsSent_ = true;
        return next();
    }
    if (has(line, "PASSWORD:Need 'HTTP Proxy' username/password") ||
        has(line, "'HTTP Proxy' username entered, but not yet verified"))
        return next();
    if (has(line, "'Auth' username entered, but not yet verified")) {
        if (!authPassword_.isEmpty()) {
            const auto reply = authPasswordLine(authPassword_);
            if (!reply) {
                LOG->warn("The password cannot be sent whole; not sent");
                return failAndStop(OpenVPNError::AUTH_ERROR);
            }
            send({*reply}, writeError);
        }
        return next();
    }
    if (has(line, "PASSWORD:Verification Failed: 'Auth'")) return refusedLogin();
    // Nobody here can type a key's passphrase: the attempt ends with the reason.
    if (has(line, "PASSWORD:Need 'Private Key' password")) return failAndStop(OpenVPNError::PRIVATE_KEY_PASSPHRASE);
    if (has(line, "There are no TAP-Windows") && has(line, "Wintun") && has(line, "adapters on this system."))
        return failAndStop(OpenVPNError::NO_INSTALLED_TUN_TAP);
    if (begins(line, ">BYTECOUNT:")) {
        const QStringList parts = line.split(':');
        if (parts.size() >= 2) {
            const QStringList values = parts[1].split(',');
            if (values.size() == 2) {
                bytesIn_ = values[0].toULongLong();
                bytesOut_ = values[1].toULongLong();
            }
        }
        return next();
    }
    if (begins(line, ">STATE:")) {
        // A refused token: openvpn starts again from its management hold,
        // with the password, still in this attempt.
        if (refusalWaits_) {
            refusalWaits_ = tokenOnTrial_ = false;
            if (!has(line, "RECONNECTING,auth-failure (auth-token)")) return failAndStop(OpenVPNError::AUTH_ERROR);
            LOG->info("The server refused the profile's auth-token: openvpn tries the user name and password");
            managementReady_ = stateOn_ = false;
            return next();
        }
        if (has(line, "connection-failed")) {
            setCurrentState(ConnectionState::Disconnected);
            return fail(OpenVPNError::CONNECTED_ERROR);
        }
        if (has(line, "CONNECTED,SUCCESS")) {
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
        if (has(line, "CONNECTED,ERROR")) {
            setCurrentState(ConnectionState::Disconnected);
            return fail(OpenVPNError::CONNECTED_ERROR);
        }
        // The handshake failed before the first connect: openvpn would only
        // try again the same way (its log lines may come too late to say so).
        if (has(line, "RECONNECTING,tls-error") && !connected_) return failAndStop(OpenVPNError::TLS_HANDSHAKE_FAILED);
        if (has(line, "RECONNECTING")) {
            managementReady_ = stateOn_ = false;
            setCurrentState(ConnectionState::Reconnecting);
            emit reconnecting(protocolType_);
            return next();
        }
        return next();
    }
    if (has(line, "Network unreachable, restarting")) return fail(OpenVPNError::NETWORK_UNREACHABLE);
    if (begins(line, ">LOG:")) {
        if (has(line, "UDP")) {
            for (const LogFailure& f : kUdpFailures) {
                if (has(line, f.text)) return fail(f.error);
            }
        }
        if ((has(line, "Initialization Sequence Completed") &&
             !has(line, "Initialization Sequence Completed With Errors")) ||
            has(line, "CONNECTED,SUCCESS"))
            return next();
        if (has(line, "write_wintun") && has(line, "head/tail value is over capacity"))
            return fail(OpenVPNError::WINTUN_OVER_CAPACITY);
        if (has(line, "TCP:") && has(line, "failed")) return fail(OpenVPNError::TCP_ERROR);
        if (has(line, "Initialization Sequence Completed With Errors"))
            return fail(OpenVPNError::INITIALIZATION_SEQUENCE_COMPLETED_WITH_ERRORS);
        // The server refused the user name or password.
        if (has(line, "AUTH_FAILED")) return refusedLogin();
        if (has(line, "failed, will try again in") || has(line, "can't ask for 'Enter Auth"))
            return fail(OpenVPNError::AUTH);
        if (has(line, "TLS Error") || has(line, "TLS handshake failed"))
            return fail(OpenVPNError::TLS_HANDSHAKE_FAILED);
        if (has(line, "Network unreachable")) return fail(OpenVPNError::NETWORK);
        if (has(line, "Decrypt error: bad packet ID (may be a replay):")) return next();
        if (has(line, "Connection reset") || line.contains(QLatin1String("Timeout")))
            return fail(OpenVPNError::TIMEOUT);
        // openvpn names each route before it adds it; one it could not add
        // stays missing while openvpn goes on, connected.
        if (const QString route = routeIn(line); !route.isEmpty()) {
            lastRoute_ = route;
            return next();
        }
        // The server's data cannot be read: openvpn drops it packet by packet and goes on.
        if (has(line, "decompression header byte") || has(line, "decompression error"))
            return fail({OpenVPNError::PROTOCOL, serverLine("compression", line.section(',', 2))});
        if (has(line, "Missing external certificate"))
            return fail({OpenVPNError::PROTOCOL, serverLine("data", line.section(',', 2))});
        if (has(line, "device") && has(line, "opened")) {
            QString device;
            if (parseDeviceOpenedReply(line, device)) adapterInfo_.adapterName = device;
            return next();
        }
        if (has(line, "PUSH: Received control message:")) {
            bool redirect = false;
            if (!parsePushReply(line, adapterInfo_, redirect)) LOG->warn("Can't parse PUSH Received control message");
            return next();
        }
        if (has(line, "write UDP: Unknown error (code=10065)") || has(line, "write UDP: Unknown error (code=10054)") ||
            has(line, "write UDP: Unknown error (code=10051)"))
            return fail(OpenVPNError::UDP_NETWORK_UNREACHABLE);
        return next();
    }
    if (has(line, "Network is unreachable")) return fail(OpenVPNError::NETWORK_UNREACHABLE);
    if (has(line, ">FATAL:All tap-windows6 adapters on this system are currently in use"))
        return fail(OpenVPNError::ALL_TAP_IN_USE);
    if (has(line, ">FATAL:All wintun adapters on this system are currently in use") ||
        has(line, ">Failed running command (--up/--down):"))
        return fail(OpenVPNError::WINTUN_FATAL_ERROR);
    // openvpn ends on a fatal error: its message, where it may be shown, is the reason.
    if (begins(line, ">FATAL:")) return fail({OpenVPNError::OPENVPN_ENDED, shown(line.mid(7))});
    next();
}

// Each report of openvpn's walk, what it moves and what the start limit then allows:
//   Held          the restart pause it names (none at the first)  Release, the pause on top
//                 (the hold's own rule releases it once the pause has passed)
//   Resolving     the next entry, at a name's first lookup         Lookup
//   Trying        the entry tried (tryAt)                          Try
//   NameNotFound  remote-random: the name the line names           Lookup
//   TryFailed     nothing: the RECONNECTING state that follows     as it was
//   TryEnded      the entry's outcome; openvpn goes on             as it was
//   PassesOver    the attempt ends                                 off
//   RouteFailed   the attempt ends, openvpn stopped                off
bool OpenVPNConnection::handleServerLine(const QString& line) {
    if (refusalWaits_) return false;
    const Report report = reportOf(line);
    if (current_ >= 0 && report != Report::Trying && begins(line, ">LOG:")) try_.note(line);
    switch (report) {
        case Report::Other:
            return false;
        case Report::Held:
            // The first hold goes at once; a later one names openvpn's restart pause.
            holdPauseMs_ = logOn_ ? 1000 * std::clamp(line.section(':', -1).trimmed().toInt(), 0, 24 * 3600) : 0;
            armStartLimit(Wait::Release);
            return false;
        case Report::Resolving:
            // Only an entry's name is looked up (twice when it does not
            // resolve); its further addresses are not.
            if (!try_.resolving) goToNextEntry();
            try_.resolving = true;
            armStartLimit(Wait::Lookup);
            return readOn();
        case Report::Trying:
            tryAt(addressIn(line));
            armStartLimit(Wait::Try);
            return false;
        case Report::NameNotFound:
            onShuffledName(line.section(QLatin1String("host address: "), 1).section(QLatin1Char(' '), 0, 0), {});
            // openvpn may look it up again (its resolv-retry), after a pause.
            armStartLimit(Wait::Lookup);
            return readOn();
        case Report::TryFailed:
            return readOn();
        case Report::TryEnded:
            return tryEnded(line);
        case Report::PassesOver:
            return passEnded();
        case Report::RouteFailed:
            // Its log line came first and named the route; on netlink the
            // CONNECTED state then says ROUTE_ERROR, on a Mac SUCCESS.
            return endAttempt(routeRefused());
    }
    return false;
}

OpenVPNConnection::Report OpenVPNConnection::reportOf(const QString& line) const {
    if (begins(line, ">FATAL:") && has(line, "connect-retry-max")) return Report::PassesOver;
    if (has(line, "HOLD:Waiting for hold release")) return Report::Held;
    const bool state = begins(line, ">STATE:");
    const bool log = begins(line, ">LOG:");
    if (state && has(line, ",RESOLVE,")) return Report::Resolving;
    if (log && !try_.named && !addressIn(line).isEmpty()) return Report::Trying;
    if ((log && isRouteFailure(line)) || (state && has(line, ",CONNECTED,ROUTE_ERROR,"))) return Report::RouteFailed;
    if (current_ < 0) return Report::Other;
    if (log && has(line, "RESOLVE: Cannot resolve host address")) return Report::NameNotFound;
    // What ends one entry's try, not the attempt: openvpn goes on.
    if (log && (has(line, "Network is unreachable") || has(line, "Network unreachable") ||
                (has(line, "TCP: connect to") && has(line, "failed")) || has(line, "ECONNREFUSED") ||
                has(line, "TLS Error") || has(line, "TLS handshake failed") || has(line, "Connection reset")))
        return Report::TryFailed;
    if (state && has(line, ",RECONNECTING,")) return Report::TryEnded;
    return Report::Other;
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

bool OpenVPNConnection::readOn() {
    boost::system::error_code none;
    checkErrorAndContinue(none, true);
    return true;
}

bool OpenVPNConnection::endAttempt(const vpn::ErrorEnums& error) {
    fail(error);
    if (sigtermSent_) return true;
    boost::system::error_code ignored;
    send({"signal SIGTERM\n"}, ignored);
    helper_->clearUnblockingCmd(cmdId_, protocolType_);
    sigtermSent_ = true;
    return true;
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

void OpenVPNConnection::Try::note(const QString& line) {
    answered = answered || has(line, "TLS: Initial packet from");
    unresolved = unresolved || has(line, "RESOLVE: Cannot resolve host address");
    unreachable = unreachable || has(line, "Network is unreachable") || has(line, "Network unreachable");
    refused = refused || (has(line, "TCP: connect to") && has(line, "failed") && has(line, "Connection refused")) ||
              has(line, "ECONNREFUSED");
    tlsFailed = tlsFailed || has(line, "TLS Error") || has(line, "TLS handshake failed");
    // openvpn's own words when it refuses what the server pushed (its
    // "Options error:" lines for a pushed option it merely skips do not end a try).
    if (pushRefusal.isEmpty() && line.contains(QLatin1String("OPTIONS ERROR:"))) pushRefusal = line.section(',', 2);
}

OpenVPNConnection::Entry::Outcome OpenVPNConnection::Try::outcome(const QString& line) const {
    // The server spoke and pushed settings openvpn would not take.
    if (has(line, "process-push-msg-failed") || (line.isEmpty() && !pushRefusal.isEmpty())) return Entry::PushRefused;
    if (unresolved || has(line, "Could not determine IPv4/IPv6 protocol")) return Entry::Unresolved;
    if (unreachable || has(line, "network-unreachable")) return Entry::Unreachable;
    // A UDP server's port closed: openvpn waits out the handshake all the same.
    if (refused) return Entry::Refused;
    if (has(line, "connection-failed") || has(line, "server_poll")) return Entry::Silent;
    if (has(line, "tls-error") || has(line, "connection-reset") || (line.isEmpty() && tlsFailed))
        return answered ? Entry::TlsFailed : Entry::Silent;
    return Entry::Pending;
}

bool OpenVPNConnection::tryEnded(const QString& line) {
    const Entry::Outcome outcome = try_.outcome(line);
    if (outcome == Entry::Pending) return false;  // not one entry's failure: the attempt's
    Entry& entry = entries_[static_cast<size_t>(current_)];
    if (entry.now() == Entry::Pending || entry.now() == Entry::Silent) {
        entry.set(outcome);
        entry.reason = QString::fromStdString(shown(try_.pushRefusal));
    }
    try_ = Try{};
    // openvpn would take the same settings from a lone server again and again.
    if (outcome == Entry::PushRefused && entries_.size() == 1) return passEnded();
    LOG->info("The profile's server {} failed: openvpn goes on", entry.name.toStdString());
    // openvpn holds again before its next try.
    managementReady_ = stateOn_ = false;
    return readOn();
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

QString OpenVPNConnection::addressIn(const QString& line) {
    // The address openvpn is about to use, as its log names it.
    for (const char* before : {"Preserving recently used remote address: ", "link remote: ",
                               "Attempting to establish TCP connection with "}) {
        const int at = line.indexOf(QLatin1String(before));
        if (at < 0) continue;
        const QString address = line.mid(at + static_cast<int>(strlen(before))).section(QLatin1Char(' '), 0, 0);
        return address.mid(address.indexOf(QLatin1Char(']')) + 1);  // without "[AF_INET]"
    }
    return {};
}

bool OpenVPNConnection::passEnded() {
    LOG->warn("No server of the profile answered");
    // A profile with one server says what came of it as it always has.
    const Entry::Outcome only = entries_.size() == 1 ? entries_[0].outcome : Entry::Pending;
    const OpenVPNError code = only == Entry::TlsFailed     ? OpenVPNError::TLS_HANDSHAKE_FAILED
                              : only == Entry::Unreachable ? OpenVPNError::NETWORK_UNREACHABLE
                              : only == Entry::PushRefused ? OpenVPNError::PUSHED_OPTIONS_REFUSED
                                                           : OpenVPNError::NO_SERVER_ANSWERED;
    return endAttempt({code, triedServers()});
}

std::string OpenVPNConnection::triedServers() const {
    static const char* const kOutcome[] = {"silent", "refused", "silent", "unresolved", "unreachable", "tls", "pushed"};
    std::string out;
    std::vector<std::pair<QString, QString>> named;
    for (const Entry& e : entries_) {
        if (e.pass < 0) continue;  // openvpn never went to it
        // A server listed twice is named once, with what came of it first
        // (in openvpn's last pass that went to it).
        if (std::find(named.begin(), named.end(), std::make_pair(e.name, e.proto)) != named.end()) continue;
        named.emplace_back(e.name, e.proto);
        if (!out.empty()) out += '\n';
        out += std::string(kOutcome[e.outcome]) + '\t' + nameOf(e).toStdString() + '\t' + e.proto.toStdString();
        if (e.outcome == Entry::PushRefused && !e.reason.isEmpty()) out += '\t' + e.reason.toStdString();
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

QString OpenVPNConnection::nameOf(const Entry& e) {
    // An entry without a host of its own is named by the address openvpn went to.
    return e.name.startsWith(QLatin1Char(':')) && !e.addresses.isEmpty() ? e.addresses[0] : e.name;
}

vpn::ErrorEnums OpenVPNConnection::loginRefused(const QString& line) const {
    // The server's own words: "AUTH_FAILED,WORDS" in the log, "['WORDS']" after a failed verification.
    QString words = line.section(QLatin1String("AUTH_FAILED,"), 1);
    if (words.isEmpty() && line.endsWith(QLatin1String("']")) && line.contains(QLatin1String("['")))
        words = line.section(QLatin1String("['"), 1).chopped(2);
    const std::string server = serverLine("refused", words);
    const bool saidWhy = std::count(server.begin(), server.end(), '\t') >= 3;
    // A bare refusal of the user name and password the profile sent: those are wrong.
    if (credentialsSent_ && !saidWhy) return OpenVPNError::AUTH_ERROR;
    return {OpenVPNError::SERVER_REFUSED, server};
}

vpn::ErrorEnums OpenVPNConnection::routeRefused() const {
    return {OpenVPNError::ROUTE, serverLine("route", lastRoute_)};
}

bool OpenVPNConnection::isRouteFailure(const QString& line) {
    // openvpn 2.6: "ERROR: Linux route add command failed", "ERROR: Linux IPv6
    // route can't be added", "ERROR: OS X route add command failed: ...",
    // "ERROR: MacOS X route add -inet6 command failed: ..." (a "NOTE:" that the
    // route exists already is no failure); older ones: "Route addition failed".
    return has(line, "Route addition failed") ||
           (has(line, "ERROR:") &&
            ((has(line, "route add") && has(line, "command failed")) || has(line, "route can't be added")));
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

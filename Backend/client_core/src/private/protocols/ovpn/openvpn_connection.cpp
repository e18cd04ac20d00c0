#include "protocols/ovpn/openvpn_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "common/global/application_paths.h"
#include "common/global/standard_paths.h"
#include "helper/exec_names.h"
#include "helper/i_helper.h"
#include "logger/logger.h"
#include "ovpn_reader.h"
#include "utils/available_port.h"

namespace Connection {

using vpn::ConnectionState;
using vpn::protocols::OpenVPNError;

OpenVPNConnection* g_openvpn_this_ = nullptr;

namespace {

const QRegularExpression& pattern(const char* text) {
    // One compiled pattern per literal; those below live for the process.
    static std::mutex mutex;
    static std::map<const char*, QRegularExpression> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(text);
    if (it == cache.end())
        it = cache.emplace(text, QRegularExpression(text, QRegularExpression::MultilineOption)).first;
    return it->second;
}

constexpr const char* kUpPattern = "^\\s*up\\b.*$";
constexpr const char* kDownPattern = "^\\s*down\\b.*$";
constexpr const char* kScriptSecurityPattern = "^\\s*script-security\\s+\\d+";
// openvpn's first login then is the token (a blank one for a user name alone).
constexpr const char* kAuthTokenPattern = "^\\s*auth-token(-user)?\\s+\\S";
constexpr const char* kAuthUserPassPattern = "^\\s*auth-user-pass(\\s|$)";
// The script lines go in front of the <ca> block, whatever it holds, else at the start.
constexpr const char* kCaBlockPattern = "^[ \\t]*<ca>";

// The longest "Auth" reply, line feed included, that openvpn takes whole.
constexpr size_t kMaxAuthLine = 1023;

std::optional<std::string> quoted(const QString& value) {
    const std::string text = value.toStdString();
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> authLine(const char* command, const QString& value) {
    const auto text = quoted(value);
    if (!text) return std::nullopt;
    std::string line = std::string(command) + " \"Auth\" " + *text + "\n";
    if (line.size() > kMaxAuthLine) return std::nullopt;
    return line;
}

// A profile openvpn cannot read goes on: the daemon says what is wrong with it.
bool asksForTap(const QString& config) {
    const ovpn_reader::Read read = ovpn_reader::readProfile(config.toStdString());
    return read.error.empty() && ovpn_reader::asksForTap(read.directives);
}

// The daemon adds the request's credentials as openvpn's "auth-user-pass".
bool asksForChallenge(const QString& config, bool credentials) {
    const ovpn_reader::Read read = ovpn_reader::readProfile(config.toStdString());
    std::vector<ovpn_reader::Directive> added(credentials ? 1 : 0);
    if (credentials) added[0].words = {"auth-user-pass"};
    return read.error.empty() && ovpn_reader::asksForChallenge(read.directives, added);
}

// A host or port from the profile as a message may show it: no control
// characters or separators of the record, and not all of a long one.
QString shownName(const std::string& text) {
    constexpr int kMaxShown = 64;
    const QString name = QString::fromStdString(text);
    QString out;
    for (const QChar c : name.left(kMaxShown)) out += c.isPrint() && c != QLatin1Char(',') ? c : QLatin1Char('?');
    return name.size() > kMaxShown ? out + QChar(0x2026) : out;
}

// The longest the system resolver may take for one lookup that gets no
// answer: each name server's timeout for each attempt (resolv.conf, with
// glibc's defaults and caps), the IPv4 and IPv6 queries one after the other;
// no less than a minute, as a Mac's resolver does not take those options.
int resolverSeconds() {
    int servers = 0, timeout = 5, attempts = 2;
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.read(64 * 1024).split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words[0] == "nameserver") ++servers;
            if (words[0] != "options") continue;
            for (const QByteArray& w : words) {
                if (w.startsWith("timeout:")) timeout = w.mid(8).toInt();
                if (w.startsWith("attempts:")) attempts = w.mid(9).toInt();
            }
        }
    }
    const int seconds = std::clamp(servers, 1, 3) * std::clamp(timeout, 1, 30) * std::clamp(attempts, 1, 5) * 2;
    return std::max(seconds, 60);
}

bool isAddress(const std::string& host) {
    in6_addr six{};
    in_addr four{};
    return ::inet_pton(AF_INET, host.c_str(), &four) == 1 || ::inet_pton(AF_INET6, host.c_str(), &six) == 1;
}

}  // namespace

OpenVPNConnection::OpenVPNConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent)
    : VPNConnection(protocol, helper, parent) {
    LOG->assert_(g_openvpn_this_ == nullptr, "g_openvpn_this_ != nullptr");
    g_openvpn_this_ = this;
    // A stop reaches the dialogue at once rather than at openvpn's next line.
    connect(
        this, &VPNConnection::stopThread, this,
        [this] { boost::asio::post(ioContext_, [this] { onStopRequested(); }); }, Qt::DirectConnection);
    // The daemon tells when openvpn has ended: a stop under way looks at once.
    // The id is compared on the connection's thread, which sets it: a notice
    // heard before the start's answer was read still counts.
    if (helper_)
        connect(helper_, &IHelper::crashConnectVPN, this, [this](ServiceCommunication::CmdAnswer answer) {
            if (answer.cmdId == 0) return;
            boost::asio::post(ioContext_, [this, id = answer.cmdId] {
                if (id != cmdId_) return;  // another tool's, or posted before another attempt started
                endNoticed_ = true;
                if (stopping_ && endWatch_) endWatch_->cancel();
            });
        });
}

OpenVPNConnection::~OpenVPNConnection() {
    LOG->debug("Start Wait");
    stopAndWait();
    LOG->debug("Close Wait");
    removeManagementPassword();
    if (g_openvpn_this_ == this) g_openvpn_this_ = nullptr;
}

int OpenVPNConnection::connectLimitMs() const {
#ifdef KESTRAVA_TEST_HOOKS
    if (const char* limit = std::getenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS")) return std::atoi(limit);
#endif
    return kConnectLimitMs;
}

QString OpenVPNConnection::managementPasswordFile() const {
    std::lock_guard<std::mutex> lock(passwordFileMutex_);
    return passwordFile_;
}

QString OpenVPNConnection::fixedUpOrDown(QString config) {
    if (config.isEmpty()) return config;  // ends as an empty profile, not as a script alone
    const QRegularExpression& up = pattern(kUpPattern);
    const QRegularExpression& down = pattern(kDownPattern);
    const QRegularExpression& security = pattern(kScriptSecurityPattern);
    config.replace(up, "up %1");
    config.replace(down, "down %2");
    const bool hasSecurity = security.match(config).hasMatch();
    const bool hasUp = up.match(config).hasMatch();
    const bool hasDown = down.match(config).hasMatch();
    if (hasSecurity && hasUp && hasDown) return config;
    QString block;
    if (!hasSecurity) block += "script-security 2\n";
    if (!hasUp) block += "up %1\n";
    if (!hasDown) block += "down %2\n";
    // Every profile gets the DNS script, whether its CA is a block, a file,
    // a pkcs12 bundle or a peer fingerprint: without it the pushed DNS
    // server is never set.
    const QRegularExpressionMatch ca = pattern(kCaBlockPattern).match(config);
    config.insert(ca.hasMatch() ? ca.capturedStart() : 0, block);
    return config;
}

std::optional<std::string> OpenVPNConnection::authUserLine(const QString& user) {
    return authLine("username", user);
}

std::optional<std::string> OpenVPNConnection::authPasswordLine(const QString& password) {
    return authLine("password", password);
}

void OpenVPNConnection::startConnectVPN(const VpnServerInformation& info) {
    LOG->debug("Connection protocol: {}", enum_name::name(protocolType_));
    const QString& text = protocolType_ == protocol::VpnProtocolType::OpenVpnTcp ? info.openVpnConfigTcp
                                                                                 : info.openVpnConfig;
    authFilePath_ = info.credentialsPath;
    config_ = fixedUpOrDown(text);
    adapterInfo_ = NetworkUtils::AdapterGatewayInfo{};
}

bool OpenVPNConnection::writeManagementPassword() {
    removeManagementPassword();
    QString folder = global::StandardPaths::tempLocation();
    if (folder.isEmpty() || folder.contains(QRegularExpression("\\s"))) folder = QStringLiteral("/tmp");
    QByteArray random(16, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    managementPassword_ = random.toHex().toStdString();
    QByteArray name(8, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(name.data()),
                                         reinterpret_cast<quint32*>(name.data() + name.size()));
    const QString path = folder + "/kestrava-mgmt-" + QString::fromLatin1(name.toHex());
    const QByteArray file = QFile::encodeName(path);
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const std::string content = managementPassword_ + "\n";
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    std::lock_guard<std::mutex> lock(passwordFileMutex_);
    passwordFile_ = path;
    if (!written) {
        ::unlink(file.constData());
        passwordFile_.clear();
    }
    return written;
}

void OpenVPNConnection::removeManagementPassword() {
    std::lock_guard<std::mutex> lock(passwordFileMutex_);
    if (passwordFile_.isEmpty()) return;
    ::unlink(QFile::encodeName(passwordFile_).constData());
    passwordFile_.clear();
}

void OpenVPNConnection::fail(const vpn::ErrorEnums& error) {
    cancelStartLimit();
    setCurrentStateAndEmitError(ConnectionState::Disconnected, cmdId_, error);
}

void OpenVPNConnection::failWithEndReason(OpenVPNError otherwise) {
    // The management connection went before openvpn connected: when openvpn
    // has ended, the daemon gives the line of its output that says why. Its
    // end is noticed a moment after the connection goes: asked for a while.
    constexpr int kTries = 20;
    constexpr auto kPause = std::chrono::milliseconds(50);
    for (int i = 0; helper_ && !stop_ && i < kTries; ++i) {
        ServiceCommunication::CmdAnswer answer{};
        if (!helper_->getUnblockingCmdStatus(cmdId_, protocolType_, answer)) break;
        if (answer.executed == 0) {
            if (answer.error.empty()) break;
            answer.error = logged(QString::fromStdString(answer.error));
            LOG->warn("openvpn ended: {}", answer.error);
            if (current_ >= 0 && !connected_ && answer.error.find("connect-retry-max") != std::string::npos) {
                // The pass ended and openvpn went before its last lines reached
                // the management connection: the last try's own lines tell.
                Entry& entry = entries_[static_cast<size_t>(current_)];
                const Entry::Outcome last = try_.outcome(Restart::None);
                if (entry.now() == Entry::Pending || (entry.now() == Entry::Silent && last != Entry::Pending))
                    entry.set(last == Entry::Pending ? Entry::Silent : last);
                passEnded();
                return;
            }
            return fail({OpenVPNError::OPENVPN_ENDED, answer.error});
        }
        std::this_thread::sleep_for(kPause);
    }
    fail(otherwise);
}

void OpenVPNConnection::readEntries() {
    const ovpn_reader::Read read = ovpn_reader::readProfile(config_.toStdString());
    ownRetryMax_ = read.error.empty() && ovpn_reader::setsConnectRetryMax(read.directives);
    random_ = std::any_of(read.directives.begin(), read.directives.end(), [](const ovpn_reader::Directive& d) {
        return !d.isInline && !d.words.empty() && d.words[0] == "remote-random";
    });
    resolverMs_ = resolverSeconds() * 1000;
    if (read.error.empty()) {
        for (const ovpn_reader::Directive& d : read.directives) {
            if (d.isInline || d.words.empty()) continue;
            if (d.words[0] == "route-nopull") routeNopull_ = true;
            QStringList words;
            for (const std::string& w : d.words) words << QString::fromStdString(w);
            const QString network = routeNetwork(words);
            if (!network.isEmpty()) profileRoutes_.emplace_back(network, shownName(words.join(' ').toStdString()));
        }
    }
    const std::vector<ovpn_reader::Entry> found =
        read.error.empty() ? ovpn_reader::entries(read.directives) : std::vector<ovpn_reader::Entry>(1);
    for (const ovpn_reader::Entry& e : found) {
        Entry entry;
        const QString host = shownName(e.host);
        const bool six = host.contains(QLatin1Char(':'));
        entry.name = (six ? '[' + host + ']' : host) + ':' + shownName(e.port);
        entry.proto = e.tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
        if (isAddress(e.host)) {
            entry.address = QString::fromStdString(e.host + ':' + e.port);
        } else {
            entry.lookup = QString::fromStdString(e.host + ':' + e.port);
        }
        entry.port = QString::fromStdString(e.port);
        entry.seconds = e.seconds;
        entries_.push_back(entry);
    }
}

void OpenVPNConnection::runConnectVPN() {
    setCurrentState(ConnectionState::Connecting);
    emit connecting(protocolType_);
    if (config_.isEmpty()) {
        fail(OpenVPNError::CONFIG_EMPTY_OPENVPN_ERROR);
        return;
    }
    if (asksForTap(config_)) {
        // The daemon would refuse it too; the user's box says what to ask for.
        LOG->warn("The profile asks for a TAP device: this system connects through TUN devices only");
        fail(OpenVPNError::TAP_PROFILE);
        return;
    }
    if (!authFilePath_.isEmpty() && !QFileInfo::exists(authFilePath_)) {
        // Nothing is stored: openvpn starts without credentials, and a
        // profile that asks for them ends the attempt when it does.
        LOG->warn("The request's credentials file does not exist: starting without credentials");
        authFilePath_.clear();
    }
    if (asksForChallenge(config_, !authFilePath_.isEmpty())) {
        // openvpn would ask for the code on a terminal it does not have, and end.
        LOG->warn("The profile asks for a one-time code at each connect, which this client cannot ask for");
        fail(OpenVPNError::STATIC_CHALLENGE);
        return;
    }
    tokenOnTrial_ = pattern(kAuthTokenPattern).match(config_).hasMatch();
    credentialsSent_ = !authFilePath_.isEmpty() || pattern(kAuthUserPassPattern).match(config_).hasMatch();
    readEntries();
    managementPort_ = static_cast<uint16_t>(AvailablePort::getAvailablePort(kFallbackPort));
    attemptTimer_.start();
    armStartLimit(Wait::Start);
    if (!writeManagementPassword()) {
        LOG->warn("Can't write the management password file");
        fail(OpenVPNError::EXE_VERIFY_OPENVPN_ERROR);
        return;
    }
    gatherSecrets();
    uint32_t cmdId = 0;
    QString refusal;
    if (runOpenVPN(config_, authFilePath_, managementPort_, cmdId, &refusal) != IHelper::ExecuteError::Success) {
        LOG->warn("Can't run OpenVPN");
        removeManagementPassword();
        if (refusal.isEmpty()) {
            fail(OpenVPNError::EXE_VERIFY_OPENVPN_ERROR);
        } else {
            const std::string reason = logged(refusal);
            LOG->warn("The helper refused to start OpenVPN: {}", reason);
            fail({OpenVPNError::HELPER_REFUSED_START, reason});
        }
        return;
    }
    cmdId_ = cmdId;
    LOG->debug("openvpn process runned: {}", managementPort_);
    newSocket();
    socket_->async_connect({boost::asio::ip::make_address(kManagementHost), managementPort_},
                           [this](const boost::system::error_code& e) { funcConnectToOpenVPN(e); });
}

IHelper::ExecuteError OpenVPNConnection::runOpenVPN(const QString& config, const QString& authFile, uint16_t port,
                                                    uint32_t& cmdId, QString* refusal) {
    QString extra = QString("--management %1 %2 %3 --management-query-passwords --management-hold --verb 3")
                        .arg(kManagementHost)
                        .arg(port)
                        .arg(managementPasswordFile());
    // openvpn goes through the profile's entries once and ends, unless the
    // profile says how many passes.
    if (!ownRetryMax_) extra += " --connect-retry-max 1";
    LOG->debug("strCommand: {}", extra.toStdString());
    if (!helper_) return IHelper::ExecuteError::Failed;
    return helper_->executeOpenVPN(config, authFile, extra, protocolType_, cmdId, refusal);
}

void OpenVPNConnection::newSocket() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    socket_ = std::make_unique<boost::asio::ip::tcp::socket>(ioContext_);
}

void OpenVPNConnection::funcConnectToOpenVPN(const boost::system::error_code& error) {
    if (reportedEnd_) return;  // the start limit ended the attempt
    if (!error) {
        LOG->info("Program connected to OpenVPN socket");
        readBuffer_ = std::make_unique<boost::asio::streambuf>(64 * 1024);
        // openvpn asks for its management password first ("ENTER PASSWORD:",
        // without a line feed), so the answer goes out before any read.
        boost::system::error_code writeError;
        send({managementPassword_ + "\n"}, writeError);
        checkErrorAndContinue(writeError, true);
        if (stop_ && !writeError) signalSigterm();
        return;
    }
    if (stop_) {
        signalSigterm();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        socket_.reset();
    }
    if (attemptTimer_.elapsed() <= connectLimitMs()) {
        ServiceCommunication::CmdAnswer answer{};
        helper_->getUnblockingCmdStatus(cmdId_, protocolType_, answer);
        if (answer.executed == 0 && !answer.error.empty()) {
            // openvpn ended before its management port opened; the daemon gave its reason.
            answer.error = logged(QString::fromStdString(answer.error));
            LOG->warn("openvpn ended: {}", answer.error);
            fail({OpenVPNError::OPENVPN_ENDED, answer.error});
        } else if (answer.executed == 0) {
            fail(OpenVPNError::NO_OPENVPN_SOCKET);
        } else if (stop_) {
            signalSigterm();
        } else {
            // The port opens once openvpn's front runs: ask again after a
            // pause instead of spinning on refusals and status requests while
            // the tool's start needs the processor.
            connectPause_ = std::make_unique<boost::asio::steady_timer>(ioContext_, std::chrono::milliseconds(5));
            connectPause_->async_wait([this](const boost::system::error_code& e) {
                if (e || reportedEnd_) return;
                newSocket();
                socket_->async_connect({boost::asio::ip::make_address(kManagementHost), managementPort_},
                                       [this](const boost::system::error_code& connected) {
                                           funcConnectToOpenVPN(connected);
                                       });
            });
        }
        return;
    }
    LOG->warn("Can't connect to OpenVPN socket during {} secs", connectLimitMs() / 1000);
    helper_->clearUnblockingCmd(cmdId_, protocolType_);
    fail(OpenVPNError::NO_OPENVPN_SOCKET);
}

void OpenVPNConnection::funcDisconnectVPN() {
    LOG->warn("OpenVPN process not finished after {} ms", KILL_TIMEOUT);
    LOG->warn("Kill the openvpn process");
    if (IHelper* helper = helper_) {
        ServiceCommunication::CmdAnswer answer{};
        helper->executeTaskKill(protocolType_, cmdId_, exec::nameOpenVPN, global::ApplicationPaths::resourcesDir(),
                                answer);
    }
}

// On the GUI thread: the kill goes to the connection's thread, which sends
// it as soon as it is free (its requests are short while openvpn ends).
void OpenVPNConnection::onKillControllerTimer() {
    killTimer_.stop();
    if (isRunning()) {
        boost::asio::post(ioContext_, [this] { killNow(); });
        return;
    }
    // The attempt's thread has ended: the kill waits for openvpn's end and
    // the daemon's give-back, so it goes on a thread of its own.
    runOffThread([this] {
        funcDisconnectVPN();
        setCurrentState(ConnectionState::Disconnecting);
        setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
    });
}

void OpenVPNConnection::onStopRequested() {
    cancelStartLimit();
    if (holdPause_) holdPause_->cancel();  // openvpn, held, hears the SIGTERM at once
    if (socket_ && socket_->is_open()) {
        signalSigterm();
        // Nothing more is read: the pending read ends.
        std::lock_guard<std::mutex> lock(ioMutex_);
        boost::system::error_code ignored;
        socket_->close(ignored);
    }
    // An error's or a crash's stop is reported by the manager itself.
    if (!disconnectAsked_ || stopping_ || stopReported_) return;
    stopping_.emplace(ioContext_.get_executor());
    watchForEnd();
}

void OpenVPNConnection::watchForEnd() {
    // The daemon's end notice wakes the watch; the look after a pause is a
    // fallback for a notice that never comes (a link that went meanwhile).
    constexpr auto kPause = std::chrono::milliseconds(250);
    if (stopReported_) return;
    // The status is answered by the daemon at once, never behind another
    // request: the link is free between two looks, for the kill among others.
    ServiceCommunication::CmdAnswer answer{};
    if (!endNoticed_ && cmdId_ != 0 && helper_ && helper_->getUnblockingCmdStatus(cmdId_, protocolType_, answer) &&
        answer.executed == 1) {
        if (!endWatch_) endWatch_ = std::make_unique<boost::asio::steady_timer>(ioContext_);
        endWatch_->expires_after(kPause);
        endWatch_->async_wait([this](const boost::system::error_code& e) {
            if (!e || endNoticed_) watchForEnd();
        });
        return;
    }
    // openvpn has ended, its down step done: the daemon gives back what the
    // start changed and the script did not.
    if (helper_) helper_->clearUnblockingCmd(cmdId_, protocolType_);
    stopped();
}

void OpenVPNConnection::killNow() {
    if (stopReported_) return;
    if (endWatch_) endWatch_->cancel();
    // The daemon ends openvpn and gives back what it changed before it answers.
    funcDisconnectVPN();
    stopped();
}

void OpenVPNConnection::stopped() {
    stopReported_ = true;
    stopping_.reset();
    setCurrentState(ConnectionState::Disconnecting);
    setCurrentStateAndEmitDisconnected(ConnectionState::Disconnected);
}

void OpenVPNConnection::shutdownSockets() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!socket_) return;
    // shutdown() on the descriptor wakes a blocked read or write on the
    // connection's thread; the socket object itself stays that thread's.
    boost::system::error_code ignored;
    socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

void OpenVPNConnection::resetAttempt() {
    VPNConnection::resetAttempt();
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        readBuffer_.reset();
        socket_.reset();
    }
    // Everything one attempt's dialogue learnt: reset here, and only here.
    stateOn_ = logOn_ = managementReady_ = sigtermSent_ = false;
    tokenOnTrial_ = refusalWaits_ = credentialsSent_ = false;
    entries_.clear();
    current_ = passBefore_ = -1;
    pass_ = visitedInPass_ = 0;
    try_ = Try{};
    lastRoute_.clear();
    profileRoutes_.clear();
    pushedRoutes_.clear();
    routeNopull_ = false;
    startLimit_.reset();
    startLimitMs_ = 0;
    holdPause_.reset();
    holdPauseMs_ = 0;
    stopping_.reset();
    endWatch_.reset();
    stopReported_ = false;
    endNoticed_ = false;
    bytesIn_ = bytesOut_ = 0;
    managementPort_ = 0;
}

}  // namespace Connection

#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/network/network_utils.h"
#include "protocols/vpn_connection.h"

namespace Connection {

class OpenVPNConnection;
extern OpenVPNConnection* g_openvpn_this_;

// An OpenVPN tunnel: the daemon starts openvpn with a management interface
// on a free loopback port, and this connection drives it from there.
class OpenVPNConnection : public VPNConnection {
    Q_OBJECT
public:
    static constexpr const char* kManagementHost = "127.0.0.1";
    static constexpr unsigned kFallbackPort = 9544;
    static constexpr int kConnectLimitMs = 20000;

    OpenVPNConnection(protocol::VpnProtocolType protocol, IHelper* helper, QObject* parent = nullptr);
    ~OpenVPNConnection() override;

    void startConnectVPN(const VpnServerInformation& info) override;
    void runConnectVPN() override;
    void funcDisconnectVPN() override;

    // The placeholder rewrite on a profile text, as startConnectVPN applies it.
    static QString fixedUpOrDown(QString config);
    // The "Auth" replies; nothing when a value cannot be sent whole.
    static std::optional<std::string> authUserLine(const QString& user);
    static std::optional<std::string> authPasswordLine(const QString& password);

    static bool parseConnectedSuccessReply(const QString& line, QString& remoteIp);
    static bool parseDeviceOpenedReply(const QString& line, QString& device);
    static bool parsePushReply(const QString& line, NetworkUtils::AdapterGatewayInfo& out, bool& redirect);

    const NetworkUtils::AdapterGatewayInfo& adapterInfo() const { return adapterInfo_; }
    uint64_t bytesIn() const { return bytesIn_; }
    uint64_t bytesOut() const { return bytesOut_; }
    QString managementPasswordFile() const;

#ifdef KESTRAVA_TEST_HOOKS
    void setCredentials_test(const QString& user, const QString& password) {
        authUser_ = user;
        authPassword_ = password;
    }
#endif

public slots:
    void onKillControllerTimer() override;

protected:
    void shutdownSockets() override;
    void resetAttempt() override;

private:
    IHelper::ExecuteError runOpenVPN(const QString& config, const QString& authFile, uint16_t port, uint32_t& cmdId,
                                     QString* refusal = nullptr);
    void funcConnectToOpenVPN(const boost::system::error_code& error);
    void startReadLine();
    void handleRead(const boost::system::error_code& error, std::size_t bytes);
    void handleLine(const QString& line);
    void checkErrorAndContinue(boost::system::error_code& writeError, bool continueReading);
    void signalSigterm();
    // Writes each command whole, stopping at the first failure.
    void send(std::initializer_list<std::string> commands, boost::system::error_code& error);
    void fail(const vpn::ErrorEnums& error);
    void newSocket();
    bool writeManagementPassword();
    void removeManagementPassword();
    void onStopRequested();
    // The stop the user asked for runs on the connection's thread, so the
    // GUI thread never waits on the link: openvpn is asked to end and its end
    // watched for, or the kill timer's kill sent; then the daemon's clean-up,
    // and the disconnect is reported. Nothing is sent after that.
    void watchForEnd();
    void killNow();
    void stopped();
    int connectLimitMs() const;
    // The start limit: how long openvpn may go without a sign of progress
    // before the attempt ends. It runs on a timer of its own, so a silent
    // openvpn is held to it as well as a talking one. Set at the start, then
    // by the reports of openvpn's walk over the entries (handleServerLine).
    enum class Wait {
        Start,    // openvpn starts: its management port, its first hold
        Release,  // a hold released: the next entry may be a name to look up
        Lookup,   // a name looked up: openvpn says nothing until its lookups end
        Try,      // a try at one address: openvpn's own time for it
    };
    void armStartLimit(Wait wait);
    int startLimitMs(Wait wait) const;
    void onStartLimit(const boost::system::error_code& error);
    void cancelStartLimit();
    // Ends the attempt with openvpn's reason when it has ended, else with otherwise.
    void failWithEndReason(vpn::protocols::OpenVPNError otherwise);

    // What openvpn reports, before its first connect, of its walk over the
    // profile's entries.
    enum class Report {
        Other,         // nothing of the walk
        Held,          // a hold: released, it may look a name up, saying nothing meanwhile
        Resolving,     // a RESOLVE state: a name entry's lookup
        Trying,        // the first line of a try that names its address
        NameNotFound,  // a lookup failed; openvpn may look again after a pause
        TryFailed,     // a line that ends the try at this address
        TryEnded,      // a RECONNECTING state: the entry's outcome, openvpn goes on
        PassesOver,    // openvpn gave up after its last pass (its connect-retry-max)
        RouteFailed,   // a pushed route openvpn could not add: it goes on without it
    };
    Report reportOf(const QString& line) const;
    // Moves the walk and the start limit on each report. True when the line
    // has been handled.
    bool handleServerLine(const QString& line);
    // openvpn tries address: the entry it looked up, else its next entry or
    // the next address of this entry's name.
    void tryAt(const QString& address);
    // openvpn goes to the next entry (after the last, the first of its next pass).
    void goToNextEntry(const QString& address = {});
    // remote-random: openvpn is on the name entry a line names (by its
    // lookup text or its port), which may not be the one guessed.
    void onShuffledName(const QString& lookup, const QString& port);
    // The entry openvpn is on is the one at index after all.
    void takeEntry(int index);
    // The entry of this pass openvpn has not been to yet with that address
    // (host:port, as its log writes it); or the name entry with that lookup
    // text and port, either empty for any. -1 when none.
    int unvisitedAddressEntry(const QString& address) const;
    int unvisitedNameEntry(const QString& lookup, const QString& port) const;
    // The try ends, and with it the entry's outcome if not known yet.
    bool tryEnded(const QString& line);
    // openvpn has ended its passes over the profile's entries: the attempt ends.
    bool passEnded();
    // The line has been handled: reading goes on.
    bool readOn();
    // The attempt ends with error, and openvpn, which would go on, is stopped.
    bool endAttempt(const vpn::ErrorEnums& error);
    // Releases openvpn's hold, after its restart pause when it names one.
    void releaseHold(int afterMs, boost::system::error_code& writeError);
    void readEntries();
    static QString addressIn(const QString& line);
    std::string triedServers() const;
    // The line of the server openvpn is on, as triedServers writes one, with
    // openvpn's or the server's words (filtered) as a fourth field when there are any.
    std::string serverLine(const char* outcome, const QString& words) const;
    // The server refused the connection: the password box's error only for a
    // bare refusal of credentials the profile sent.
    vpn::ErrorEnums loginRefused(const QString& line) const;
    vpn::ErrorEnums routeRefused() const;
    static bool isRouteFailure(const QString& line);
    // The route a log line of openvpn's is about to add, "NET/BITS via GATEWAY"; empty for other lines.
    static QString routeIn(const QString& line);

    // What this attempt hands openvpn that no box or log line may show
    // (openvpn_secrets.cpp): set before openvpn starts.
    void gatherSecrets();
    // A server's or openvpn's words as a box may show them, the secrets masked.
    std::string shown(const QString& words) const;
    // A line of openvpn's for the log, the secrets masked.
    std::string logged(const QString& line) const;

    QString config_;
    QString authFilePath_;
    QString authUser_;
    QString authPassword_;
    std::vector<std::string> secrets_;
    NetworkUtils::AdapterGatewayInfo adapterInfo_;
    // This attempt's management password and the file openvpn reads it from.
    std::string managementPassword_;
    QString passwordFile_;
    mutable std::mutex passwordFileMutex_;
    std::unique_ptr<boost::asio::steady_timer> startLimit_;    // the connection thread's own
    std::unique_ptr<boost::asio::steady_timer> connectPause_;  // between management connect attempts
    std::unique_ptr<boost::asio::steady_timer> holdPause_;     // openvpn's restart pause, held by us

    // The management dialogue of one attempt.
    // Replaced only under ioMutex_, so another thread can shut it down.
    std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
    std::unique_ptr<boost::asio::streambuf> readBuffer_;
    std::mutex ioMutex_;
    uint16_t managementPort_ = 0;
    bool stateOn_ = false;
    bool logOn_ = false;  // asked for once per attempt
    bool managementReady_ = false;
    bool sigtermSent_ = false;
    // openvpn sends a profile's auth-token (blank, when the profile names only
    // its user) in place of the password; when the server refuses it, openvpn
    // forgets it and tries again with the password. Until openvpn's next state
    // says which was refused, a refusal waits.
    bool tokenOnTrial_ = false;
    bool refusalWaits_ = false;
    // The profile's entries in order (a repeated one counts again); openvpn
    // goes through them, pass after pass (one unless the profile says), and
    // through each address of a name.
    struct Entry {
        enum Outcome { Pending, Refused, Silent, Unresolved, Unreachable, TlsFailed, PushRefused };
        QString name;   // host:port as the profile writes them, an IPv6 address in brackets
        QString proto;  // UDP or TCP
        QString address;  // host:port as openvpn's log writes an address, for an address entry
        QString lookup;   // host:port as openvpn's lookup lines write them, for a name entry
        QString port;
        int seconds = 0;  // openvpn's time for one address of it
        Outcome outcome = Pending;
        int pass = -1;          // the last pass openvpn went to it in
        int outcomePass = -1;   // the pass its outcome came from
        QStringList addresses;  // those openvpn went to on its last visit
        // What came of its last visit so far.
        Outcome now() const { return outcomePass == pass ? outcome : Pending; }
        void set(Outcome o) {
            outcome = o;
            outcomePass = pass;
        }
        QString reason;  // openvpn's words for a refused push, shown as they are
    };
    static QString nameOf(const Entry& e);
    std::vector<Entry> entries_;
    int current_ = -1;        // the entry openvpn is on, -1 before the first
    int pass_ = 0;            // openvpn's pass over the entries
    int visitedInPass_ = 0;   // entries it went to in this pass
    int passBefore_ = -1;     // the current entry's pass before this visit
    bool random_ = false;     // remote-random: openvpn shuffles the entries once
    int resolverMs_ = 0;      // the longest the system resolver takes for one lookup
    // openvpn's restart pause before its next try, as its hold names it: the
    // hold stands in for the pause, so it is released when the pause would end.
    int holdPauseMs_ = 0;
    // What the lines of openvpn's try at one address have said so far.
    struct Try {
        bool resolving = false;  // a name was looked up for it: a new entry
        bool named = false;      // its address is known
        bool answered = false;   // the server spoke
        bool refused = false;
        bool unreachable = false;
        bool unresolved = false;
        bool tlsFailed = false;
        QString pushRefusal;  // its "OPTIONS ERROR:" line, as openvpn wrote it
        void note(const QString& line);
        // What the try's lines and its end (a RECONNECTING state, or none when
        // openvpn went before saying it) tell of the entry; Pending when nothing.
        Entry::Outcome outcome(const QString& endLine) const;
    };
    Try try_;
    // openvpn sends a user name and password: the profile asks for them, or
    // the request carries them (the daemon adds them as "auth-user-pass").
    bool credentialsSent_ = false;
    QString lastRoute_;         // the route openvpn added last, as routeIn names it
    bool ownRetryMax_ = false;  // the profile sets openvpn's connect-retry-max
    int startLimitMs_ = 0;
    uint64_t bytesIn_ = 0;
    uint64_t bytesOut_ = 0;
    // The user's stop, on the connection's thread; the guard keeps the thread
    // until the stop is reported.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> stopping_;
    std::unique_ptr<boost::asio::steady_timer> endWatch_;
    bool stopReported_ = false;
    bool endNoticed_ = false;  // the daemon said openvpn has ended
};

}  // namespace Connection

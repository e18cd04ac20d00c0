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
    // by the reports of openvpn's walk over the entries (act).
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

public:
    // What one line of openvpn's management dialogue reports. The report
    // table (openvpn_dialogue.cpp) reads each line once, into one report and
    // its data; act() decides what the report does in each state of the attempt.
    enum class Report {
        Other,  // nothing the dialogue acts on
        // The management interface's own lines.
        Held,           // a hold; data: the restart pause it names, in seconds
        StateOn,        // "state on" took effect
        LogOn,          // "log on" took effect
        BytecountOn,    // "bytecount" took effect
        Bytecount,      // data: "IN,OUT"
        AuthAsked,      // openvpn asks for the user name and password
        AuthUserTaken,  // the user name is in, the password is asked for
        ProxyAuth,      // an HTTP proxy's credentials: not ours to give
        LoginRefused,   // the server refused the login; data: its words
        Challenged,     // the server asks for a one-time code (CRV1)
        KeyPassphrase,  // openvpn asks for the private key's passphrase
        // openvpn's states.
        Resolving,     // a name entry's lookup
        Connected,     // CONNECTED,SUCCESS
        ConnectedBad,  // CONNECTED,ERROR
        Reconnecting,  // RECONNECTING; restart: its reason
        State,         // any other state
        // openvpn's log.
        Trying,        // the first line of a try, naming its address; data: host:port
        NameNotFound,  // a lookup failed; data: the host:port looked up
        ServerSpoke,   // the server's first packet
        Garbled,       // a control message with characters openvpn does not take: it dropped it
        TryFailed,     // ends one entry's try (failure: how); outside the walk, the row's error if any
        PushRefused,   // openvpn refuses what the server pushed; data: its words
        PushReceived,  // the server's settings
        RouteAdding,   // a route openvpn adds; data: "NET/BITS via GW"
        RouteFailed,   // a route openvpn could not add (or CONNECTED,ROUTE_ERROR)
        DeviceOpened,  // the tunnel device
        Unreadable,    // data openvpn cannot read after Active; data: "KIND<TAB>WORDS"
        Completed,     // "Initialization Sequence Completed", no errors
        Ignored,       // a line that ends nothing (a replayed packet, say)
        Fails,         // ends the attempt with the row's error
        Ends,          // the same, and openvpn, which would go on, is stopped
        // openvpn ends.
        PassesOver,  // it gave up after its last pass (its connect-retry-max)
        Fatal,       // any other fatal error; data: its words
    };
    // How a try failed, as far as the entry's outcome goes.
    enum class Failure { None, Refused, Unreachable, Tls, Reset, Other };
    // Why openvpn restarts, as its RECONNECTING state names it.
    enum class Restart {
        None,  // no state said (openvpn went first)
        Other,
        PushFailed,       // process-push-msg-failed
        Unresolved,       // Could not determine IPv4/IPv6 protocol
        Unreachable,      // network-unreachable
        ConnectFailed,    // connection-failed
        ServerPoll,       // server_poll
        TlsError,         // tls-error
        ConnectionReset,  // connection-reset
        TokenRefused,     // auth-failure (auth-token)
        PingRestart,      // ping-restart: the server fell silent
        NoPushReply,      // no-push-reply: the server sent no settings
    };
    struct Reading {
        Report report = Report::Other;
        Failure failure = Failure::None;
        Restart restart = Restart::None;
        std::optional<vpn::protocols::OpenVPNError> error;  // the row's
        bool log = false;                                   // a log line
        bool state = false;                                 // a state line
        QString data;
    };
    // The report table: one line, read once.
    static Reading read(const QString& line);

private:
    // What a report does in the attempt's state: before openvpn's first try,
    // in its walk over the entries, connected. The one place that decides.
    void act(const QString& line, const Reading& r);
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
    void tryEnded(Restart why, const QString& reason);
    // openvpn has ended its passes over the profile's entries: the attempt ends.
    void passEnded();
    // The line has been handled: reading goes on.
    void readOn();
    // The attempt ends with error, and openvpn, which would go on, is stopped.
    void endAttempt(const vpn::ErrorEnums& error);
    // Releases openvpn's hold, after its restart pause when it names one.
    void releaseHold(int afterMs, boost::system::error_code& writeError);
    void readEntries();
    std::string triedServers() const;
    // The line of the server openvpn is on, as triedServers writes one, with
    // openvpn's or the server's words (filtered) as a fourth field when there are any.
    std::string serverLine(const char* outcome, const QString& words) const;
    // The server refused the connection: the password box's error only for a
    // bare refusal of credentials the profile sent.
    vpn::ErrorEnums loginRefused(const QString& words) const;
    vpn::ErrorEnums routeRefused() const;
    // After Active, the server closed the connection: a crash that names it.
    void serverClosed();
    // The route a log line of openvpn's is about to add, "NET/BITS via GATEWAY"; empty for other lines.
    static QString routeIn(const QString& line);
    // A route option's network as NET/BITS ("route NET [MASK] ...", "route-ipv6 NET/BITS ..."); empty when it names none.
    static QString routeNetwork(const QStringList& words);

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
        enum Outcome {
            Pending,
            Refused,
            Silent,
            Unresolved,
            Unreachable,
            TlsFailed,
            PushRefused,
            Unreadable,  // its message could not be read, and no settings came
            NoSettings,  // it sent no settings
            Ended,       // openvpn ended the try for a reason of its own (reason)
        };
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
        QString reason;  // openvpn's words for a refused push or an ended try, shown as they are
    };
    static QString nameOf(const Entry& e);
    static const char* outcomeName(Entry::Outcome outcome);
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
        bool garbled = false;  // the server's message could not be read
        QString pushRefusal;  // its "OPTIONS ERROR:" line, as openvpn wrote it
        void note(const Reading& r);
        // What the try's lines and its end (a RECONNECTING state's reason, or
        // None when openvpn went before saying it) tell of the entry; Pending when nothing.
        Entry::Outcome outcome(Restart why) const;
    };
    Try try_;
    // openvpn sends a user name and password: the profile asks for them, or
    // the request carries them (the daemon adds them as "auth-user-pass").
    bool credentialsSent_ = false;
    QString lastRoute_;         // the route openvpn added last, as routeIn names it
    // The routes the profile's own lines name (NET/BITS, and the line as
    // written) and those the server pushed (NET/BITS): a route openvpn could
    // not add is the profile's to fix, or the server's.
    std::vector<std::pair<QString, QString>> profileRoutes_;
    QStringList pushedRoutes_;
    bool routeNopull_ = false;  // the profile takes no pushed routes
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

// Hostile local peers against the real daemon: a process that is not the
// signed client writing on a connection the client made, and unchecked
// connections that would hold the daemon's memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QElapsedTimer>
#include <QFileInfo>

#include "common/ipc/network_records.h"
#include "common/ipc/tunnel_records.h"
#include "daemon_fixture.h"
#include "dns_server.h"
#include "live_client.h"
#include "pf_work.h"
#include "sandbox_fixture.h"
#include "split_tunnel_samples.h"
#include "test_limits.h"

using namespace ServiceCommunication;

namespace {

constexpr const char* kSocketPath = "/var/run/K7ZQ2WXB5D.Kestrava.helper";

int connectedSocket(int fd = -1) {
    if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The daemon closed its end: end of file (or a reset) within the deadline.
bool closedByDaemon(int fd, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    char byte;
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n > 0) return false;  // an answer: served
        }
    }
    return false;
}

// How many of these the daemon has closed, waiting for all within one deadline.
size_t closedByDaemon(const std::vector<int>& fds) {
    QDeadlineTimer deadline(test_limits::scaled(60000));
    size_t closed = 0;
    for (int fd : fds)
        closed += closedByDaemon(fd, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))) ? 1 : 0;
    return closed;
}

bool eventually(const std::function<bool()>& done, int ms = 30000) {
    QDeadlineTimer deadline(test_limits::scaled(ms));
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
    return true;
}

QString exeOf(pid_t pid) {
    return QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid));
}

// The signed client started on a socket the caller holds too: it connects
// that socket itself (so it is the connector the daemon checks) and then
// runs as the signed client with the socket as descriptor 3.
class SharedSocketClient {
public:
    explicit SharedSocketClient(int socketFd) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        // Above the descriptors the child sets, so no dup2 overwrites another.
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) {
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            ::close(*fd);
            *fd = moved;
        }
        const int socketCopy = ::fcntl(socketFd, F_DUPFD_CLOEXEC, 10);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
        const char* program = KESTRAVA_CLIENT_SIGNED;
        pid_ = ::fork();
        if (pid_ == 0) {  // only async-signal-safe calls here
            if (::connect(socketCopy, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(126);
            ::dup2(socketCopy, 3);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(program, program, kSocketPath, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(socketCopy);
        ::close(in[0]);
        ::close(out[1]);
        toClient_ = in[1];
        fromClient_ = out[0];
    }
    ~SharedSocketClient() {
        if (toClient_ >= 0) ::close(toClient_);
        if (fromClient_ >= 0) ::close(fromClient_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // exec is done (so is the connect before it).
    bool running() const { return pid_ > 0 && exeOf(pid_) == QFileInfo(KESTRAVA_CLIENT_SIGNED).canonicalFilePath(); }

    void say(const QString& lines) {
        const std::string text = lines.toStdString();
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(toClient_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // The next line the client prints.
    QString line() {
        std::string text;
        char c;
        for (;;) {
            pollfd p{fromClient_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0 || ::read(fromClient_, &c, 1) != 1) return "(no line)";
            if (c == '\n') return QString::fromStdString(text);
            text += c;
        }
    }

private:
    pid_t pid_ = -1;
    int toClient_ = -1;
    int fromClient_ = -1;
};

}  // namespace

class DaemonPeers : public DaemonFixture {
protected:
    // The daemon's resident memory or its peak so far, in kB.
    long daemonMemory(const char* field = "VmRSS:") {
        QFile status(QString("/proc/%1/status").arg(daemon_.processId()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ')[0].toLong();
        }
        return -1;
    }
    // Requests the daemon carried out so far (all of one harmless kind).
    int carriedOut() { return countLogLines("log 1 Start setting application path..."); }
    static std::string appPathFrame(const QString& name) {
        const std::string text = toArchiveText(
            CmdSetApplicationPath{"demo", "/Applications/" + name.toStdString() + ".app/Contents/MacOS"});
        return *requestFrame(67, static_cast<int32_t>(::getpid()), text);
    }
};

// A process that is not the signed client gets a connection the client
// made (it connected, then the client was exec'd in its place, keeping a
// copy of the socket elsewhere): its requests are refused, the connection
// closed and nothing carried out. The check is of the writer of every byte,
// so the signed client's own bytes on that socket are served.
TEST_F(DaemonPeers, OnlyTheSignedClientsOwnBytesAreServedOnItsConnection) {
    startDaemon();
    enum class Writer { Foreign, SignedThenForeign, ForeignThenSigned, Signed };
    const struct {
        const char* name;
        bool acceptAfterExec;  // the daemon sees the connector only once it is the signed client
        Writer writer;
    } cases[] = {
        {"foreign", false, Writer::Foreign},
        {"foreign-after-exec", true, Writer::Foreign},
        {"signed-then-foreign", true, Writer::SignedThenForeign},
        {"foreign-then-signed", true, Writer::ForeignThenSigned},
        {"signed", true, Writer::Signed},
    };
    const pid_t daemonPid = static_cast<pid_t>(daemon_.processId());
    int carried = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame = appPathFrame(c.name);
        const std::string head = frame.substr(0, 20), tail = frame.substr(20);
        const int shared = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.acceptAfterExec) {
            ASSERT_EQ(::kill(daemonPid, SIGSTOP), 0);
        }
        {
            SharedSocketClient client(shared);
            const bool execd = eventually([&] { return client.running(); });
            if (c.acceptAfterExec) ::kill(daemonPid, SIGCONT);
            ASSERT_TRUE(execd);
            client.say("adopt 9 3\n");
            switch (c.writer) {
                case Writer::Foreign:
                    writeAll(shared, frame);
                    break;
                case Writer::SignedThenForeign:
                    client.say("write 9 " + hex(head) + "\nnote half\n");
                    ASSERT_EQ(client.line(), "note half");
                    writeAll(shared, tail);
                    break;
                case Writer::ForeignThenSigned:
                    writeAll(shared, head);
                    client.say("write 9 " + hex(tail) + "\nnote half\n");
                    ASSERT_EQ(client.line(), "note half");
                    break;
                case Writer::Signed:
                    client.say("write 9 " + hex(frame) + "\n");
                    break;
            }
            if (c.writer == Writer::Signed) {
                client.say("read 9\n");
                EXPECT_TRUE(client.line().startsWith("answer 9 ")) << daemonLog().toStdString();
                ++carried;
            } else {
                EXPECT_TRUE(closedByDaemon(shared)) << daemonLog().toStdString();
            }
            // The signed client's own connection is served all along.
            client.say("connect\nsend 1 67 " +
                       payload(CmdSetApplicationPath{"demo", "/Applications/own.app/Contents/MacOS"}) + "\n");
            EXPECT_TRUE(client.line().startsWith("answer 1 "));
            EXPECT_EQ(carriedOut(), ++carried) << daemonLog().toStdString();
        }
        ::close(shared);
    }
}

// Unchecked peers are closed before anything of theirs is read: the daemon's
// memory stays where it was, whatever they declare or hold open. Checked
// connections beyond the bound are closed, and an idle one holds no buffer.
TEST_F(DaemonPeers, PeersHoldNoMemoryAndConnectionsAreBounded) {
    // Under AddressSanitizer freed memory would stay resident in its quarantine.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    startDaemon();
    qputenv("ASAN_OPTIONS", asan);
    ASSERT_EQ(runSignedClient("connect\nsend 1 0 -\n").size(), 1);  // first request's allocations done
    const long rssBefore = daemonMemory();
    const long peakBefore = daemonMemory("VmHWM:");
    ASSERT_GT(rssBefore, 0);
    // Bounds far above the daemon's own noise (an ASan build's allocator
    // included) and far below the fault, which took hundreds of MB.
    constexpr long kSlackKb = 24 * 1024;

    // 60 unchecked peers, each declaring 16 MiB and sending all but one byte.
    std::vector<int> peers;
    for (int i = 0; i < 60; ++i) peers.push_back(connectedSocket());
    const int32_t declared = 16 * 1024 * 1024;
    const CmdHeader header{67, static_cast<int32_t>(::getpid()), declared};
    const std::string body(static_cast<size_t>(declared) - 1, 'x');
    for (int fd : peers) {
        ASSERT_GE(fd, 0);
        if (writeAll(fd, std::string(reinterpret_cast<const char*>(&header), sizeof header))) writeAll(fd, body);
    }
    EXPECT_EQ(closedByDaemon(peers), peers.size());
    EXPECT_LT(daemonMemory("VmHWM:") - peakBefore, kSlackKb);
    for (int fd : peers) ::close(fd);
    peers.clear();

    // 500 idle unchecked connections.
    for (int i = 0; i < 500; ++i) peers.push_back(connectedSocket());
    EXPECT_EQ(closedByDaemon(peers), peers.size());
    for (int fd : peers) ::close(fd);
    EXPECT_TRUE(eventually([&] { return daemonMemory() - rssBefore < kSlackKb; })) << daemonMemory() - rssBefore;

    // 500 connections of the signed client: the user's first 8
    // (Service_mac::kMaxConnectionsPerUser) are kept, idle.
    QProcess client;
    client.start(KESTRAVA_CLIENT_SIGNED, {kSocket});
    ASSERT_TRUE(client.waitForStarted(test_limits::scaled(30000)));
    QString script;
    for (int i = 0; i < 500; ++i) script += "connect\n";
    script += "send 1 0 -\nsend 8 0 -\nread 9\nread 500\nnote held\n";
    client.write(script.toUtf8());
    QStringList out;
    QDeadlineTimer deadline(test_limits::scaled(120000));
    while (!out.contains("note held") && !deadline.hasExpired() && client.state() == QProcess::Running) {
        client.waitForReadyRead(test_limits::scaled(1000));
        while (client.canReadLine()) out << QString::fromUtf8(client.readLine()).trimmed();
    }
    ASSERT_EQ(out.size(), 5) << out.join('|').toStdString();
    EXPECT_TRUE(out[0].startsWith("answer 1 "));
    EXPECT_TRUE(out[1].startsWith("answer 8 "));
    EXPECT_EQ(out.mid(2), (QStringList{"closed 9", "closed 500", "note held"}));
    // Idle connections: without a read buffer each, far below one 64 KiB piece apiece.
    EXPECT_LT(daemonMemory() - rssBefore, 8 * 1024) << daemonMemory() - rssBefore;
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(test_limits::scaled(60000)));

    // Still served afterwards.
    const QStringList after = runSignedClient("connect\nsend 1 0 -\n");
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(after[0].startsWith("answer 1 "));
}

// A large request (a profile at the bound refused only at its last line, a
// 16 MiB one, a 256 MiB tool to copy and check) holds no other client's
// status request, and leaves the daemon's memory where it was.
TEST_F(DaemonPeers, ALargeRequestHoldsNoOtherClientAndKeepsNoMemory) {
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    startDaemon();
    qputenv("ASAN_OPTIONS", asan);
    const QString tools = "/tmp/large/Contents/Resources";
    ASSERT_EQ(QProcess::execute("sh", {"-c", "mkdir -p " + tools + " && truncate -s 256M " + tools +
                                                 "/openvpn && head -c 2048 /dev/urandom > " + tools + "/openvpn.sig"}),
              0);

    CmdStartOpenVPN atBound;
    atBound.resourcesDir = "/Applications/Kestrava.app/Contents/Resources";
    atBound.executableName = "openvpn";
    std::string& profile = atBound.configText;
    profile = "client\ndev tun\nremote 203.0.113.5 1194\n<ca>\n";
    const std::string pem = std::string(64, 'A') + "\n";
    while (profile.size() < static_cast<size_t>(kMaxPayloadSize) - 4096) profile += pem;
    profile += "</ca>\nverb \"3\n";  // a quote left open on the last line
    CmdStartOpenVPN largeTool;
    largeTool.resourcesDir = tools.toStdString();
    largeTool.executableName = "openvpn";
    largeTool.configText = "client\ndev tun\nremote 203.0.113.5 1194\nremote-cert-tls server\n";

    const struct {
        const char* name;
        QString request;
        const char* error;
    } cases[] = {
        {"profile at the bound", "send 1 6 " + payload(atBound) + "\n", "OpenVPN profile refused: line "},
        {"16 MiB", QString("flood 1 6 %1\n").arg(16 << 20), "Request too large: "},
        {"256 MiB tool", "send 1 6 " + payload(largeTool) + "\n", ""},
    };
    LiveClient bystander;
    bystander.say("connect\n");
    const QString status = "send 1 1 " + payload(CmdGetStatus{7, protocol::VpnProtocolType::OpenVpnUdp}) + "\n";
    bystander.say(status);
    ASSERT_TRUE(bystander.line(60000).value_or("").startsWith("answer 1 "));
    const long rssBefore = daemonMemory();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveClient large;
        QElapsedTimer took;
        took.start();
        large.say("connect\n" + c.request);
        // Status requests one after another until the large one is answered.
        qint64 slowest = 0;
        int during = 0;
        std::optional<QString> answered;
        while (!answered && took.elapsed() < test_limits::scaled(300000)) {
            QElapsedTimer round;
            round.start();
            bystander.say(status);
            const std::optional<QString> line = bystander.line(60000);
            ASSERT_TRUE(line && line->startsWith("answer 1 ")) << daemonLog().toStdString();
            slowest = std::max(slowest, round.elapsed());
            answered = large.line(0);
            if (!answered) ++during;
        }
        ASSERT_TRUE(answered && answered->startsWith("answer 1 ")) << daemonLog().toStdString();
        const CmdAnswer answer = parseAnswer(*answered);
        EXPECT_EQ(answer.executed, 0);
        EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << answer.error;
        const qint64 answeredAfter = took.elapsed();
        EXPECT_GT(during, 0);
        // Held behind the request it would take seconds; the bound grows with
        // the machine's load like every other limit here.
        EXPECT_LT(slowest, test_limits::scaled(1500));
        // A few MB of the allocator's own, against hundreds of MB the request used.
        EXPECT_TRUE(eventually([&] { return daemonMemory() - rssBefore < 8 * 1024; }))
            << daemonMemory() - rssBefore << " kB more than before";
        std::printf(
            "[ figure ] %s: answered in %lld ms, %d status answers meanwhile, the slowest in %lld ms; "
            "resident memory %ld kB above the start\n",
            c.name, static_cast<long long>(answeredAfter), during, static_cast<long long>(slowest),
            daemonMemory() - rssBefore);
    }
}

// Her rules evaluate anchors only where the client's own do: the evaluation
// of hundreds of anchors, of one nested 511 deep, of her own anchor from
// inside it, each in her anchor or her whole ruleset, is refused by the
// daemon's check with the line (the daemon would otherwise ask pf about
// every anchor that appeared, for minutes), and another user's firewall
// check is answered meanwhile within a second. A refused text of 4 MB costs
// the daemon a few times its size.
TEST_F(DaemonPeers, ARequestNamingManyAnchorsHoldsNoOtherUser) {
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    startDaemon();
    qputenv("ASAN_OPTIONS", asan);
    constexpr uid_t kHer = 5201, kOther = 5202;
    makeUser(kHer);
    makeUser(kOther);
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "anchor \"x" + std::to_string(i) + "\"\n";
    std::string nested = "anchor \"a";
    for (int i = 1; i < 511; ++i) nested += "/a";
    nested += "\"\n";
    const std::string braces(static_cast<size_t>(kMaxPayloadSize) - 4096, '{');
    const struct {
        const char* name;
        std::string anchor, rules;
        int line;  // refused there
    } cases[] = {
        {"hundreds of anchors in her anchor", "zorvikvpn_vpn_traffic", many, 1},
        {"hundreds of anchors in her ruleset", "", "set skip on lo0\n" + many, 2},
        {"a nested name in her anchor", "zorvikvpn_lan_traffic", nested, 1},
        {"a nested name in her ruleset", "", nested, 1},
        {"her anchor from inside it", "zorvikvpn_vpn_traffic",
         "pass out quick all\nanchor \"/zorvikvpn_vpn_traffic\"\nanchor \"/zorvikvpn_vpn_traffic\"\n", 2},
        {"her anchor from inside its block", "",
         "anchor zorvikvpn_vpn_traffic all {\nanchor \"../zorvikvpn_vpn_traffic\"\n}\n", 2},
        {"4 MB of braces", "", braces, 1},
    };
    LiveClient other(kOther);
    other.say("connect\n");
    const QString check = "send 1 38 " + payload(CmdCheckFirewallState{}) + "\n";
    other.say(check);
    ASSERT_TRUE(other.line(60000).value_or("").startsWith("answer 1 "));
    LiveClient her(kHer);
    her.say("connect\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CmdSetFirewallRules request;
        request.group = c.anchor;
        request.rules = c.rules;
        const long peakBefore = daemonMemory("VmHWM:");
        QElapsedTimer took;
        took.start();
        her.say("send 1 39 " + payload(request) + "\n");
        // Firewall checks one after another until hers is answered.
        qint64 slowest = 0;
        std::optional<QString> answered;
        do {
            QElapsedTimer round;
            round.start();
            other.say(check);
            const std::optional<QString> line = other.line(test_limits::scaled(1000));
            ASSERT_TRUE(line && line->startsWith("answer 1 ")) << "no answer within a second";
            slowest = std::max(slowest, round.elapsed());
            answered = her.line(0);
        } while (!answered && took.elapsed() < test_limits::scaled(60000));
        if (!answered) answered = her.line(test_limits::scaled(1000));
        ASSERT_TRUE(answered && answered->startsWith("answer 1 ")) << daemonLog().toStdString();
        const CmdAnswer answer = parseAnswer(*answered);
        EXPECT_EQ(answer.executed, 0);
        const std::string refused = std::string(kPfRulesNotTheClients) + ": line " + std::to_string(c.line) + ": ";
        EXPECT_EQ(answer.error.rfind(refused, 0), 0u) << answer.error.substr(0, 300);
        const long peak = daemonMemory("VmHWM:") - peakBefore;
        // A few copies of the text (the request, its record, the log line), not a token apiece.
        EXPECT_LT(peak, static_cast<long>(c.rules.size() / 1024) * 6 + 8 * 1024) << "kB above the peak before";
        std::printf("[ figure ] %s: refused in %lld ms, the slowest check meanwhile %lld ms, peak +%ld kB\n", c.name,
                    static_cast<long long>(took.elapsed()), static_cast<long long>(slowest), peak);
    }
}

// Her admitted pf texts take pfctl seconds to read and load: a whole ruleset
// and an anchor text of 4 MB, a large table, rulesets from several links of
// hers at once. Another user's firewall check and start are answered within
// a second all the while (the start refused: pf is hers), and each of her
// texts is loaded. So is his check while her clean-up gives pf back.
TEST_F(DaemonPeers, AdmittedPfWorkOfOneUserHoldsNoOtherUser) {
    startDaemon();
    constexpr uid_t kHer = 5211, kOther = 5212;
    makeUser(kHer);
    makeUser(kOther);
    const std::string large = pf_work::ruleset(static_cast<size_t>(kMaxPayloadSize) - 4096);
    const std::string table = pf_work::table(10000);
    // Her requests written on links 1.. at once, their answers read as they come.
    const auto onLinks = [](int links, const std::string& rules, const char* anchor = "", const char* table = "") {
        const QString frame = pf_work::setRulesFrame(rules, anchor, table);
        QString script;
        for (int link = 1; link <= links; ++link) script += QString("write %1 %2\n").arg(link).arg(frame);
        for (int link = 1; link <= links; ++link)
            script += QString("read %1 %2\n").arg(link).arg(test_limits::scaled(600000));
        return script;
    };
    const struct {
        const char* name;
        QString requests;
        int links;
    } cases[] = {
        {"three links at once", onLinks(3, pf_work::ruleset(256 << 10)), 3},
        {"a table of 10000 addresses", onLinks(1, table, "", "zorvikvpn_ips"), 1},
        {"a 4 MB anchor text", onLinks(1, large, "zorvikvpn_vpn_traffic"), 1},
        {"a 4 MB whole ruleset", onLinks(1, large), 1},
    };
    LiveClient other(kOther);
    other.say("connect\n");
    const QString check = "send 1 38 " + payload(CmdCheckFirewallState{}) + "\n";
    CmdStartOpenVPN start;
    start.resourcesDir = "/Applications/Kestrava.app/Contents/Resources";
    start.executableName = "openvpn";
    start.configText = "client\ndev tun\nremote 203.0.113.5 1194\n";
    const QString startRequest = "send 1 6 " + payload(start) + "\n";
    std::optional<LiveClient> hers(std::in_place, kHer);
    LiveClient& her = *hers;
    her.say("connect\nconnect\nconnect\n");
    // pf is hers from her first rules on.
    her.say(onLinks(1, "pass all\n"));
    const std::optional<QString> first = her.line(test_limits::scaled(60000));
    ASSERT_TRUE(first && first->startsWith("answer 1 ")) << daemonLog().right(3000).toStdString();
    ASSERT_EQ(parseAnswer(*first).executed, 1) << daemonLog().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer took;
        took.start();
        her.say(c.requests);
        qint64 slowest = 0;
        int during = 0;
        QStringList answered;
        while (answered.size() < c.links && took.elapsed() < test_limits::scaled(600000)) {
            for (const QString& sent : {check, startRequest}) {
                QElapsedTimer round;
                round.start();
                other.say(sent);
                const std::optional<QString> line = other.line(test_limits::scaled(1000));
                ASSERT_TRUE(line && line->startsWith("answer 1 ")) << "no answer within a second";
                slowest = std::max(slowest, round.elapsed());
                if (sent == startRequest) {
                    EXPECT_EQ(parseAnswer(*line).error, "another user's connection is active");
                }
            }
            ++during;
            while (const std::optional<QString> line = her.line(0)) answered << *line;
        }
        ASSERT_EQ(answered.size(), c.links) << daemonLog().right(3000).toStdString();
        for (const QString& line : answered) {
            ASSERT_TRUE(line.startsWith("answer ")) << line.left(200).toStdString();
            const CmdAnswer answer = parseAnswer(line);
            EXPECT_EQ(answer.executed, 1) << answer.error;
        }
        std::printf(
            "[ figure ] %s: loaded in %lld ms; %d checks and starts of another user meanwhile, the slowest "
            "answered in %lld ms\n",
            c.name, static_cast<long long>(took.elapsed()), during, static_cast<long long>(slowest));
    }
    // Her end: her clean-up gives pf back, pfctl flushing her 4 MB ruleset,
    // until her three connections and her clean-up have finished.
    const int finished = countLogLines("log 1 Finish disconnecting from client app") + 4;
    QElapsedTimer took;
    took.start();
    hers.reset();
    qint64 slowest = 0;
    while (countLogLines("log 1 Finish disconnecting from client app") < finished &&
           took.elapsed() < test_limits::scaled(600000)) {
        QElapsedTimer round;
        round.start();
        other.say(check);
        const std::optional<QString> line = other.line(test_limits::scaled(1000));
        ASSERT_TRUE(line && line->startsWith("answer 1 ")) << "no answer within a second during her clean-up";
        slowest = std::max(slowest, round.elapsed());
    }
    EXPECT_GE(countLogLines("log 1 Finish disconnecting from client app"), finished);
    std::printf("[ figure ] her clean-up: done in %lld ms, the slowest check meanwhile %lld ms\n",
                static_cast<long long>(took.elapsed()), static_cast<long long>(slowest));
}

// One user holding every connection it may open, idle or flooding requests
// whose answers it never reads, keeps no other user waiting: another user's
// new connection is accepted, its status (served on the service thread) and
// a request on its own lane answered.
TEST_F(DaemonPeers, OneUserHoldingAllItMayOpenLocksNoOtherUserOut) {
    startDaemon();
    constexpr int kPerUser = 8;  // Service_mac::kMaxConnectionsPerUser
    constexpr uid_t kOther = 4310;
    const QString status = payload(CmdGetStatus{7, protocol::VpnProtocolType::OpenVpnUdp});
    const QString appPath = payload(CmdSetApplicationPath{"demo", "/Applications/other.app/Contents/MacOS"});
    const struct {
        const char* name;
        uid_t hog;      // a fresh user each, so no connection of an earlier case counts
        QString flood;  // the request each connection is filled with, if any
    } cases[] = {
        {"held idle", 4311, ""},
        {"flooded with status requests, answers unread", 4312, "1 " + status},
        {"flooded with lane requests, answers unread", 4313, "67 " + appPath},
    };
    makeUser(kOther);
    LiveClient other(kOther);
    int otherConnections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeUser(c.hog);
        LiveClient hog(c.hog);
        QString script;
        for (int i = 0; i < 200; ++i) script += "connect\n";
        script += QString("send %1 1 %2\nread %3\nread 200\n").arg(kPerUser).arg(status).arg(kPerUser + 1);
        for (int i = 1; !c.flood.isEmpty() && i <= kPerUser; ++i) script += QString("fill %1 %2\n").arg(i).arg(c.flood);
        hog.say(script + "note held\n");
        QStringList held;
        while (!held.contains("note held")) {
            const std::optional<QString> line = hog.line(test_limits::scaled(120000));
            ASSERT_TRUE(line) << held.join('|').toStdString() << daemonLog().right(4000).toStdString();
            held << *line;
        }
        // The user's first connections are served, the rest closed before their check.
        ASSERT_GE(held.size(), 3);
        EXPECT_TRUE(held[0].startsWith(QString("answer %1 ").arg(kPerUser))) << held[0].toStdString();
        EXPECT_EQ(held.mid(1, 2), (QStringList{QString("closed %1").arg(kPerUser + 1), "closed 200"}));

        // The other user, on a new connection: a status, then a request on its lane.
        const int n = ++otherConnections;
        QElapsedTimer took;
        took.start();
        other.say(QString("connect\nsend %1 1 %2\n").arg(n).arg(status));
        const std::optional<QString> statusAnswer = other.line(test_limits::scaled(60000));
        const qint64 statusMs = took.restart();
        other.say(QString("send %1 67 %2\n").arg(n).arg(appPath));
        const std::optional<QString> laneAnswer = other.line(test_limits::scaled(60000));
        const qint64 laneMs = took.elapsed();
        ASSERT_TRUE(statusAnswer && statusAnswer->startsWith(QString("answer %1 ").arg(n)));
        ASSERT_TRUE(laneAnswer && laneAnswer->startsWith(QString("answer %1 ").arg(n)));
        EXPECT_EQ(parseAnswer(*laneAnswer).executed, 1);
        // Milliseconds as a rule; generous for a loaded machine. Behind a
        // flood whose answers the loop itself waited to write, it took seconds.
        EXPECT_LT(statusMs, test_limits::scaled(3000));
        EXPECT_LT(laneMs, test_limits::scaled(3000));
        std::printf(
            "[ figure ] %s: the other user's new connection and status answered in %lld ms, its lane "
            "request in %lld ms\n",
            c.name, static_cast<long long>(statusMs), static_cast<long long>(laneMs));
    }
}

// Split tunnelling with a thousand listed addresses, a route run each, and a
// host name, over a tunnel with her kill switch on. While her settings are
// applied, and while her end (her client killed during them) is cleaned up,
// another user's firewall check, status, start and stop are each answered
// within a second; at every moment each listed address that has its route
// is let through by the exception table already (each excluded one listed,
// or everything outside the tunnel when included). Her end takes every route
// and table entry back.
TEST_F(DaemonPeers, SplitTunnellingWithThousandsOfAddressesHoldsNoOtherUser) {
    constexpr uid_t kHer = 5203, kOther = 5204;
    makeUser(kHer);
    makeUser(kOther);
    TestDnsServer dns;
    dns.answer("bypass.test", {"198.51.100.8"});
    fakeview::makeTunnel("utun6", "10.8.0.2", "10.8.0.1");
    startDaemon();
    const std::vector<std::string> routesBefore = fakeview::routeTable();

    std::vector<std::string> listed;
    for (int i = 0; i < 1000; ++i)
        listed.push_back("198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    const std::set<std::string> destinations = [&] {
        std::set<std::string> all(listed.begin(), listed.end());
        all.insert("198.51.100.8");
        return all;
    }();
    CmdSetFirewallRules killSwitch;
    killSwitch.rules = kClientRules;
    CmdStartOpenVPN start;
    start.resourcesDir = "/Applications/Kestrava.app/Contents/Resources";
    start.executableName = "openvpn";
    start.configText = "client\ndev tun\nremote 203.0.113.5 1194\n";
    const auto request = [](HelperCommand id, const QString& word) {
        return QString("send 1 %1 %2\n").arg(static_cast<int>(id)).arg(word);
    };
    // The other user's requests, in turn.
    const QString others[] = {
        request(HelperCommand::CHECK_FIREWALL_STATE, payload(CmdCheckFirewallState{})),
        request(HelperCommand::GET_CMD_STATUS, payload(CmdGetStatus{7, protocol::VpnProtocolType::OpenVpnUdp})),
        request(HelperCommand::START_OPENVPN, payload(start)),
        request(HelperCommand::TASK_KILL, payload(CmdTaskKill{0, protocol::VpnProtocolType::OpenVpnUdp, "", ""})),
    };

    using M = vpn::SplitTunnelingMode;
    const struct {
        const char* name;
        M mode;
        std::string gateway;
        bool killed;  // her client, once 100 routes are in
    } cases[] = {
        {"excluded, her client ending meanwhile", M::Exclusive, "192.168.1.1", true},
        {"included", M::Inclusive, "10.8.0.1", false},
    };
    LiveClient other(kOther);
    other.say("connect\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LiveClient> her(kHer);
        her->say("connect\n" + request(HelperCommand::SET_FIREWALL_RULES, payload(killSwitch)) +
                 request(HelperCommand::SEND_CONNECT_STATUS, payload(connectStatus(true))));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(parseAnswer(her->line(test_limits::scaled(60000)).value_or("")).executed, 1);
        CmdSplitTunnelingSettings split;
        split.isActive = true;
        split.isExclude = c.mode;
        split.ips = listed;
        split.hosts = {"bypass.test"};
        fakemac::clearJournal();
        QElapsedTimer took;
        took.start();
        // Written, and its answer read as often as the client's minute of
        // waiting runs out: the routes take longer.
        const auto frame = requestFrame(static_cast<int32_t>(HelperCommand::SPLIT_TUNNELING_SETTINGS),
                                        static_cast<int32_t>(::getpid()), toArchiveText(split));
        ASSERT_TRUE(frame);
        her->say("write 1 " + hex(*frame) + "\nread 1\n");
        her->flush();

        // Rounds of one request of his and a look at the routes and the
        // table, until her answer (or, once her client is killed, until all
        // is taken back).
        qint64 slowest = 0;
        int round = 0;
        size_t mostRouted = 0;
        std::string blocked;  // the first routed address the table did not let through
        std::optional<QString> answered;
        for (bool done = false; !done && took.elapsed() < test_limits::scaled(150000); ++round) {
            QElapsedTimer one;
            one.start();
            other.say(others[round % 4]);
            const std::optional<QString> line = other.line(test_limits::scaled(1000));
            ASSERT_TRUE(line && line->startsWith("answer 1 ")) << "no answer within a second";
            slowest = std::max(slowest, one.elapsed());

            const std::vector<std::string> table = fakeview::exceptionTable();
            const std::set<std::string> passes(table.begin(), table.end());
            const bool everything = passes.count("0.0.0.0/1") && passes.count("128.0.0.0/1");
            size_t routed = 0;
            for (const fakemac::Route& r : fakemac::routes()) {
                if (!destinations.count(r.dest)) continue;
                ++routed;
                const bool through = c.mode == M::Exclusive ? passes.count(r.dest) > 0 : everything;
                // Taken back, the table empties first: what is left is blocked, never let out.
                if (her && !through && blocked.empty()) blocked = r.dest;
            }
            mostRouted = std::max(mostRouted, routed);
            if (c.killed) {
                if (her && routed >= 100) {
                    her->kill();  // the daemon cleans up after her
                    her.reset();
                }
                done = !her && routed == 0;
            } else {
                answered = her->line(0);
                if (answered == "closed 1") {
                    her->say("read 1\n");
                    answered.reset();
                }
                done = answered.has_value();
            }
        }
        EXPECT_EQ(blocked, "") << "routed before the exception table let it through";
        ASSERT_TRUE(!c.killed || !her) << "her routes never passed 100";
        EXPECT_LT(slowest, test_limits::scaled(1000));
        if (!c.killed) {
            ASSERT_TRUE(answered && answered->startsWith("answer 1 ")) << daemonLog().right(3000).toStdString();
            EXPECT_EQ(parseAnswer(*answered).executed, 1);
            std::set<std::string> routedThere;
            for (const fakemac::Route& r : fakemac::routes())
                if (destinations.count(r.dest) && r.gateway == c.gateway) routedThere.insert(r.dest);
            EXPECT_EQ(routedThere, destinations);
            const std::vector<std::string> table = fakeview::exceptionTable();
            const std::set<std::string> passing = c.mode == M::Exclusive
                                                      ? destinations
                                                      : std::set<std::string>{"0.0.0.0/1", "128.0.0.0/1"};
            EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), passing);
        }
        std::printf(
            "[ figure ] %s: %zu routes at most, in %lld ms; %d requests of the other user meanwhile, the "
            "slowest answered in %lld ms\n",
            c.name, mostRouted, static_cast<long long>(took.elapsed()), round, static_cast<long long>(slowest));
        std::fflush(stdout);
        her.reset();
        EXPECT_TRUE(fakeview::eventually([&] { return fakeview::routeTable() == routesBefore; }, 120))
            << "her routes are taken back";
        EXPECT_TRUE(fakeview::exceptionTable().empty());
    }
}

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "common/ipc/helper_command.h"
#include "common/ipc/network_records.h"
#include "daemon_fixture.h"
#include "state/pf.h"
#include "test_limits.h"

using namespace ServiceCommunication;

namespace {
const QString kAppPath = DaemonFixture::payload(CmdSetApplicationPath{"demo", "/Applications/demo.app/Contents/MacOS"});
}

using Daemon = DaemonFixture;

TEST_F(Daemon, ReplacesAStaleSocketAndServesTheSignedClient) {
    {
        QFile stale(kSocket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    startDaemon();
    const QStringList out = runSignedClient(
        "connect\n"
        "send 1 0 -\n"
        "send 1 25 -\n"
        "send 1 4294967295 -\n"
        "send 1 67 " +
        kAppPath +
        "\n"
        "send 1 67 -\n"
        "send 1 108 -\n");
    ASSERT_EQ(out.size(), 6) << out.join('|').toStdString();
    // Every local user may connect: the client check is what guards the daemon.
    struct stat st {};
    ASSERT_EQ(::stat(kSocket, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    CmdAnswer unknown{};
    unknown.exitCode = vpn::ExitCode::ErrorCmdStatus;
    for (int i : {0, 1, 2, 5}) {
        std::string raw;
        parseAnswer(out[i], &raw);
        EXPECT_EQ(raw, toArchiveText(unknown)) << i;
        EXPECT_EQ(raw.size(), 26u);
    }
    const CmdAnswer path = parseAnswer(out[3]);
    EXPECT_EQ(path.executed, 1);
    EXPECT_TRUE(path.succeeded);
    EXPECT_EQ(path.exitCode, vpn::ExitCode::Undefined);

    // A record that cannot be read is refused, and the connection goes on.
    const CmdAnswer malformed = parseAnswer(out[4]);
    EXPECT_EQ(malformed.executed, 0);
    EXPECT_EQ(malformed.exitCode, vpn::ExitCode::Failed);
    EXPECT_EQ(countLogLines("log 1 resourcesDir: /Applications/demo.app/Contents/Resources"), 1);
}

TEST_F(Daemon, RefusesPeersThatAreNotTheSignedClient) {
    startDaemon();
    for (const char* program : {KESTRAVA_CLIENT_UNSIGNED, KESTRAVA_CLIENT_TAMPERED, KESTRAVA_CLIENT_ELSEWHERE}) {
        const QStringList out = runClient(program, "connect\nsend 1 0 -\n");
        EXPECT_EQ(out, QStringList{"closed 1"}) << program;
    }
    const QStringList out = runSignedClient("connect\nsend 1 0 -\n");
    ASSERT_EQ(out.size(), 1);
    EXPECT_TRUE(out[0].startsWith("answer 1 "));
}

// A frame that cannot be read closes its connection; one announcing more
// than a request may carry is answered with an error, its bytes dropped.
TEST_F(Daemon, MalformedFramesTouchOnlyTheirConnection) {
    startDaemon();
    const std::string good = *requestFrame(0, 1, "");
    CmdHeader negative{0, 1, -5};
    CmdHeader oversized{0, 1, kMaxPayloadSize + 1};
    CmdHeader promising{67, 1, 100};
    auto bytes = [](const CmdHeader& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); };

    const QStringList out = runSignedClient(
        "connect\nconnect\nconnect\nconnect\n"
        "write 1 " +
        hex(bytes(negative)) +
        "\n"
        "write 2 " +
        hex(bytes(oversized)) +
        "\n"
        // Promises more than it sends, then stalls: others are still served.
        "write 3 " +
        hex(bytes(promising) + "0 0 4 de") +
        "\n"
        "send 4 0 -\n"
        "read 1\nread 2\n"
        "write 4 " +
        hex(good + good) +
        "\n"
        "read 4\nread 4\n");
    EXPECT_EQ(out, (QStringList{out.value(0), "closed 1", out.value(2), out.value(3), out.value(4)}))
        << out.join('|').toStdString();
    for (int i : {0, 3, 4}) EXPECT_TRUE(out.value(i).startsWith("answer 4 ")) << i;
    ASSERT_TRUE(out.value(2).startsWith("answer 2 "));
    EXPECT_EQ(parseAnswer(out.value(2)).error, "Request too large: more than 4194304 bytes");

    // A request arriving one byte at a time is answered once, when complete.
    QString trickle = "connect\n";
    for (char c : good) trickle += "write 1 " + hex(std::string(1, c)) + "\nsleep 5\n";
    trickle += "read 1\n";
    EXPECT_EQ(runSignedClient(trickle).size(), 1);
}

TEST_F(Daemon, ServesManyConnectionsAndSurvivesPeersDyingMidFrame) {
    startDaemon();
    const std::string good = *requestFrame(0, 1, "");
    runSignedClient("connect\nwrite 1 " + hex(good.substr(0, 7)) + "\n");  // exits mid-frame

    // 50 connections of seven users side by side: one user may hold 8
    // (Service_mac::kMaxConnectionsPerUser).
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int left = 50, user = 4320; left > 0; left -= 8, ++user) {
        makeUser(static_cast<uid_t>(user));
        const int count = std::min(left, 8);
        QString script;
        for (int i = 1; i <= count; ++i) script += QString("connect\n");
        for (int i = 1; i <= count; ++i) script += QString("send %1 0 -\n").arg(i);
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->start("setpriv", signedClientAs(static_cast<uid_t>(user)));
        clients.back()->write(script.toUtf8());
        clients.back()->closeWriteChannel();
    }
    QStringList out;
    for (const auto& client : clients) {
        EXPECT_TRUE(client->waitForFinished(test_limits::scaled(60000)));
        out += QString::fromUtf8(client->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    ASSERT_EQ(out.size(), 50);
    for (const QString& line : out) EXPECT_TRUE(line.startsWith("answer ")) << line.toStdString();
}

TEST_F(Daemon, OnlyTheCurrentClientsEndRunsTheCleanUp) {
    startDaemon();
    runSignedClient(
        "connect\nconnect\n"
        "send 2 0 -\n"
        "close 2\nsleep 200\n"
        "send 1 0 -\n");
    // The first connection was the current client; the program's exit closed
    // it. The server logs the same line as the clean-up at each connection's
    // end: two ends and one clean-up.
    const QString line = "log 1 Start disconnecting from client app...";
    const QString finished = "log 1 Finish disconnecting from client app";
    QDeadlineTimer deadline(test_limits::scaled(60000));
    while ((countLogLines(line) < 3 || countLogLines(finished) < 3) && !deadline.hasExpired()) QThread::msleep(50);
    QThread::msleep(300);  // room for a fourth that must not come
    EXPECT_EQ(countLogLines(line), 3) << daemonLog().toStdString();
    EXPECT_EQ(countLogLines(finished), 3);
}

TEST_F(Daemon, ASleepEventRunsTheCleanUpOnce) {
    startDaemon();
    QProcess post;
    post.start(KESTRAVA_POST_SYSTEM_EVENT, {"sleep"});
    ASSERT_TRUE(post.waitForFinished(test_limits::scaled(30000)));
    EXPECT_EQ(post.exitCode(), 0) << post.readAllStandardError().toStdString();
    // The daemon acts on the event after the poster has gone.
    QDeadlineTimer deadline(test_limits::scaled(60000));
    while ((countLogLines("log 1 systemWillEnterSleep") < 1 ||
            countLogLines("log 1 Start disconnecting from client app...") < 1) &&
           !deadline.hasExpired())
        QThread::msleep(50);
    EXPECT_EQ(countLogLines("log 1 systemWillEnterSleep"), 1) << daemonLog().toStdString();
    EXPECT_EQ(countLogLines("log 1 Start disconnecting from client app..."), 1);
    EXPECT_EQ(countLogLines("log 1 systemWillNotSleepVetoed"), 0);
}

TEST_F(Daemon, TerminationSignalEndsWithExitCodeOneAfterTheCleanUp) {
    startDaemon();
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon_.processId()), SIGTERM), 0);
    ASSERT_TRUE(daemon_.waitForFinished(test_limits::scaled(30000)));
    EXPECT_EQ(daemon_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon_.exitCode(), 1);
    EXPECT_EQ(countLogLines("log 4 Service terminated by system event"), 1) << daemonLog().toStdString();
    EXPECT_EQ(countLogLines("log 1 Start disconnecting from client app..."), 1);
}

TEST_F(Daemon, RefusesToRunWithoutRoot) {
    ::unlink(kSocket);
    QProcess daemon;
    daemon.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KESTRAVA_DAEMON});
    ASSERT_TRUE(daemon.waitForFinished(test_limits::scaled(30000)));
    EXPECT_EQ(daemon.exitCode(), 1);
    EXPECT_FALSE(QFile::exists(kSocket));
}

// The simulated Mac's /var/run is root:daemon 0775, where the daemon starts
// (every test here); one an ordinary user could write keeps it from starting.
TEST_F(Daemon, StartsUnderTheMacsVarRunButNotUnderOneOthersCanWrite) {
    struct stat st {};
    ASSERT_EQ(::stat("/var/run", &st), 0);
    ASSERT_EQ(st.st_gid, 1u);
    ASSERT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_EQ(::chmod("/var/run", 0777), 0);
    QProcess daemon;
    daemon.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRAVA_TEST_LOG", "1");
        return env;
    }());
    daemon.start(KESTRAVA_DAEMON, QStringList());
    ASSERT_TRUE(daemon.waitForFinished(test_limits::scaled(30000)));
    EXPECT_EQ(daemon.exitCode(), EXIT_FAILURE);
    EXPECT_TRUE(daemon.readAllStandardError().contains("Refused private folder"));
    EXPECT_FALSE(QFile::exists(kSocket));

    ASSERT_EQ(::chmod("/var/run", 0775), 0);
    startDaemon();
}

// Whatever stands where the daemon reads its own records as it starts is
// looked at before it is opened: a FIFO (an open that waits until someone
// writes into it) or a file that is not root's own is set aside with a log
// line, and the daemon listens and serves; pf's note then comes anew.
struct StartRecord {
    const char* name;
    const char* path;
    bool fifo;  // else a file of another user's
};

void PrintTo(const StartRecord& record, std::ostream* out) {
    *out << record.path;
}

class DaemonStart : public DaemonFixture, public ::testing::WithParamInterface<StartRecord> {};

TEST_P(DaemonStart, SetsAsideWhatIsNotItsOwnRecordAndListens) {
    const std::string path = GetParam().path;
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p -m 0700 '" + folder + "'").c_str()), 0);
    if (GetParam().fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
        // The boot ruleset or note in form: only whose file it is tells it apart.
        std::ofstream(path) << (path.find("boot") != std::string::npos ? "block all\n" : "disabled\n");
        ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    }
    startDaemon();
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "set aside";
    const bool read = path.find("/pf.conf") == std::string::npos && path.find("/pf_st.conf") == std::string::npos;
    if (read) {
        EXPECT_TRUE(daemonLog().contains(GetParam().fifo ? "not a regular file" : "not root's"))
            << daemonLog().toStdString();
    }
    EXPECT_FALSE(fakemac::pfEnabled()) << "no boot ruleset applied";

    CmdSetFirewallRules rules;
    rules.rules = "block all\n";
    const QStringList out = runSignedClient(QString("connect\nsend 1 %1 %2\n")
                                                .arg(static_cast<int>(HelperCommand::SET_FIREWALL_RULES))
                                                .arg(payload(rules)));
    ASSERT_EQ(out.size(), 1) << daemonLog().toStdString();
    EXPECT_EQ(parseAnswer(out[0]).executed, 1) << daemonLog().toStdString();
    EXPECT_TRUE(fakemac::pfEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Records, DaemonStart,
    ::testing::Values(StartRecord{"StateRecordFifo", "/Library/Application Support/K7ZQ2WXB5D.Kestrava.helper/state",
                                  true},
                      StartRecord{"PfNoteFifo", "/etc/zorvikvpn/pf_found", true},
                      StartRecord{"BootRulesetFifo", "/etc/zorvikvpn/boot_pf.conf", true},
                      StartRecord{"RuleFileFifo", "/etc/zorvikvpn/pf.conf", true},
                      StartRecord{"ExceptionFileFifo", "/etc/zorvikvpn/pf_st.conf", true},
                      StartRecord{"PfNoteOfAnotherUser", "/etc/zorvikvpn/pf_found", false},
                      StartRecord{"BootRulesetOfAnotherUser", "/etc/zorvikvpn/boot_pf.conf", false}),
    [](const ::testing::TestParamInfo<StartRecord>& info) { return std::string(info.param.name); });

// The helper installed, checked, kept alive and removed through the sandbox's
// launchd, and the client's link to the daemon launchd runs, as an
// unprivileged user runs the test package's client (the installation driver)
// copied to /Applications.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <functional>
#include <map>

#include "test_limits.h"

namespace {

const QString kLabel = "K7ZQ2WXB5D.Kestrava.helper";
const QString kInstalled = "/Library/PrivilegedHelperTools/" + kLabel;
const QString kJobFile = "/Library/LaunchDaemons/" + kLabel + ".plist";
const QString kPackage = "/Applications/Kestrava.app";
const QString kPackaged = kPackage + "/Contents/Library/LaunchServices/" + kLabel;
const QString kUser = "kvinstall";
const QString kAuthorizationSetting = "/var/db/launchd/authorization";

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool waitUntil(const std::function<bool()>& condition, int ms = 60000) {
    QDeadlineTimer deadline(test_limits::scaled(ms));  // generous: the suite runs many sandboxes at once
    while (!deadline.hasExpired()) {
        if (condition()) return true;
        QThread::msleep(20);
    }
    return condition();
}

struct DriverRun {
    QStringList lines;  // standard output
    QString log;        // standard error: "log LEVEL TEXT" lines
    int exitCode = -1;
};

// Runs program as user; onLine sees each line of standard output as it comes,
// so a test can act while the driver goes on.
DriverRun runAs(const QString& user, const QString& program, const QStringList& words,
                const std::function<void(const QString&)>& onLine = {}) {
    QProcess process;
    process.setWorkingDirectory("/");
    process.start("runuser", QStringList{"-u", user, "--", program} + words);
    DriverRun run;
    if (!process.waitForStarted(test_limits::scaled(60000))) return run;
    QDeadlineTimer deadline(test_limits::scaled(300000));
    const auto takeLines = [&] {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.isEmpty()) continue;
            run.lines << line;
            if (onLine) onLine(line);
        }
    };
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        takeLines();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(test_limits::scaled(10000));
        run.log = QString::fromUtf8(process.readAllStandardError());
        return run;  // hung: exit code -1
    }
    takeLines();
    run.log = QString::fromUtf8(process.readAllStandardError());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Whether expected appears in lines in this order, other lines between.
bool inOrder(const QStringList& lines, const QStringList& expected) {
    int at = 0;
    for (const QString& line : lines)
        if (at < expected.size() && line == expected[at]) ++at;
    return at == expected.size();
}

QString statusField(int pid, const QString& field) {
    for (const QString& line : QString::fromUtf8(fileBytes(QString("/proc/%1/status").arg(pid))).split('\n'))
        if (line.startsWith(field + ":")) return line.mid(field.size() + 1).simplified();
    return {};
}

// Processes whose executable is the installed helper, without the daemon's
// own children caught between fork and exec.
QList<int> daemonPids() {
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (number && QFileInfo("/proc/" + entry + "/exe").symLinkTarget() == kInstalled) pids.append(pid);
    }
    QList<int> daemons;
    for (int pid : pids)
        if (!pids.contains(statusField(pid, "PPid").toInt())) daemons.append(pid);
    return daemons;
}

int daemonPid() {
    const QList<int> pids = daemonPids();
    return pids.size() == 1 ? pids.first() : 0;
}

// Everything under /Library: path, mode, owner and digest.
std::map<QString, QString> libraryState() {
    std::map<QString, QString> state;
    QDirIterator it("/Library", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(path.toLocal8Bit().constData(), &st);
        state[path] = QString("%1 %2 %3")
                          .arg(st.st_mode, 0, 8)
                          .arg(st.st_uid)
                          .arg(QString(QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex()));
    }
    return state;
}

QString launchctl(const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start("launchctl", arguments);
    process.waitForFinished(test_limits::scaled(120000));
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

class HelperInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath("/Applications"));
        ASSERT_EQ(QProcess::execute("cp", {"-a", KESTRAVA_TEST_BUNDLE, kPackage}), 0);
        ASSERT_EQ(QProcess::execute("useradd", {"-M", "-G", "admin", kUser}), 0);
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "launchd's log:\n%s", fileBytes("/var/log/launchd.log").constData());
    }

    DriverRun driver(const QStringList& words, const QString& program = kPackage + "/Contents/MacOS/Kestrava",
                     const std::function<void(const QString&)>& onLine = {}) {
        DriverRun run = runAs(kUser, program, words, onLine);
        EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
        return run;
    }

    // Installs and waits for the daemon; its pid. The driver's run goes to out.
    int install(DriverRun* out = nullptr) {
        const DriverRun run = driver({"install"});
        EXPECT_EQ(run.lines, QStringList{"install true"}) << run.log.toStdString();
        if (out) *out = run;
        EXPECT_TRUE(waitUntil([] { return daemonPid() != 0; }));
        // Its start is over once it serves: what it sets up (its record's
        // folder) is there before a test takes the state to compare against.
        EXPECT_TRUE(answersSignedClient());
        return daemonPid();
    }

    // The daemon answers the signed client on its socket (reached through a
    // link, so no command line names the daemon).
    static bool answersSignedClient() {
        const QString socket = "/tmp/helper.socket";
        QFile::remove(socket);
        QFile::link("/var/run/" + kLabel, socket);
        return waitUntil([&] {
            QProcess client;
            client.start(KESTRAVA_CLIENT_SIGNED, {socket});
            client.write("connect\nsend 1 0 -\n");
            client.closeWriteChannel();
            client.waitForFinished(test_limits::scaled(60000));
            return QString::fromUtf8(client.readAllStandardOutput()).startsWith("answer 1 ");
        });
    }

    static void setAuthorization(const QString& answer) {
        writeBytes(kAuthorizationSetting, answer.toUtf8());
        ::chmod(kAuthorizationSetting.toLocal8Bit().constData(), 0600);
    }
};

TEST_F(HelperInstall, InstalledHelperRunsAsRootAndLaunchdKeepsItAlive) {
    const DriverRun before = driver({"check", "version"});
    EXPECT_EQ(before.lines, (QStringList{"check false", "version 0.0.0"}));
    for (const char* step : {"Start check exist service plist...", "Start check load service...",
                             "Start check version service...", "Start checking helper hash..."})
        EXPECT_TRUE(before.log.contains(step)) << step;

    DriverRun fresh;
    const int pid = install(&fresh);
    ASSERT_NE(pid, 0);
    // Nothing was installed, so nothing was removed first and nothing failed.
    EXPECT_FALSE(fresh.log.contains("Start remove service...")) << fresh.log.toStdString();
    EXPECT_FALSE(fresh.log.contains("log 4 ")) << fresh.log.toStdString();
    EXPECT_EQ(fileBytes(kInstalled), fileBytes(kPackaged));
    struct stat st {};
    ASSERT_EQ(::stat(kInstalled.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u) << "writable by others";
    EXPECT_TRUE(QFileInfo::exists(kJobFile));
    EXPECT_EQ(statusField(pid, "Uid"), "0 0 0 0");
    EXPECT_TRUE(answersSignedClient());

    const DriverRun after = driver({"check", "version", "hash"});
    EXPECT_EQ(after.lines, (QStringList{"check true", "version 0.8.30", "hash true"})) << after.log.toStdString();

    // Killed, it comes back as a new process.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(waitUntil([pid] { return daemonPid() != 0 && daemonPid() != pid; }));
    EXPECT_TRUE(answersSignedClient());

    // Unloaded by its job file, it stays down.
    int code = -1;
    launchctl({"unload", kJobFile}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(daemonPids().isEmpty());
    QThread::msleep(3 * KESTRAVA_LAUNCHD_THROTTLE_MS);  // past any restart launchd would make
    EXPECT_TRUE(daemonPids().isEmpty());
    EXPECT_FALSE(launchctl({"list"}).contains(kLabel));
    EXPECT_EQ(driver({"check"}).lines, QStringList{"check false"});
}

TEST_F(HelperInstall, UninstallRemovesBothFilesAndTheJob) {
    ASSERT_NE(install(), 0);
    // Installing again replaces the running daemon.
    const int first = daemonPid();
    ASSERT_NE(install(), 0);
    EXPECT_NE(daemonPid(), first);

    const DriverRun run = driver({"uninstall", "check"});
    EXPECT_EQ(run.lines, (QStringList{"uninstall true", "check false"})) << run.log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kInstalled));
    EXPECT_FALSE(QFileInfo::exists(kJobFile));
    EXPECT_FALSE(launchctl({"list"}).contains(kLabel));
    EXPECT_TRUE(daemonPids().isEmpty());

    const DriverRun again = driver({"uninstall"});
    EXPECT_EQ(again.lines, QStringList{"uninstall false"});
    EXPECT_TRUE(again.log.contains("log 4 Helper error code: 6\n")) << again.log.toStdString();
}

TEST_F(HelperInstall, RefusedAuthorizationChangesNothing) {
    const int pid = install();
    ASSERT_NE(pid, 0);
    const auto library = libraryState();
    const struct {
        const char* setting;
        int status;
    } cases[] = {{"denied", -60005}, {"cancelled", -60006}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        setAuthorization(c.setting);
        const DriverRun run = driver({"install", "uninstall"});
        EXPECT_EQ(run.lines, (QStringList{"install false", "uninstall false"}));
        EXPECT_EQ(run.log.count(QString("log 4 Failed to create AuthorizationRef, return code: %1\n").arg(c.status)), 2)
            << run.log.toStdString();
        EXPECT_EQ(libraryState(), library);
        EXPECT_EQ(daemonPids(), QList<int>{pid});
    }
    // A setting anyone could have written counts for nothing.
    setAuthorization("denied");
    ::chmod(kAuthorizationSetting.toLocal8Bit().constData(), 0666);
    EXPECT_EQ(driver({"install"}).lines, QStringList{"install true"});
}

// A user who is no administrator can neither install nor remove the helper
// another user installed: the authorization is refused as a Mac refuses it
// to someone who knows no administrator's password.
TEST_F(HelperInstall, AnOrdinaryUserCanNeitherInstallNorUninstall) {
    const int pid = install();
    ASSERT_NE(pid, 0);
    const auto library = libraryState();
    ASSERT_EQ(QProcess::execute("useradd", {"-M", "kvplain"}), 0);
    const DriverRun run = runAs("kvplain", kPackage + "/Contents/MacOS/Kestrava", {"uninstall", "install"});
    EXPECT_EQ(run.lines, (QStringList{"uninstall false", "install false"}));
    EXPECT_EQ(run.log.count("log 4 Failed to create AuthorizationRef, return code: -60005\n"), 2)
        << run.log.toStdString();
    EXPECT_EQ(libraryState(), library);
    EXPECT_EQ(daemonPids(), QList<int>{pid});
    EXPECT_TRUE(fileBytes("/var/log/launchd.log").contains("is no administrator"));

    // Made an administrator, the same user may.
    ASSERT_EQ(QProcess::execute("usermod", {"-aG", "admin", "kvplain"}), 0);
    const DriverRun admin = runAs("kvplain", kPackage + "/Contents/MacOS/Kestrava", {"uninstall", "check"});
    EXPECT_EQ(admin.lines, (QStringList{"uninstall true", "check false"})) << admin.log.toStdString();
}

TEST_F(HelperInstall, HelperThatFailsItsChecksIsNeverInstalled) {
    const QByteArray good = fileBytes(kPackaged);
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    // Signed by the right identity, but carries no launchd job.
    const QByteArray foreign = fileBytes(KESTRAVA_CLIENT_SIGNED);
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray signature;
        int code;
    } cases[] = {
        {"one flipped byte", flipped, fileBytes(kPackaged + ".sig"), 5},
        {"a signed program without a job", foreign, fileBytes(QString(KESTRAVA_CLIENT_SIGNED) + ".sig"), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(kPackaged, good);
        ASSERT_NE(install(), 0);
        writeBytes(kPackaged, c.bytes);
        writeBytes(kPackaged + ".sig", c.signature);

        const DriverRun checks = driver({"hash", "check"});
        EXPECT_EQ(checks.lines, (QStringList{"hash false", "check false"}));
        const DriverRun run = driver({"install"});
        EXPECT_EQ(run.lines, QStringList{"install false"});
        EXPECT_TRUE(run.log.contains(QString("log 4 Helper error code: %1\n").arg(c.code))) << run.log.toStdString();
        // The old installation went first; nothing took its place.
        EXPECT_FALSE(QFileInfo::exists(kInstalled));
        EXPECT_FALSE(QFileInfo::exists(kJobFile));
        EXPECT_TRUE(waitUntil([] { return daemonPids().isEmpty(); }));
        const QByteArray digest = QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256);
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            const QString exe = "/proc/" + entry + "/exe";
            if (QFileInfo(exe).size() != c.bytes.size()) continue;
            EXPECT_NE(QCryptographicHash::hash(fileBytes(exe), QCryptographicHash::Sha256), digest)
                << "pid " << entry.toStdString();
        }
        writeBytes(kPackaged + ".sig",
                   fileBytes(QString(KESTRAVA_TEST_BUNDLE) + "/Contents/Library/LaunchServices/" + kLabel + ".sig"));
    }
}

TEST_F(HelperInstall, AlteredClientIsRefusedAndChangesNothing) {
    const int pid = install();
    ASSERT_NE(pid, 0);
    const QString altered = "/Applications/Altered.app";
    ASSERT_EQ(QProcess::execute("cp", {"-a", kPackage, altered}), 0);
    QFile program(altered + "/Contents/MacOS/Kestrava");
    ASSERT_TRUE(program.open(QIODevice::Append));
    program.write("x");
    program.close();
    const auto library = libraryState();

    const DriverRun run = runAs(kUser, altered + "/Contents/MacOS/Kestrava", {"install", "uninstall"});
    EXPECT_EQ(run.lines, (QStringList{"install false", "uninstall false"}));
    EXPECT_TRUE(run.log.contains("log 4 Helper error code: 3\n")) << run.log.toStdString();
    EXPECT_TRUE(run.log.contains("log 3 Failed to remove launch daemon.\n"));
    EXPECT_EQ(libraryState(), library);
    EXPECT_EQ(daemonPids(), QList<int>{pid});

    // The daemon accepts the connection and closes it unanswered: the link
    // comes up (and keeps being lost and made again), no command is served,
    // and the driver still ends.
    const DriverRun link = runAs(kUser, altered + "/Contents/MacOS/Kestrava", {"link", "path"});
    EXPECT_EQ(link.exitCode, 0) << link.log.toStdString();
    EXPECT_TRUE(inOrder(link.lines, {"initializeHelper Connected", "link Connected", "path false"}))
        << link.lines.join('\n').toStdString();
    EXPECT_FALSE(link.lines.join('\n').contains("crashConnectVPN"));
    EXPECT_EQ(daemonPids(), QList<int>{pid});
}

// The client's link to the daemon launchd runs: it comes up, a profile that
// openvpn gives up on is reported with its command id on the notification
// connection, and once the daemon is killed the link is lost, launchd starts
// the daemon again and the start-up loop reconnects.
TEST_F(HelperInstall, TheLinkFollowsTheDaemonLaunchdKeepsAlive) {
    const int pid = install();
    ASSERT_NE(pid, 0);
    // Passes the daemon's profile check; openvpn itself gives up without a CA.
    const QString profile = "/tmp/refused.ovpn";
    writeBytes(profile, "client\ndev tun\nremote 203.0.113.5 1194\nremote-cert-tls server\n");
    ::chmod(profile.toLocal8Bit().constData(), 0644);

    // The daemon dies when the notice is in; the driver waits until the link
    // has seen it go, then for the link to come back (launchd's throttle, the
    // loop's 500 ms retries).
    // It is killed by the pid launchd started: a look through /proc at that
    // moment can also find its children between fork and exec, or a
    // grandchild whose parent has gone, and then names no single daemon.
    int killed = 0;
    const QString limit = QString::number(test_limits::scaled(60000) / 1000);
    const DriverRun run = driver({"link", "path", "openvpn", profile, "await", "failedConnectToHelper", limit, "link",
                                  "path"},
                                 kPackage + "/Contents/MacOS/Kestrava", [&](const QString& line) {
                                     if (!killed && line.startsWith("crashConnectVPN ") &&
                                         QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget() == kInstalled &&
                                         ::kill(pid, SIGKILL) == 0)
                                         killed = pid;
                                 });
    const std::string output = run.lines.join('\n').toStdString();
    ASSERT_EQ(killed, pid) << output;
    ASSERT_GE(run.lines.size(), 5) << output;
    EXPECT_EQ(run.lines.mid(0, 3), (QStringList{"initializeHelper Connected", "link Connected", "path true"}))
        << output;
    const QStringList started = run.lines[3].split(' ');
    ASSERT_EQ(started.size(), 3) << output;
    EXPECT_EQ(started[1], "Success");
    EXPECT_NE(started[2], "0");
    EXPECT_EQ(run.lines[4], "crashConnectVPN " + started[2] + " 4 OpenVpnUdp") << output;
    EXPECT_EQ(run.lines.filter("crashConnectVPN").size(), 1) << output;

    const QStringList afterKill = run.lines.mid(5);
    EXPECT_TRUE(inOrder(afterKill, {"initializeHelper FailedConnect", "failedConnectToHelper",
                                    "initializeHelper Connected", "link Connected", "path true"}))
        << output;
    EXPECT_TRUE(afterKill.contains("await true")) << output;
    EXPECT_EQ(afterKill.mid(afterKill.size() - 2), (QStringList{"link Connected", "path true"})) << output;
    EXPECT_TRUE(waitUntil([pid] { return daemonPid() != 0 && daemonPid() != pid; }));
}

// launchd weighs every request by its sender: a signed client asking for more
// than its own helper's removal steps, with a grant it does not hold, or for
// jobs that do not exist gets nothing.
TEST_F(HelperInstall, LaunchdRefusesWhatTheClientMayNotAsk) {
    ASSERT_NE(install(), 0);
    const QString probe = "/Applications/Probe.app";
    ASSERT_EQ(QProcess::execute("cp", {"-a", kPackage, probe}), 0);
    for (const QString suffix : {"", ".sig"}) {
        QFile::remove(probe + "/Contents/MacOS/Kestrava" + suffix);
        ASSERT_TRUE(QFile::copy(KESTRAVA_LAUNCHD_PROBE + suffix, probe + "/Contents/MacOS/Kestrava" + suffix));
    }
    const QString client = probe + "/Contents/MacOS/Kestrava";
    const QString right = "com.apple.ServiceManagement.blesshelper";
    const QStringList authorize{"authorize", "19", right, "--"};
    const QString jobFile = kJobFile, tool = kInstalled;

    // A grant made for another process is none of this one's.
    const QStringList other = runAs(kUser, client, {"authorize", "19", right}).lines;
    ASSERT_EQ(other.size(), 1);
    ASSERT_TRUE(other[0].startsWith("0 "));
    const QString foreignToken = other[0].mid(2);

    const auto library = libraryState();
    const int pid = daemonPid();
    const struct {
        const char* name;
        QStringList request;
        QString answer;
    } cases[] = {
        {"bless without the right", {"authorize", "0", right, "--", "bless", kLabel, "@token"}, "4"},
        {"bless with another's grant", {"bless", kLabel, foreignToken}, "4"},
        {"bless a label that is a path", authorize + QStringList{"bless", "../" + kLabel, "@token"}, "5"},
        {"remove an unknown job", authorize + QStringList{"remove", "com.example.none", "@token", "wait"}, "6"},
        {"run any other command", authorize + QStringList{"execute", "@token", "/bin/rm", "-f", "/etc/passwd"},
         "-60005"},
        {"load a job", authorize + QStringList{"execute", "@token", "/bin/launchctl", "load", jobFile}, "-60005"},
        {"unload by label", authorize + QStringList{"execute", "@token", "/bin/launchctl", "unload", kLabel}, "-60005"},
        {"remove outside the folders",
         authorize + QStringList{"execute", "@token", "/bin/rm", "-f", "/Library/LaunchDaemons/../../etc/passwd.plist"},
         "-60005"},
        {"remove another helper", authorize + QStringList{"execute", "@token", "/bin/rm", "-f", tool + "2"}, "-60005"},
        {"extra arguments", authorize + QStringList{"execute", "@token", "/bin/rm", "-f", tool, "/etc/passwd"},
         "-60005"},
        {"run with another's grant", {"execute", foreignToken, "/bin/rm", "-f", tool}, "-60005"},
        {"load as a user", {"load", jobFile}, "1 Not privileged to load service."},
        {"malformed", {"bless"}, "22 launchd: malformed request"},
    };
    for (const auto& c : cases) {
        const QStringList lines = runAs(kUser, client, c.request).lines;
        ASSERT_FALSE(lines.isEmpty()) << c.name;
        EXPECT_EQ(lines.last(), c.answer) << c.name;
    }
    EXPECT_EQ(libraryState(), library);
    EXPECT_EQ(daemonPid(), pid);
    EXPECT_FALSE(fileBytes("/etc/passwd").isEmpty());
    EXPECT_TRUE(fileBytes("/etc/passwd").contains(kUser.toUtf8()));
}

}  // namespace

// The sandbox's launchd through the fake launchctl: what it loads, how it keeps
// a job alive, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <functional>

#include "test_limits.h"

namespace {

struct Result {
    int code;
    QString out, err;
};

Result launchctl(const QStringList& arguments, const QString& user = {}) {
    QProcess process;
    if (user.isEmpty())
        process.start("launchctl", arguments);
    else
        process.start("runuser", QStringList{"-u", user, "--", "launchctl"} + arguments);
    process.waitForFinished(test_limits::scaled(120000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString jobFile(const QString& label, const QString& program, const QString& argument, mode_t mode = 0644) {
    const QString path = "/Library/LaunchDaemons/" + label + ".plist";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(("<plist version=\"1.0\"><dict><key>Label</key><string>" + label +
                "</string><key>ProgramArguments</key><array><string>" + program + "</string><string>" + argument +
                "</string></array><key>KeepAlive</key><true/></dict></plist>\n")
                   .toUtf8());
    file.close();
    ::chmod(path.toLocal8Bit().constData(), mode);
    return path;
}

bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(test_limits::scaled(60000));
    while (!deadline.hasExpired()) {
        if (condition()) return true;
        QThread::msleep(20);
    }
    return condition();
}

// "PID\tStatus" of the job in `launchctl list`, empty when it is not loaded.
QString listed(const QString& label) {
    for (const QString& line : launchctl({"list"}).out.split('\n'))
        if (line.endsWith("\t" + label)) return line.section('\t', 0, 1);
    return {};
}

int starts(const QString& label) {
    QFile log("/var/log/launchd.log");
    log.open(QIODevice::ReadOnly);
    return QString::fromUtf8(log.readAll()).count("job " + label + " started as ");
}

class Launchd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QProcess::execute("mkdir", {"-p", "/Library/LaunchDaemons"}), 0); }
};

TEST_F(Launchd, LoadsRootsJobsAndUnloadsThemForGood) {
    const QString sleeper = jobFile("kv.sleeper", "/bin/sleep", "1000");
    Result r = launchctl({"load", sleeper});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(waitUntil([] { return !listed("kv.sleeper").startsWith("-"); }));
    EXPECT_EQ(launchctl({"load", sleeper}).err, sleeper + ": service already loaded\n");

    const struct {
        const char* name;
        QString file;
        QString error;
    } refused[] = {
        {"writable by others", jobFile("kv.open", "/bin/sleep", "1000", 0666),
         ": Dubious ownership on file (skipping)\n"},
        {"no program", jobFile("kv.relative", "sleep", "1000"), ": Invalid property list\n"},
    };
    for (const auto& c : refused) {
        r = launchctl({"load", c.file});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_EQ(r.err, c.file + c.error) << c.name;
    }
    EXPECT_EQ(listed("kv.open"), "");

    // Users may list, not load or unload.
    ASSERT_EQ(QProcess::execute("useradd", {"-M", "kvlaunch"}), 0);
    EXPECT_TRUE(launchctl({"list"}, "kvlaunch").out.contains("\tkv.sleeper\n"));
    r = launchctl({"unload", sleeper}, "kvlaunch");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Not privileged to unload service.\n");

    r = launchctl({"unload", sleeper});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(listed("kv.sleeper"), "");
    r = launchctl({"unload", sleeper});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err, "Unload failed: 5: Input/output error\n");
    EXPECT_TRUE(QFile::exists(sleeper));  // unloading leaves the job's file
}

// A job that ends at once starts again, never sooner than the throttle
// interval after its last start.
TEST_F(Launchd, KeepsAJobAliveAtTheThrottledPace) {
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(launchctl({"load", jobFile("kv.quitter", "/bin/true", "quit")}).code, 0);
    ASSERT_TRUE(waitUntil([] { return starts("kv.quitter") >= 3; }));
    EXPECT_GE(clock.elapsed(), 2 * KESTRAVA_LAUNCHD_THROTTLE_MS);
    EXPECT_EQ(launchctl({"unload", "/Library/LaunchDaemons/kv.quitter.plist"}).code, 0);
    const int count = starts("kv.quitter");
    QThread::msleep(2 * KESTRAVA_LAUNCHD_THROTTLE_MS);  // past the next start it would have made
    EXPECT_EQ(starts("kv.quitter"), count);
}

}  // namespace

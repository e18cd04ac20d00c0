#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "app/kestrava_application.h"
#include "application/single_app_instance.h"
#include "application/single_app_instance_p.h"
#include "common/global/standard_paths.h"
#include "log_capture_fixture.h"
#include "test_limits.h"

namespace {

bool exists(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// In the sandbox, as root: the guard's files are in root's own folder under
// the sandbox's /tmp.
class Guard : public LogCaptureTest {
protected:
    static bool logged(const std::string& text) {
        return std::any_of(lines().begin(), lines().end(), [&](const log_capture::Line& l) { return l.text == text; });
    }

    // Sends bytes over a connection of its own; answers whether the guard
    // closed it, serving the guard's events meanwhile.
    static bool sendAndSeeClosed(const QString& path, const QByteArray& bytes) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size()) {
            close(fd);
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        while (!closed && timer.elapsed() < test_limits::scaled(30000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            char c;
            closed = recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        }
        close(fd);
        return closed;
    }

    int argc_ = 0;
    QCoreApplication app_{argc_, nullptr};
};

TEST_F(Guard, TheSecondFindsTheFirstAndLeavesItsLockAlone) {
    SingleAppInstance first;
    QSignalSpy activations(&first, &SingleAppInstance::anotherInstanceRunning);
    EXPECT_FALSE(first.tryRunningApp());
    EXPECT_TRUE(first.isRunningApp());
    const QString lockPath = first.privatePart()->lockPath();
    const QString folder = global::StandardPaths::sharedUserTempLocation() + "/K7ZQ2WXB5D.Kestrava";
    EXPECT_EQ(lockPath, folder + "/Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance_root.lock");
    EXPECT_EQ(first.privatePart()->serverPath(),
              folder + "/Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance_root.socket");
    EXPECT_EQ(first.getRunningNameApp(), "Kestrava");

    SingleAppInstance second;
    lines().clear();
    EXPECT_TRUE(second.tryRunningApp());
    EXPECT_FALSE(second.isRunningApp());
    EXPECT_TRUE(logged("SingleAppInstance detected another running instance of the application"));
    ASSERT_TRUE(activations.wait(30000));

    // A second instance that ends gives back nothing of the first's.
    second.release();
    EXPECT_TRUE(exists(lockPath));
    // Asking again in the same process does not touch the lock.
    EXPECT_FALSE(first.tryRunningApp());
    first.release();
    EXPECT_FALSE(exists(lockPath));
    EXPECT_FALSE(exists(first.privatePart()->serverPath()));
    first.release();
    EXPECT_EQ(activations.count(), 1);
}

TEST_F(Guard, OneReadDecides) {
    SingleAppInstance guard;
    ASSERT_FALSE(guard.tryRunningApp());
    QSignalSpy activations(&guard, &SingleAppInstance::anotherInstanceRunning);
    const QString server = guard.privatePart()->serverPath();

    ASSERT_TRUE(sendAndSeeClosed(server, "please activate now"));
    EXPECT_EQ(activations.count(), 1);
    // The connection is closed after its first read: the rest never counts.
    ASSERT_TRUE(sendAndSeeClosed(server, "acti"));
    ASSERT_TRUE(sendAndSeeClosed(server, "nothing"));
    EXPECT_EQ(activations.count(), 1);
    guard.release();
}

TEST_F(Guard, WithoutALockFileEveryStartRuns) {
    const QString folder = global::StandardPaths::sharedUserTempLocation() + "/K7ZQ2WXB5D.Kestrava";
    QFile blocker(folder);  // a file where the lock folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SingleAppInstance first;
    SingleAppInstance second;
    EXPECT_FALSE(first.tryRunningApp());
    EXPECT_TRUE(logged("SingleAppInstance could not create the lock file. A new instance will be launched."));
    EXPECT_FALSE(second.tryRunningApp());
    EXPECT_TRUE(first.isRunningApp());
    EXPECT_TRUE(second.isRunningApp());
    first.release();
    second.release();
    EXPECT_TRUE(QFileInfo(folder).isFile());
}

// The termination path runs on another thread while the GUI thread goes on.
TEST_F(Guard, TerminationReleaseGoesByPathAndNeverTakesALaterInstancesLock) {
    auto dying = std::make_unique<SingleAppInstance>();
    ASSERT_FALSE(dying->tryRunningApp());
    const QString lockPath = dying->privatePart()->lockPath();
    const QString serverPath = dying->privatePart()->serverPath();
    ASSERT_TRUE(exists(lockPath));
    ASSERT_TRUE(exists(serverPath));

    std::thread reporter([&] { dying->releaseForTermination(); });
    reporter.join();
    EXPECT_FALSE(exists(lockPath));
    EXPECT_FALSE(exists(serverPath));

    // Meanwhile the next instance takes over while the dying one's objects live on.
    {
        SingleAppInstance next;
        QSignalSpy activations(&next, &SingleAppInstance::anotherInstanceRunning);
        ASSERT_FALSE(next.tryRunningApp());
        // The GUI thread's release after it finds nothing left to do.
        dying->release();
        EXPECT_TRUE(exists(lockPath));
        EXPECT_TRUE(exists(serverPath));
        SingleAppInstance third;
        EXPECT_TRUE(third.tryRunningApp());
        ASSERT_TRUE(activations.wait(30000));
        next.release();
    }
}

class Application : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static bool logged(const std::string& text) {
        return std::any_of(lines().begin(), lines().end(), [&](const log_capture::Line& l) { return l.text == text; });
    }
};

TEST_F(Application, TheTerminationPathReleasesTheGuardAndHandsOnAnyPlatformValue) {
    int argc = 0;
    KestravaApplication app(argc, nullptr);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    ASSERT_FALSE(app.runningApp());
    EXPECT_TRUE(app.isRunningApp());
    EXPECT_FALSE(app.isExitWithRestart());
    const QString lockPath = global::StandardPaths::sharedUserTempLocation() +
                             "/K7ZQ2WXB5D.Kestrava/Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance_root.lock";
    ASSERT_TRUE(exists(lockPath));

    QSignalSpy handed(&app, &KestravaApplication::crashHandlerSigterm);
    lines().clear();
    std::thread reporter(
        [&] { app.onClientHandlerSigterm(15, "SIGTERM \xc3\xa9", ISystemEventNotifier::OSPlatform(7)); });
    reporter.join();
    EXPECT_TRUE(logged("Starting terminate the application"));
    EXPECT_TRUE(logged("code: 15, message: SIGTERM \xc3\xa9, platform: "));
    EXPECT_FALSE(exists(lockPath));
    ASSERT_EQ(handed.count(), 1);
    EXPECT_EQ(handed.at(0).at(0).toInt(), 15);
    EXPECT_EQ(handed.at(0).at(1).toString(), QString::fromUtf8("SIGTERM \xc3\xa9"));
    EXPECT_EQ(handed.at(0).at(2).value<ISystemEventNotifier::OSPlatform>(), ISystemEventNotifier::OSPlatform(7));
}

TEST_F(Application, DestroyedWithoutReleaseTheLockIsGivenBack) {
    QString lockPath;
    {
        int argc = 0;
        KestravaApplication app(argc, nullptr);
        ASSERT_FALSE(app.runningApp());
        lockPath = global::StandardPaths::sharedUserTempLocation() +
                   "/K7ZQ2WXB5D.Kestrava/Kestrava-K7ZQ2WXB5D.Kestrava.helper-singleappistance_root.lock";
        ASSERT_TRUE(exists(lockPath));
    }
    QLockFile lock(lockPath);
    EXPECT_TRUE(lock.tryLock(0));
}

}  // namespace

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "launcher/launcher.h"
#include "log_capture_fixture.h"
#include "platform/darwin/login_items.h"
#include "platform/darwin/main_bundle.h"

namespace ls = darwin::ls;

namespace {

// The program runs from a package in the build tree; the user's
// configuration folder is a fresh one beside it.
class LauncherTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        std::string pattern = std::string(LAUNCHER_TEST_DIR) + "/config.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        config_ = QString::fromStdString(pattern);
        qputenv("XDG_CONFIG_HOME", config_.toUtf8());
        autostart_ = config_ + "/autostart";
        ASSERT_TRUE(darwin::mainBundlePath().endsWith("/Kestrava.app")) << darwin::mainBundlePath().toStdString();
    }
    void TearDown() override {
        std::system(("rm -rf '" + config_.toStdString() + "'").c_str());
        LogCaptureTest::TearDown();
    }

    QStringList entries() const { return QDir(autostart_).entryList({"*.desktop"}, QDir::Files, QDir::Name); }

    void writeEntry(const QString& name, const QByteArray& text) const {
        QDir().mkpath(autostart_);
        QFile file(autostart_ + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    static bool logged(const std::string& text) {
        return std::any_of(lines().begin(), lines().end(), [&](const log_capture::Line& l) { return l.text == text; });
    }

    QString config_;
    QString autostart_;
};

using Status = Launcher::AppServiceStatus;

TEST_F(LauncherTest, EnablingTwiceKeepsOneEntryAndDisablingTakesItOut) {
    Launcher launcher(60000);
    EXPECT_FALSE(Launcher::isLoginItemEnabled());
    EXPECT_EQ(launcher.setLoginItemEnabled(true), Status::EnableSuccess);
    EXPECT_TRUE(Launcher::isLoginItemEnabled());
    EXPECT_EQ(launcher.setLoginItemEnabled(true), Status::AlreadyRegistered);
    ASSERT_EQ(entries(), QStringList{"Kestrava.desktop"});

    // The entry starts this very program.
    QFile file(autostart_ + "/Kestrava.desktop");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Exec=\"" + QFileInfo("/proc/self/exe").canonicalFilePath() + "\"\n"))
        << text.toStdString();

    EXPECT_EQ(launcher.setLoginItemEnabled(false), Status::DisableSuccess);
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(Launcher::isLoginItemEnabled());
    EXPECT_EQ(launcher.setLoginItemEnabled(false), Status::NotRegistered);
}

TEST_F(LauncherTest, DisablingRemovesEveryEntryOfThePackageAndSkipsWhatCannotBeResolved) {
    Launcher launcher(60000);
    ASSERT_EQ(launcher.setLoginItemEnabled(true), Status::EnableSuccess);
    QFile::copy(autostart_ + "/Kestrava.desktop", autostart_ + "/again.desktop");
    const QString other = config_ + "/Other.app";
    QDir().mkpath(other + "/Contents/MacOS");
    writeEntry("a-not-a-package.desktop", "[Desktop Entry]\nExec=/usr/bin/true --flag\n");
    writeEntry("b-package-gone.desktop", "[Desktop Entry]\nExec=/nowhere/Gone.app/Contents/MacOS/Gone\n");
    writeEntry("c-other-package.desktop", ("[Desktop Entry]\nExec=" + other + "/Contents/MacOS/Other %u\n").toUtf8());
    // A hidden entry counts as deleted, even one that starts this program.
    writeEntry(
        "d-hidden.desktop",
        ("[Desktop Entry]\nHidden=true\nExec=" + QFileInfo("/proc/self/exe").canonicalFilePath() + "\n").toUtf8());

    lines().clear();
    EXPECT_EQ(launcher.setLoginItemEnabled(false), Status::DisableSuccess);
    EXPECT_EQ(entries(), (QStringList{"a-not-a-package.desktop", "b-package-gone.desktop", "c-other-package.desktop",
                                      "d-hidden.desktop"}));
    // Items in name order: Kestrava, a, again, b, c (the hidden one is no item).
    EXPECT_TRUE(logged("Failed to resolve item at index 1 (error: -10814)"));
    EXPECT_TRUE(logged("Failed to resolve item at index 3 (error: -43)"));
    EXPECT_TRUE(logged("Found login item path = " + (other + "/").toStdString()));
    EXPECT_TRUE(logged("Login items count = 5"));
    EXPECT_TRUE(logged("Login item removed successfully"));

    lines().clear();
    EXPECT_FALSE(Launcher::isLoginItemEnabled());
    EXPECT_TRUE(logged("Failed to resolve login item at index 0 (error: -10814)"));
    EXPECT_TRUE(logged("Failed to resolve login item at index 1 (error: -43)"));
}

TEST_F(LauncherTest, UnusableAutostartFolderIsAnAccessError) {
    QDir().mkpath(config_);
    QFile file(autostart_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the folder belongs
    file.close();
    Launcher launcher(60000);
    EXPECT_TRUE(logged("Failed to copy snapshot of login items"));
    lines().clear();
    EXPECT_EQ(launcher.setLoginItemEnabled(true), Status::AccessError);
    EXPECT_TRUE(logged("Failed to insert login item"));
}

// Packages with names that need quoting in an Exec line resolve to themselves.
TEST_F(LauncherTest, EntriesRoundTripPackagePathsThatNeedQuoting) {
    const QString names[] = {"Odd App.app", "100% \"quoted\" $HOME `x`.app", "back\\slash\\s.app", "tab\there.app"};
    auto list = ls::SessionLoginItems::create();
    ASSERT_TRUE(list);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString package = config_ + "/apps/" + name;
        ASSERT_TRUE(QDir().mkpath(package));
        ASSERT_TRUE(list->insertLast(ls::folderUrl(package)));
        const auto items = list->snapshot();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1u);
        ls::Status error = 1;
        const auto url = items->front().resolve(&error);
        EXPECT_EQ(error, ls::kNoErr);
        ASSERT_TRUE(url);
        EXPECT_EQ(*url, ls::folderUrl(package));
        EXPECT_TRUE(list->remove(items->front()));
    }
}

TEST_F(LauncherTest, PollReportsOutsideChangesOnceAndNotTheClientsOwn) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    Launcher launcher(20);
    QSignalSpy changes(&launcher, &Launcher::autostartStatusChanged);
    // Lets the poll run several times.
    auto runFor = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    ASSERT_EQ(launcher.setLoginItemEnabled(true), Status::EnableSuccess);
    runFor(200);
    EXPECT_EQ(changes.count(), 0);

    const QByteArray entry = [&] {
        QFile f(autostart_ + "/Kestrava.desktop");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile::remove(autostart_ + "/Kestrava.desktop");  // the user takes it out elsewhere
    ASSERT_TRUE(changes.wait(10000));
    runFor(200);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), false);

    writeEntry("put-back.desktop", entry);
    ASSERT_TRUE(changes.wait(10000));
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toBool(), true);
}

}  // namespace

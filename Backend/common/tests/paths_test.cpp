#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "common/global/application_paths.h"
#include "common/global/standard_paths.h"
#include "log_capture_fixture.h"
#include "qt_printers.h"
#include "test_limits.h"

using global::ApplicationPaths;

// Each test runs in a process of its own under CTest: the getters' values are
// fixed per process.

TEST(ApplicationPaths, BundleFoldersFromTheApplicationFolder) {
    ApplicationPaths::setPath("/Applications/X.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::resourcesDir(), "/Applications/X.app/Contents/Resources");
    EXPECT_EQ(ApplicationPaths::frameworksDir(), "/Applications/X.app/Contents/Frameworks");
    EXPECT_EQ(ApplicationPaths::libraryDir(), "/Applications/X.app/Contents/Library");
    EXPECT_EQ(ApplicationPaths::plugInsDir(), "/Applications/X.app/Contents/PlugIns");

    ApplicationPaths::setPath("/Other/Y.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::applicationDir(), "/Other/Y.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::resourcesDir(), "/Applications/X.app/Contents/Resources");
}

TEST(ApplicationPaths, AGetterAskedBeforeSetPathIsNotStuckEmpty) {
    EXPECT_EQ(ApplicationPaths::resourcesDir(), "");
    ApplicationPaths::setPath("/Applications/X.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::resourcesDir(), "/Applications/X.app/Contents/Resources");
}

TEST(ApplicationPaths, FolderWithoutSlashIsKept) {
    ApplicationPaths::setPath("MacOS");
    EXPECT_EQ(ApplicationPaths::resourcesDir(), "MacOS");
}

TEST(ApplicationPaths, ClientPackageRootIsTheFolderHoldingTheBundle) {
    ApplicationPaths::setPath("/Applications/Kestrava.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::appRootDir(), "/Applications");
    ApplicationPaths::setPath("/elsewhere/Kestrava.app/Contents/MacOS");
    EXPECT_EQ(ApplicationPaths::appRootDir(), "/Applications");
}

TEST(ApplicationPaths, PackageRootWithoutBundleNameIsTheFolder) {
    ApplicationPaths::setPath("/opt/kestrava/bin");
    EXPECT_EQ(ApplicationPaths::appRootDir(), "/opt/kestrava/bin");
}

TEST(ApplicationPaths, ConfigsFolderIsUnderTheDataLocation) {
    EXPECT_EQ(global::ApplicationSettingPaths::configsDir(), global::StandardPaths::dataLocation() + "/configs");
}

using RootPathFix = LogCaptureTest;

TEST_F(RootPathFix, PrefixesMoveUnderHomeAndAreLogged) {
    const QString home = global::StandardPaths::homeLocation();
    lines().clear();
    EXPECT_EQ(global::StandardPaths_mac::fixRootPath("//Library/Caches"), home + "/Library/Caches");
    EXPECT_EQ(global::StandardPaths_mac::fixRootPath("/var/root/Library"), home + "/Library");
    ASSERT_EQ(lines().size(), 4u);
    EXPECT_EQ(lines()[0].text, "2) Warning: originalPath: '//Library/Caches'");
    EXPECT_EQ(lines()[0].level, 3);
    EXPECT_EQ(lines()[1].text, "Update path: " + (home + "/Library/Caches").toStdString());
    EXPECT_EQ(lines()[1].level, 2);
    EXPECT_EQ(lines()[2].text, "1) Warning: originalPath: '/var/root/Library'");

    lines().clear();
    EXPECT_EQ(global::StandardPaths_mac::fixRootPath("/Users/u/Documents"), "/Users/u/Documents");
    EXPECT_TRUE(lines().empty());
}

TEST(StandardPaths, ReportHasSixteenLocationsAndNoDataLocation) {
    const QStringList lines = global::StandardPaths::showAllLocation().split('\n');
    ASSERT_EQ(lines.size(), 19);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], QString(82, '-'));
    EXPECT_EQ(lines[18], QString(82, '-'));
    EXPECT_EQ(lines[2], "applicationsLocation:  " + global::StandardPaths::applicationsLocation());
    EXPECT_EQ(lines[11], "tempLocation:          " + global::StandardPaths::tempLocation());
    EXPECT_EQ(lines[17], "genericCacheLocation:  " + global::StandardPaths::genericCacheLocation());
    for (const QString& line : lines) EXPECT_FALSE(line.startsWith("dataLocation"));
}

TEST(StandardPaths, RootTempFolderIsPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const QString temp = global::StandardPaths::tempLocation();
    ASSERT_FALSE(temp.isEmpty());
    struct stat st {};
    ASSERT_EQ(lstat(temp.toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(global::StandardPaths::tempLocation(), temp);
    rmdir(temp.toUtf8().constData());
}

namespace {
QStringList runProbe(const QString& home) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith("XDG_")) env.remove(key);
    env.insert("HOME", home);
    probe.setProcessEnvironment(env);
    probe.start(STANDARD_PATHS_PROBE, QStringList());
    EXPECT_TRUE(probe.waitForFinished(test_limits::scaled(30000)));
    return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString valueOf(const QStringList& lines, const QString& key) {
    for (const QString& line : lines)
        if (line.startsWith(key + "=")) return line.mid(key.size() + 1);
    return "<missing " + key + ">";
}
}  // namespace

// Runs in a process of its own with root's macOS home folder.
TEST(StandardPaths, RootHomeMovesToTheConsoleUsersHome) {
    const QStringList out = runProbe("/var/root");
    const QString user = valueOf(out, "console");
    EXPECT_EQ(valueOf(out, "home"), "/Users/" + user);
    EXPECT_EQ(valueOf(out, "documents"), "/Users/" + user + "/Documents");
    EXPECT_TRUE(out.contains("log=3 1) Warning: originalPath: '/var/root/Documents'"));
    EXPECT_TRUE(out.contains("log=2 Update path: /Users/" + user + "/Documents"));
}

TEST(StandardPaths, OrdinaryHomeIsKept) {
    const QStringList out = runProbe("/home/someone");
    EXPECT_EQ(valueOf(out, "home"), "/home/someone");
    EXPECT_EQ(valueOf(out, "documents"), "/home/someone/Documents");
}

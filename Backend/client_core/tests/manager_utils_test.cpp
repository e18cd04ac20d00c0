// The helper checks against jobs and files arranged by hand in the sandbox:
// version strings, digests of unreadable files, the process list.
#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "elf_image.h"
#include "log_capture_fixture.h"
#include "platform/darwin/main_bundle.h"
#include "utils/manager_utils.h"
#include "test_limits.h"

namespace {

const QString kLabel = "K7ZQ2WXB5D.Kestrava.helper";
const QString kJobFile = "/Library/LaunchDaemons/" + kLabel + ".plist";

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(path.toLocal8Bit().constData(), mode);
}

int launchctl(const QStringList& arguments) {
    return QProcess::execute("launchctl", arguments);
}

class ManagerUtilsChecks : public LogCaptureTest {
protected:
    // The package's copy is where this program's main bundle keeps it.
    const QString packaged = darwin::mainBundlePath() + "/Contents/Library/LaunchServices/" + kLabel;

    // A job whose program is `installed` (loaded, never started).
    void loadJob(const QString& installed) {
        launchctl({"unload", kJobFile});
        writeFile(kJobFile, "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Label</key><string>" +
                                kLabel.toUtf8() + "</string><key>ProgramArguments</key><array><string>" +
                                installed.toUtf8() + "</string></array></dict></plist>\n");
        ASSERT_EQ(launchctl({"load", kJobFile}), 0);
    }

    std::vector<std::string> errorLines() {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.level >= 4) out.push_back(line.text);
        return out;
    }
};

TEST_F(ManagerUtilsChecks, VersionsAndDigestsOfInstalledAndPackagedHelper) {
    const QString installed = "/Library/PrivilegedHelperTools/" + kLabel;
    ServiceCommunication::CmdServiceVersion untouched{7, 7, 7};
    const struct {
        QByteArray installed, packaged;
        bool same;
        ServiceCommunication::CmdServiceVersion version;
        std::vector<std::string> errors;
    } cases[] = {
        {"0.8.30", "0.8.30", true, {0, 8, 30}, {}},
        {"0.8.30",
         "0.8",
         false,
         untouched,
         {"Invalid current version string", "CurrentComponents[0] = 0", "CurrentComponents[1] = 8"}},
        {"0.8",
         "0.8.30",
         false,
         untouched,
         {"Invalid installed version string", "installedComponents[0] = 0", "installedComponents[1] = 8"}},
        {"0.8.x", "0.8.0", true, {0, 8, 0}, {}},  // no digits count as 0
        {"0.8.x", "0.8.1", false, untouched, {}},
        {"1.8.30", "0.8.30", false, untouched, {}},
        {"", "0.8.30", false, untouched, {"Invalid installed version string", "installedComponents[0] = 0"}},
    };
    loadJob(installed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.toStdString() + " / " + c.packaged.toStdString());
        writeFile(installed, elfImage({{"__info_plist", infoPlist(c.installed)}}), 0544);
        writeFile(packaged, elfImage({{"__info_plist", infoPlist(c.packaged)}}));
        lines().clear();
        ServiceCommunication::CmdServiceVersion version = untouched;
        EXPECT_EQ(utils::ManagerUtils::checkVersionHelper(version), c.same);
        EXPECT_EQ(std::tie(version.major, version.minor, version.patch),
                  std::tie(c.version.major, c.version.minor, c.version.patch));
        EXPECT_EQ(errorLines(), c.errors);
    }

    // Digests: only two readable, equal files match.
    const QByteArray bytes = elfImage({{"__info_plist", infoPlist("0.8.30")}});
    const struct {
        const char* name;
        QString installedPath;
        bool packagedExists;
        QByteArray packagedBytes;
        bool match;
    } digests[] = {
        {"same bytes", installed, true, bytes, true},
        {"one byte differs", installed, true, QByteArray(bytes).append('x'), false},
        {"packaged copy missing", installed, false, {}, false},
        {"installed file missing", "/Library/PrivilegedHelperTools/none", true, bytes, false},
        {"neither readable", "/Library/PrivilegedHelperTools/none", false, {}, false},
    };
    writeFile(installed, bytes, 0544);
    for (const auto& d : digests) {
        SCOPED_TRACE(d.name);
        loadJob(d.installedPath);
        QFile::remove(packaged);
        if (d.packagedExists) writeFile(packaged, d.packagedBytes);
        lines().clear();
        EXPECT_EQ(utils::ManagerUtils::checkHelperHash(), d.match);
        EXPECT_EQ(lines().back().text,
                  d.match ? "Helper hash matches — OK" : "Helper hash mismatch — reinstall required");
    }
    // Digests are kept per file, yet a rewrite in place that keeps the size
    // and the modification time is still seen (its change time moves).
    loadJob(installed);
    writeFile(packaged, bytes);
    EXPECT_TRUE(utils::ManagerUtils::checkHelperHash());
    EXPECT_TRUE(utils::ManagerUtils::checkHelperHash());
    {
        const QDateTime kept = QFileInfo(packaged).lastModified();
        QByteArray changed = bytes;
        changed[changed.size() - 1] = static_cast<char>(changed.back() ^ 1);
        QFile file(packaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(changed);
        ASSERT_TRUE(file.setFileTime(kept, QFileDevice::FileModificationTime));
    }
    EXPECT_FALSE(utils::ManagerUtils::checkHelperHash());

    // Nothing installed.
    launchctl({"unload", kJobFile});
    ServiceCommunication::CmdServiceVersion version = untouched;
    lines().clear();
    EXPECT_FALSE(utils::ManagerUtils::checkVersionHelper(version));
    EXPECT_FALSE(utils::ManagerUtils::checkHelperHash());
    ASSERT_GE(lines().size(), 3u);
    EXPECT_EQ(lines()[1].text, "Not installed helper");
    EXPECT_EQ(lines().back().text, "Helper is not installed");
    EXPECT_TRUE(utils::ManagerUtils::isDemonPlistExist());
    QFile::remove(kJobFile);
    EXPECT_FALSE(utils::ManagerUtils::isDemonPlistExist());
    QFile::remove(packaged);
}

// A process counts when its line holds the label, unless it also holds "grep".
TEST_F(ManagerUtilsChecks, DaemonIsALineOfThePsListWithoutGrep) {
    EXPECT_FALSE(utils::ManagerUtils::isDemonLoad());
    const struct {
        QString name;
        bool counts;
    } cases[] = {
        {"grep " + kLabel, false},
        {"/usr/bin/grep -r " + kLabel + " /var/log", false},
        {"/opt/" + kLabel.toLower(), false},
        {"/Library/PrivilegedHelperTools/" + kLabel, true},
        {"tail -f /var/log/" + kLabel + ".log", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QProcess process;
        process.start("bash", {"-c", "exec -a \"$0\" sleep 600", c.name});
        ASSERT_TRUE(process.waitForStarted());
        // The name shows once exec has happened.
        QDeadlineTimer deadline(test_limits::scaled(60000));
        auto shown = [&] {
            QFile cmdline(QString("/proc/%1/cmdline").arg(process.processId()));
            return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().startsWith(c.name.toUtf8() + '\0');
        };
        while (!deadline.hasExpired() && !shown()) QThread::msleep(10);
        ASSERT_TRUE(shown());
        EXPECT_EQ(utils::ManagerUtils::isDemonLoad(), c.counts);
        process.kill();
        process.waitForFinished();
    }
}

}  // namespace

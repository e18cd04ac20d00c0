#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_mac_platform.h"

// Runs as root inside the sandbox, whose launchd answers the authorization
// requests; each test then becomes the unprivileged user "nobody".
namespace {

constexpr uid_t kNobody = 65534;
const QString kAuthorizationSetting = "/var/db/launchd/authorization";
const QString kWork = "/tmp/popover";
const QString kTool = kWork + "/tool";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "Kestrava";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

class PopoverRunners : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_EQ(::geteuid(), 0u);
        ASSERT_TRUE(QDir().mkpath(kWork));
        ASSERT_EQ(::chown(kWork.toLocal8Bit().constData(), kNobody, kNobody), 0);
        // Writes who ran it and its arguments beside the file its second
        // argument names; exits with 3 when that name ends in "fail".
        writeFile(kTool,
                  "#!/bin/sh\nid -u > \"$2.uid\"\nprintf '%s\\n' \"$@\" > \"$2.args\"\n"
                  "case \"$2\" in *fail) exit 3;; esac\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }

    // Root's answer to every authorization request: "" grants.
    static void setAuthorization(const QByteArray& answer) {
        if (answer.isEmpty()) {
            QFile::remove(kAuthorizationSetting);
            return;
        }
        writeFile(kAuthorizationSetting, answer, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A job whose label names the VPN service, loaded but not started.
    static void loadServiceJob() {
        const QString file = "/Library/LaunchDaemons/com.zorvikvpnd.service.plist";
        ASSERT_TRUE(QDir().mkpath("/Library/LaunchDaemons"));
        writeFile(file,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>Label</key><string>com.zorvikvpnd.service</string>"
                  "<key>ProgramArguments</key><array><string>/bin/sleep</string><string>600</string></array>"
                  "</dict></plist>\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        ASSERT_EQ(QProcess::execute("/bin/launchctl", {"load", file}), 0);
    }

    // An administrator, whom launchd's authorization may grant.
    static void becomeNobody() {
        ASSERT_EQ(QProcess::execute("/usr/sbin/usermod", {"-aG", "admin", "nobody"}), 0);
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
        ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
        ::prctl(PR_SET_DUMPABLE, 1);  // the leak checker reads this process
    }
};

// Root's answer to the authorization request: "" grants. Each answer runs in
// a process (and sandbox) of its own, since the test gives up root.
class PopoverConsent : public PopoverRunners, public ::testing::WithParamInterface<const char*> {};

TEST_P(PopoverConsent, RunOnlyWhenGrantedAndNeverAsRoot) {
    const QByteArray setting = GetParam();
    const bool granted = setting.isEmpty();
    loadServiceJob();
    setAuthorization(setting);
    becomeNobody();
    PopoverWindow popover;

    const QString byC = kWork + "/c";
    EXPECT_EQ(popover.runC(kTool, byC), granted);
    const QString byScript = kWork + "/script";
    // One word with a shell's separator in it, and a word a shell would expand.
    EXPECT_EQ(popover.runAppScript(kTool + " \"a;touch " + kWork + "/shell\" " + byScript + " $HOME", "unused"),
              granted);
    EXPECT_EQ(popover.isAppRun(), granted);

    const QByteArray uid = granted ? QByteArray::number(kNobody) + "\n" : QByteArray();
    EXPECT_EQ(fileBytes(byC + ".uid"), uid);
    EXPECT_EQ(fileBytes(byC + ".args"), granted ? (kTool + "\n" + byC + "\n").toUtf8() : QByteArray());
    EXPECT_EQ(fileBytes(byScript + ".uid"), uid);
    EXPECT_EQ(fileBytes(byScript + ".args"),
              granted ? ("a;touch " + kWork + "/shell\n" + byScript + "\n$HOME\n").toUtf8() : QByteArray());
    EXPECT_FALSE(QFile::exists(kWork + "/shell"));
}

INSTANTIATE_TEST_SUITE_P(Answers, PopoverConsent, ::testing::Values("", "denied", "cancelled"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? info.param : "granted");
                         });

TEST_F(PopoverRunners, FailingToolOrNoJob) {
    setAuthorization("");
    becomeNobody();
    PopoverWindow popover;
    EXPECT_FALSE(popover.runC(kTool, kWork + "/fail"));
    EXPECT_EQ(fileBytes(kWork + "/fail.uid"), QByteArray::number(kNobody) + "\n");  // it ran
    EXPECT_FALSE(popover.runC(kWork + "/missing", kWork + "/x"));
    EXPECT_FALSE(popover.runAppScript(kTool + " x " + kWork + "/fail", {}));
    EXPECT_FALSE(popover.runAppScript("", {}));
    EXPECT_FALSE(popover.isAppRun());  // launchd has no such job
}

}  // namespace

// The client program's quit paths, as a user in the sandbox: the quit
// question's YES ends it with 1 and the next start runs; after an early
// shutdown notice a Dock Quit asks nothing and ends it with 0. Events come
// through the program's event channel; boxes are answered by their title.
#include <gtest/gtest.h>

#include <pwd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <memory>

#include "state/table.h"

namespace {

const char kUser[] = "kvquit";

struct User {
    uid_t uid = 0;
    QString home;
};

User user() {
    static const User u = [] {
        if (!getpwnam(kUser)) (void)std::system((std::string("useradd -m ") + kUser + " >/dev/null 2>&1").c_str());
        const passwd* pw = getpwnam(kUser);
        return pw ? User{pw->pw_uid, QString::fromLocal8Bit(pw->pw_dir)} : User{};
    }();
    return u;
}

QString channel() {
    return QStringLiteral("/tmp/Kestrava-%1/K7ZQ2WXB5D.Kestrava.events/Kestrava").arg(user().uid);
}

// The program as the user, headless, with its boxes answered by title.
std::unique_ptr<QProcess> start(const QString& answers) {
    auto p = std::make_unique<QProcess>();
    QStringList args = {"-u", kUser, "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=" + user().home,
                        "USER=" + QString(kUser), "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software",
                        "KESTRAVA_TEST_BOX_ANSWERS=" + answers};
    for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(keep)) args << QString("%1=%2").arg(keep, value);
    args << KESTRAVA_PROGRAM;
    p->start("runuser", args);
    p->waitForStarted();
    return p;
}

// Posts one event word and waits for the program's answer.
bool post(const QString& word) {
    QProcess poster;
    poster.start(POST_SYSTEM_EVENT, {"--socket", channel(), word});
    return poster.waitForFinished(60000) && poster.exitCode() == 0;
}

// The program's channel answers (its event loop runs).
bool ready() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        if (QFileInfo::exists(channel()) && post("notify com.kestrava.test.ping")) return true;
        QThread::msleep(100);
    }
    return false;
}

// Posts the words until the program ends (one posted while the start-up
// still waits in a nested loop may end only that loop); its exit code, -1
// when it does not end.
int postUntilExit(QProcess& p, const QStringList& words, QString* err) {
    QElapsedTimer t;
    t.start();
    bool ended = false;
    while (!ended && t.elapsed() < 60000) {
        for (const QString& word : words) post(word);  // a confirmed quit ends before it answers
        ended = p.waitForFinished(1000);
    }
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
}

class ProgramExit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "runs the client program: only in the sandbox";
        ASSERT_NE(user().uid, 0u);
    }
};

TEST_F(ProgramExit, ConfirmedQuitEndsWithOneAndTheNextStartRuns) {
    auto first = start("Confirmation:YES");
    ASSERT_TRUE(ready());
    QString err;
    EXPECT_EQ(postUntilExit(*first, {"quit"}, &err), 1);  // Quit in the Dock menu
    EXPECT_TRUE(err.contains("box 3 Confirmation: Do you really want to quit Kestrava?")) << err.toStdString();

    auto next = start("");
    ASSERT_TRUE(ready()) << "the next start is refused";
    EXPECT_EQ(postUntilExit(*next, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
}

TEST_F(ProgramExit, DockQuitAfterAnEarlyShutdownAsksNothing) {
    auto p = start("Confirmation:YES");
    ASSERT_TRUE(ready());
    QString err;
    EXPECT_EQ(postUntilExit(*p, {"shutdown-initiated", "quit"}, &err), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("box 3 Confirmation")) << err.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

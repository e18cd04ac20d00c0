#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "service/helper_security.h"
#include "signing_fixture.h"

namespace {
// A child running program until the guard goes.
class Child {
public:
    explicit Child(const QString& program) {
        const std::string path = program.toStdString();
        // The pipe closes when exec succeeds (or the child ends): from then
        // on the child's image is the program's.
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ < 0) {
            close(started[0]);
            close(started[1]);
            return;
        }
        if (pid_ == 0) {
            execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(started[1]);
        char byte;
        while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(started[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
}  // namespace

using HelperSecurityTest = SigningFixture;

TEST_F(HelperSecurityTest, OnlyTheSignedClientAtAnAcceptedPathIsServed) {
    const QString client = copyProgram("A.app/Contents/MacOS/Kestrava");
    const QString installer = copyProgram("B.app/Contents/MacOS/installer");
    const QString unsignedClient = copyProgram("C.app/Contents/MacOS/Kestrava");
    const QString elsewhere = copyProgram("D.app/Contents/MacOS/Other");
    for (const QString& p : {client, installer, elsewhere}) ASSERT_TRUE(sign(p));

    const struct {
        QString program;
        bool served;
    } cases[] = {{client, true}, {installer, true}, {unsignedClient, false}, {elsewhere, false}};
    for (const auto& c : cases) {
        Child child(c.program);
        HelperSecurity::instance().reset();
        EXPECT_EQ(HelperSecurity::instance().verifyProcessId(child.pid()), c.served) << c.program.toStdString();
    }
}

TEST_F(HelperSecurityTest, GoneProcessesAndReplacedFilesAreRefused) {
    EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(-1));
    EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(0));
    EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(999999999));

    const QString client = copyProgram("A.app/Contents/MacOS/Kestrava");
    ASSERT_TRUE(sign(client));
    Child child(client);
    ASSERT_TRUE(HelperSecurity::instance().verifyProcessId(child.pid()));
    // The running image was replaced on disk: what runs is no longer what was signed.
    ASSERT_TRUE(QFile::remove(client));
    HelperSecurity::instance().reset();
    EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(child.pid()));
}

TEST_F(HelperSecurityTest, AVerdictLastsUntilTheNextReset) {
    const QString client = copyProgram("A.app/Contents/MacOS/Kestrava");
    ASSERT_TRUE(sign(client));
    Child child(client);
    HelperSecurity::instance().reset();
    ASSERT_TRUE(HelperSecurity::instance().verifyProcessId(child.pid()));
    ASSERT_TRUE(QFile::remove(client + ".sig"));
    EXPECT_TRUE(HelperSecurity::instance().verifyProcessId(child.pid()));
    HelperSecurity::instance().reset();
    EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(child.pid()));
}

// With the service's loop, a verdict learns of its process's end from the
// loop rather than by asking at every request: it lasts while the process
// lives, and once the process has ended a request in its name is checked anew.
TEST_F(HelperSecurityTest, WithALoopAVerdictEndsWithItsProcess) {
    const QString client = copyProgram("A.app/Contents/MacOS/Kestrava");
    ASSERT_TRUE(sign(client));
    boost::asio::io_context loop;
    HelperSecurity::instance().watchEndsOn(&loop);
    struct Detach {
        ~Detach() { HelperSecurity::instance().watchEndsOn(nullptr); }
    } detach;
    {
        Child child(client);
        const int pid = child.pid();
        ASSERT_TRUE(HelperSecurity::instance().verifyProcessId(pid));
        ASSERT_TRUE(QFile::remove(client + ".sig"));
        loop.poll();
        EXPECT_TRUE(HelperSecurity::instance().verifyProcessId(pid));  // the verdict stands

        ::kill(pid, SIGKILL);
        ::siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
        // The loop's watch fires once the process has ended.
        size_t ran = 0;
        for (int i = 0; i < 1000 && (ran = loop.poll_one()) == 0; ++i) usleep(10 * 1000);
        EXPECT_EQ(ran, 1u);
        EXPECT_FALSE(HelperSecurity::instance().verifyProcessId(pid));
    }
}

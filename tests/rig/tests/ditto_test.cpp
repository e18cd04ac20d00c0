// The fake ditto: the options a Mac's ditto takes, no others, and a copy that
// keeps modes, times and links as the real one does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int sh(const std::string& line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
    const char* options;
    bool copies;
};

TEST(FakeDitto, TakesTheMacsOptionsAndRefusesOthers) {
    ASSERT_EQ(sh("test -e /var/db/fakemac/.sandbox"), 0) << "runs only inside the sandbox";
    // A bundle as an image holds it: read-only files, a link inside, an old time.
    ASSERT_EQ(
        sh("rm -rf /tmp/ditto && mkdir -p /tmp/ditto/A.app/Contents/MacOS && "
           "echo x > /tmp/ditto/A.app/Contents/MacOS/A && chmod 0555 /tmp/ditto/A.app/Contents/MacOS/A && "
           "ln -s MacOS/A /tmp/ditto/A.app/Contents/link && touch -d 2001-01-01 /tmp/ditto/A.app/Contents/MacOS/A"),
        0);
    const std::vector<Case> cases = {
        {"", true},
        {"--", true},
        {"-v --noqtn --norsrc --noextattr --noacl", true},
        {"--chmod=u+w", false},  // rsync's, not ditto's
        {"-a", false},
        {"--keepParent", false},  // archive forms are not simulated
        {"-c -k", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string to = "/tmp/ditto/out" + std::to_string(++n);
        const int code = sh(std::string("/usr/bin/ditto ") + c.options + " /tmp/ditto/A.app " + to + " 2>/dev/null");
        EXPECT_EQ(code == 0, c.copies) << c.options;
        struct stat st {};
        const bool copied = ::lstat((to + "/Contents/MacOS/A").c_str(), &st) == 0;
        EXPECT_EQ(copied, c.copies) << c.options;
        if (!copied) continue;
        EXPECT_EQ(st.st_mode & 07777, 0555u) << c.options;
        EXPECT_EQ(sh("test \"$(readlink " + to + "/Contents/link)\" = MacOS/A"), 0) << c.options;
        EXPECT_EQ(sh("test " + to + "/Contents/MacOS/A -ot /tmp/ditto/A.app/Contents"), 0) << c.options;
    }
}

}  // namespace

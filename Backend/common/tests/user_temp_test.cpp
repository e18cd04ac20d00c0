#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/platform/darwin/user_temp.h"

namespace {

// Folders are made in a fresh folder of the build tree.
class UserTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(USER_TEMP_TEST_DIR) + "/usertemp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + base_ + "'").c_str()); }

    std::string base_;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct Case {
    const char* label;
    // Prepares the base folder (the home is base/home); answers the runtime folder to offer.
    std::function<std::string(const std::string& base, uid_t me)> prepare;
    enum { Runtime, Home, None } expected;
    bool needsRoot;
};

// Runtime folder first, else one in the user's home; never a shared place
// another user could take first, and nothing when neither is the user's.
TEST_F(UserTempFolder, ChoosesOnlyFoldersNobodyElseCanMakeEnterOrSwap) {
    const uid_t me = geteuid();
    const uid_t other = 4242;
    auto makeDir = [](const std::string& path, mode_t mode) {
        mkdir(path.c_str(), mode);
        chmod(path.c_str(), mode);
    };
    const std::string cache = "/home/.cache";
    const std::string folder = cache + "/app-temp";
    const Case cases[] = {
        {"runtime folder 0700 and ours",
         [&](const std::string& b, uid_t) {
             makeDir(b + "/run", 0700);
             return b + "/run";
         },
         Case::Runtime, false},
        {"runtime folder others can enter",
         [&](const std::string& b, uid_t) {
             makeDir(b + "/run", 0755);
             return b + "/run";
         },
         Case::Home, false},
        {"no runtime folder", [&](const std::string&, uid_t) { return std::string(); }, Case::Home, false},
        {"runtime folder is a link",
         [&](const std::string& b, uid_t) {
             makeDir(b + "/real", 0700);
             symlink((b + "/real").c_str(), (b + "/run").c_str());
             return b + "/run";
         },
         Case::Home, false},
        {"runtime folder of another user",
         [&](const std::string& b, uid_t) {
             makeDir(b + "/run", 0700);
             chown((b + "/run").c_str(), other, other);
             return b + "/run";
         },
         Case::Home, true},
        {"folder ours but open to others: narrowed",
         [&](const std::string& b, uid_t) {
             makeDir(b + cache, 0755);
             makeDir(b + folder, 0755);
             return std::string();
         },
         Case::Home, false},
        {"folder taken by another user",
         [&](const std::string& b, uid_t) {
             makeDir(b + cache, 0755);
             makeDir(b + folder, 0700);
             chown((b + folder).c_str(), other, other);
             return std::string();
         },
         Case::None, true},
        {"cache folder of another user",
         [&](const std::string& b, uid_t) {
             makeDir(b + cache, 0777);
             chown((b + cache).c_str(), other, other);
             return std::string();
         },
         Case::None, true},
        {"folder is a link to a folder of ours",
         [&](const std::string& b, uid_t) {
             makeDir(b + cache, 0755);
             makeDir(b + "/real", 0700);
             symlink((b + "/real").c_str(), (b + folder).c_str());
             return std::string();
         },
         Case::None, false},
        {"folder is a file",
         [&](const std::string& b, uid_t) {
             makeDir(b + cache, 0755);
             std::system(("touch '" + b + folder + "'").c_str());
             return std::string();
         },
         Case::None, false},
        {"home writable by all, even sticky",
         [&](const std::string& b, uid_t) {
             chmod((b + "/home").c_str(), 01777);
             return std::string();
         },
         Case::None, false},
        {"home of another user",
         [&](const std::string& b, uid_t) {
             chown((b + "/home").c_str(), other, other);
             return std::string();
         },
         Case::None, true},
        {"no home",
         [&](const std::string& b, uid_t) {
             rmdir((b + "/home").c_str());
             return std::string();
         },
         Case::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsRoot && me != 0) continue;
        TearDown();
        SetUp();
        makeDir(base_ + "/home", 0755);
        const std::string runtime = c.prepare(base_, me);
        const QString chosen = darwin::sharedUserTempFolder(QString::fromStdString(runtime),
                                                            QString::fromStdString(base_ + "/home"), "app", me);
        switch (c.expected) {
            case Case::Runtime:
                EXPECT_EQ(chosen.toStdString(), runtime);
                break;
            case Case::Home:
                EXPECT_EQ(chosen.toStdString(), base_ + folder);
                break;
            case Case::None:
                EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
                continue;
        }
        // Whatever was chosen is a real folder of ours that only we can enter.
        const std::string path = chosen.toStdString();
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, me);
    }
}

TEST_F(UserTempFolder, EveryProcessOfTheUserGetsTheSameFolder) {
    const QString home = QString::fromStdString(base_);
    const QString first = darwin::sharedUserTempFolder({}, home, "app", geteuid());
    const QString second = darwin::sharedUserTempFolder({}, home, "app", geteuid());
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(modeOf(first.toStdString()) & 07777, 0700u);
}

}  // namespace

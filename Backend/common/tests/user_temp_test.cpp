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
    // Prepares the base folder; answers the runtime folder to offer.
    std::function<std::string(const std::string& base, uid_t me)> prepare;
    enum { Runtime, Shared, OwnFolder } expected;
    bool needsRoot;
};

TEST_F(UserTempFolder, ChoosesOnlyFoldersNobodyElseCanEnterOrSwap) {
    const uid_t me = geteuid();
    const uid_t other = 4242;
    auto makeDir = [](const std::string& path, mode_t mode) {
        mkdir(path.c_str(), mode);
        chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"runtime folder 0700 and ours", [&](const std::string& b, uid_t) { makeDir(b + "/run", 0700); return b + "/run"; }, Case::Runtime, false},
        {"runtime folder others can enter", [&](const std::string& b, uid_t) { makeDir(b + "/run", 0755); return b + "/run"; }, Case::Shared, false},
        {"no runtime folder", [&](const std::string&, uid_t) { return std::string(); }, Case::Shared, false},
        {"runtime folder is a link", [&](const std::string& b, uid_t) {
             makeDir(b + "/real", 0700);
             symlink((b + "/real").c_str(), (b + "/run").c_str());
             return b + "/run";
         }, Case::Shared, false},
        {"runtime folder of another user", [&](const std::string& b, uid_t) {
             makeDir(b + "/run", 0700);
             chown((b + "/run").c_str(), other, other);
             return b + "/run";
         }, Case::Shared, true},
        {"shared name ours but open to others: narrowed", [&](const std::string& b, uid_t u) {
             makeDir(b + "/app-" + std::to_string(u), 0755);
             return std::string();
         }, Case::Shared, false},
        {"shared name taken by another user", [&](const std::string& b, uid_t u) {
             makeDir(b + "/app-" + std::to_string(u), 0700);
             chown((b + "/app-" + std::to_string(u)).c_str(), other, other);
             return std::string();
         }, Case::OwnFolder, true},
        {"shared name is a link to a folder of ours", [&](const std::string& b, uid_t u) {
             makeDir(b + "/real", 0700);
             symlink((b + "/real").c_str(), (b + "/app-" + std::to_string(u)).c_str());
             return std::string();
         }, Case::OwnFolder, false},
        {"shared name is a file", [&](const std::string& b, uid_t u) {
             std::system(("touch '" + b + "/app-" + std::to_string(u) + "'").c_str());
             return std::string();
         }, Case::OwnFolder, false},
        {"base writable by all, not sticky", [&](const std::string& b, uid_t) {
             chmod(b.c_str(), 0777);
             return std::string();
         }, Case::OwnFolder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsRoot && me != 0) continue;
        TearDown();
        SetUp();
        const std::string runtime = c.prepare(base_, me);
        const QString chosen = darwin::userTempFolder(QString::fromStdString(runtime), QString::fromStdString(base_), "app", me);
        const std::string shared = base_ + "/app-" + std::to_string(me);
        switch (c.expected) {
            case Case::Runtime: EXPECT_EQ(chosen.toStdString(), runtime); break;
            case Case::Shared: EXPECT_EQ(chosen.toStdString(), shared); break;
            case Case::OwnFolder:
                EXPECT_NE(chosen.toStdString(), shared);
                EXPECT_TRUE(chosen.startsWith(QString::fromStdString(base_ + "/app.")));
                break;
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
    const QString first = darwin::userTempFolder({}, QString::fromStdString(base_), "app", geteuid());
    const QString second = darwin::userTempFolder({}, QString::fromStdString(base_), "app", geteuid());
    EXPECT_EQ(first, second);
    EXPECT_EQ(modeOf(first.toStdString()) & 07777, 0700u);
}

}  // namespace

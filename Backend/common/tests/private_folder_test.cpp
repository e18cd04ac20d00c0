// The daemon's private folder under folder layouts of the simulated Mac:
// accepted where only root and system accounts can change the folders above
// it (a Mac's /var/run is root:daemon 0775), refused where an ordinary user can.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QString>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform/darwin/private_temp.h"

namespace {

constexpr const char* kBase = "/layouts";

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// A POSIX access list letting uid write: owner rwx, uid rwx, group r-x,
// mask rwx, others r-x (the kernel's extended attribute layout).
bool grantWrite(const std::string& path, uint32_t uid) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {{0x01, 7, ~0u}, {0x02, 7, uid}, {0x04, 5, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}};
    std::string blob(reinterpret_cast<const char*>(&version), sizeof version);
    blob.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

class PrivateFolderLayouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(::access("/var/db/fakemac/.sandbox", F_OK), 0) << "runs only inside the sandbox";
        // An ordinary user, system groups with and without ordinary members,
        // and an ordinary user whose own group has a system id.
        ASSERT_EQ(sh("useradd -M -u 1500 -U kvfold && groupadd -g 450 kvsys && usermod -aG kvsys daemon && "
                     "groupadd -g 451 kvsysord && usermod -aG kvsysord kvfold && "
                     "groupadd -g 452 kvsysprim && useradd -M -u 1501 -g 452 kvprim"),
                  0);
        ASSERT_EQ(sh(std::string("mkdir -m 0755 ") + kBase), 0);
    }
};

struct Layout {
    const char* name;
    const char* upper;   // owner, group and mode of the folder two above the private one
    const char* parent;  // the same for the folder holding it
    bool accepted;
};

TEST_F(PrivateFolderLayouts, OnlyFoldersNoOrdinaryUserCanChangeAreAccepted) {
    const std::vector<Layout> layouts = {
        {"root's alone", "0:0 0755", "0:0 0755", true},
        {"a Mac's /var/run: root:daemon 0775", "0:0 0755", "0:1 0775", true},
        {"a system group of system accounts", "0:0 0755", "0:450 0775", true},
        {"writable by everyone", "0:0 0755", "0:0 0777", false},
        {"sticky and writable by everyone, as /tmp", "0:0 0755", "0:0 1777", false},
        {"an ordinary user's", "0:0 0755", "1500:0 0755", false},
        {"an ordinary user's group", "0:0 0755", "0:1500 0775", false},
        {"a system group listing an ordinary user", "0:0 0755", "0:451 0775", false},
        {"a system group that is an ordinary user's own", "0:0 0755", "0:452 0775", false},
        {"a group no one knows", "0:0 0755", "0:453 0775", false},
        {"the folder above writable by an ordinary user's group", "0:1500 0775", "0:1 0775", false},
    };
    int n = 0;
    for (const Layout& l : layouts) {
        const std::string upper = std::string(kBase) + "/" + std::to_string(++n);
        const std::string parent = upper + "/run";
        const auto set = [](const std::string& path, const std::string& attributes) {
            const std::string owner = attributes.substr(0, attributes.find(' ')),
                              mode = attributes.substr(attributes.find(' ') + 1);
            return sh("mkdir -p " + path + " && chown " + owner + " " + path + " && chmod " + mode + " " + path);
        };
        ASSERT_EQ(set(upper, l.upper), 0) << l.name;
        ASSERT_EQ(set(parent, l.parent), 0) << l.name;
        EXPECT_EQ(darwin::rootOnlyFolderChain(QString::fromStdString(parent)), l.accepted) << l.name;
        const QString folder = QString::fromStdString(parent + "/K7ZQ2WXB5D.Kestrava.helper.d");
        EXPECT_EQ(darwin::claimPrivateFolder(folder), l.accepted) << l.name;
        if (l.accepted) {
            struct stat st {};
            EXPECT_EQ(::lstat(folder.toLocal8Bit().constData(), &st), 0) << l.name;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << l.name;
            darwin::releasePrivateFolder();
        }
    }
}

TEST_F(PrivateFolderLayouts, AnAccessListLettingAnOrdinaryUserWriteIsRefused) {
    const std::string parent = std::string(kBase) + "/listed";
    ASSERT_EQ(sh("mkdir -m 0755 " + parent), 0);
    ASSERT_TRUE(darwin::rootOnlyFolderChain(QString::fromStdString(parent)));
    ASSERT_TRUE(grantWrite(parent, 1500)) << "the sandbox's file system keeps no access lists";
    EXPECT_FALSE(darwin::rootOnlyFolderChain(QString::fromStdString(parent)));
}

// The simulated Mac's own /var/run, where the daemon keeps its folder.
TEST_F(PrivateFolderLayouts, TheMacsVarRunIsRootAndDaemonsAndAccepted) {
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath("/var/run", resolved), nullptr);
    EXPECT_STREQ(resolved, "/private/var/run");
    struct stat st {};
    ASSERT_EQ(::stat("/var/run", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_TRUE(darwin::rootOnlyFolderChain("/var/run"));
    ASSERT_TRUE(darwin::claimPrivateFolder(darwin::kHelperPrivateFolder));
    darwin::releasePrivateFolder();
}

}  // namespace

#include "administrators.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace darwin {

namespace {

constexpr const char* kAdminGroup = "admin";

std::vector<char> entryBuffer(int which) {
    const long size = ::sysconf(which);
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

}  // namespace

// The user's groups as the group database has them (primary group and
// memberships), not the supplementary groups of whichever process asked.
bool isAdministrator(uid_t uid) {
    if (uid == 0) return true;
    std::vector<char> userBuffer = entryBuffer(_SC_GETPW_R_SIZE_MAX);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(uid, &user, userBuffer.data(), userBuffer.size(), &foundUser) != 0 || !foundUser) return false;
    std::vector<char> groupBuffer = entryBuffer(_SC_GETGR_R_SIZE_MAX);
    group admins{};
    group* foundGroup = nullptr;
    if (::getgrnam_r(kAdminGroup, &admins, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || !foundGroup)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), admins.gr_gid) != groups.end();
}

}  // namespace darwin

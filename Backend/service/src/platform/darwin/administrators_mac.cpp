// A Mac's form of administrators.h (built on Apple only;
// administrators_linux.cpp stands in for it elsewhere and is what the tests
// run).
#include "administrators.h"

#include <grp.h>
#include <membership.h>
#include <unistd.h>

#include <vector>

namespace darwin {

// Directory services decide membership, nested groups included, as the
// system's own authorization does.
bool isAdministrator(uid_t uid) {
    if (uid == 0) return true;
    const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    group admins{};
    group* found = nullptr;
    if (::getgrnam_r("admin", &admins, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    uuid_t user{};
    uuid_t adminGroup{};
    if (::mbr_uid_to_uuid(uid, user) != 0 || ::mbr_gid_to_uuid(admins.gr_gid, adminGroup) != 0) return false;
    int member = 0;
    return ::mbr_check_membership(user, adminGroup, &member) == 0 && member == 1;
}

}  // namespace darwin

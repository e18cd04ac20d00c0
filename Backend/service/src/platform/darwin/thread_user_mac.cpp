// A Mac's form of thread_user.h (built on Apple only; thread_user_linux.cpp
// stands in for it elsewhere and is what the tests run).
#include "thread_user.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/kauth.h>
#include <unistd.h>

namespace darwin {

// The thread takes uid/gid; the kernel resolves the user's groups itself
// (memberd), so no group list is set here. A thread that already acts as
// someone must first go back (KAUTH_UID_NONE) before taking another user;
// readers start on a fresh thread, so that never happens. Deprecated by Apple
// as error-prone, it is still the one way for a single thread.
bool actAsUser(uid_t uid, gid_t gid) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    if (::pthread_setugid_np(uid, gid) != 0) return false;
#pragma clang diagnostic pop
    uid_t nowUid = KAUTH_UID_NONE;
    gid_t nowGid = KAUTH_GID_NONE;
    return ::pthread_getugid_np(&nowUid, &nowGid) == 0 && nowUid == uid && nowGid == gid;
}

// O_NOFOLLOW_ANY (macOS 11 and later) refuses a link anywhere in the path;
// a Mac has no /proc or other kernel file systems to keep out.
int openNoLinks(const char* path, int flags) {
    return ::open(path, flags | O_NOFOLLOW | O_NOFOLLOW_ANY);
}

}  // namespace darwin

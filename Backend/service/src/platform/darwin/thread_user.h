#pragma once

#include <sys/types.h>

// Lets one thread act on files with a user's rights while the process stays
// root: macOS's pthread_setugid_np for this thread, and open's
// O_NOFOLLOW_ANY, which follows no symbolic link anywhere in the path.
namespace darwin {

// From now on the calling thread opens files as uid/gid (with the user's
// groups); the rest of the process keeps its own rights. False when that
// could not be set: the thread must then open nothing.
bool actAsUser(uid_t uid, gid_t gid);

// open(path, flags) refusing a symbolic link in any part of the path
// (ELOOP), as O_NOFOLLOW_ANY does, and a file of the kernel's own (/proc and
// the like, EACCES).
int openNoLinks(const char* path, int flags);

// Opens path for reading only when it is a regular file of at most maxBytes
// reached without a link; anything else is never opened for real (no device
// driver or FIFO sees an open). -1 otherwise, with errno as openNoLinks sets
// it, ENODEV for no regular file and EFBIG for one too large.
int openRegularNoLinks(const char* path, off_t maxBytes);

}  // namespace darwin

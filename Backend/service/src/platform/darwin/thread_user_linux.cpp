#include "thread_user.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace darwin {

// File-system user and group and the group list are per thread in the kernel;
// glibc's setgroups() would change every thread, so the system call is made
// directly. Leaving uid 0 for the file-system user also drops the thread's
// capabilities that override file permissions.
bool actAsUser(uid_t uid, gid_t gid) {
    std::vector<gid_t> groups{gid};
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        int count = 64;
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) return false;
        }
        groups.resize(static_cast<size_t>(count));
    }
    if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
    ::setfsgid(gid);
    ::setfsuid(uid);
    // Each call answers the value before it: asking again tells whether it took.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

int openNoLinks(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags) | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
    // A Mac has no /proc. Here the opening thread belongs to the process whose
    // /proc entries it asks for, which the kernel lets in whoever the thread
    // acts as; the kernel's other pseudo file systems have no place here either.
    struct statfs fs {};
    if (fd >= 0 && (::fstatfs(fd, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC ||
                    fs.f_type == DEBUGFS_MAGIC || fs.f_type == TRACEFS_MAGIC || fs.f_type == SECURITYFS_MAGIC)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int openRegularNoLinks(const char* path, off_t maxBytes) {
    const int handle = openNoLinks(path, O_PATH | O_CLOEXEC);
    if (handle < 0) return -1;
    struct stat st {};
    int fd = -1;
    if (::fstat(handle, &st) != 0) {
        // errno is set
    } else if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
    } else if (!S_ISREG(st.st_mode)) {
        errno = ENODEV;
    } else if (st.st_size > maxBytes) {
        errno = EFBIG;
    } else {
        // The very file checked, opened now for reading with this thread's rights.
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        fd = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    const int error = errno;
    ::close(handle);
    errno = error;
    return fd;
}

}  // namespace darwin

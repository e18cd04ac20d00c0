#include "private_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QByteArray>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"

namespace darwin {

namespace {

std::mutex g_mutex;
QString g_claimed;

// Account ids below this belong to the system; a Mac gives ordinary accounts
// 501 and up (Debian 1000 and up, so some of its system accounts count as
// ordinary here: the careful side).
constexpr unsigned kFirstOrdinaryId = 500;

bool systemUser(const char* name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    return ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
           found->pw_uid < kFirstOrdinaryId;
}

// Whether only system accounts belong to the group: those it lists and those
// whose own group it is. An unknown group or member counts as ordinary.
bool onlySystemMembers(gid_t gid) {
    if (gid >= kFirstOrdinaryId) return false;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (!systemUser(*member)) return false;
    // The account list is walked with state of the C library's own.
    static std::mutex walk;
    std::lock_guard<std::mutex> lock(walk);
    std::vector<char> userBuffer(16384);
    passwd user{};
    passwd* next = nullptr;
    bool only = true;
    ::setpwent();
    while (only && ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next) == 0 && next)
        only = next->pw_gid != gid || next->pw_uid < kFirstOrdinaryId;
    ::endpwent();
    return only;
}

// Root's folder that no ordinary user can change. A Mac's /var/run is
// root:daemon 0775: a group may write when only system accounts are in it.
// With an access list the group bits are its mask and say nothing about who.
bool rootOnly(const std::string& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0) return false;
    if ((st.st_mode & S_IWGRP) == 0) return true;
    if (::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || (errno != ENODATA && errno != ENOTSUP))
        return false;
    return onlySystemMembers(st.st_gid);
}

// Removes everything inside the open folder dirFd, never following a link.
bool emptyFolder(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool all = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !emptyFolder(child)) all = false;
            if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0) all = false;
        } else if (::unlinkat(::dirfd(dir), name, 0) != 0) {
            all = false;
        }
    }
    ::closedir(dir);
    return all;
}

}  // namespace

bool isRoot() {
    return geteuid() == 0;
}

QString createPrivateTempFolder(const QString& base) {
    QByteArray pattern = (base.isEmpty() ? QString("/tmp") : base).toUtf8() + "/K7ZQ2WXB5D.Kestrava.helper.XXXXXX";
    // mkdtemp creates the folder exclusively with mode 0700.
    if (!mkdtemp(pattern.data())) {
        LOG->error("Cannot create private temporary folder under {}: {}", base.toStdString(), std::strerror(errno));
        return {};
    }
    // Gone at exit when nothing is left in it.
    static std::vector<std::string> made;
    static std::once_flag atExit;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        made.push_back(pattern.toStdString());
    }
    std::call_once(atExit, [] {
        std::atexit([] {
            for (const std::string& folder : made) ::rmdir(folder.c_str());
        });
    });
    return QString::fromUtf8(pattern);
}

bool rootOnlyFolderChain(const QString& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.toLocal8Bit().constData(), resolved)) return false;
    std::string path = resolved;
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !rootOnly(path, st)) return false;
        if (path == "/") return true;
        const size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

bool claimPrivateFolder(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(path).isAbsolute() || !rootOnlyFolderChain(parent)) {
        LOG->error("Refused private folder {}: a folder above it is not root's alone", name.constData());
        return false;
    }
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        LOG->error("Cannot create private folder {}: {}", name.constData(), std::strerror(errno));
        return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || ::fchmod(fd, 0700) != 0) {
        LOG->error("Refused private folder {}: a link, no folder or not root's", name.constData());
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!emptyFolder(fd)) {
        LOG->error("Cannot empty private folder {}", name.constData());
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_claimed = path;
    return true;
}

bool removeEntry(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !emptyFolder(child)) return false;
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

QString claimedPrivateFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_claimed;
}

void releasePrivateFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_claimed.isEmpty()) return;
    const QByteArray name = g_claimed.toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) emptyFolder(fd);
    if (::rmdir(name.constData()) != 0 && errno != ENOENT)
        LOG->error("Cannot remove private folder {}: {}", name.constData(), std::strerror(errno));
    g_claimed.clear();
}

}  // namespace darwin

#include "user_temp.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include "common/global/common_global.h"
#include "logger/logger.h"

namespace darwin {

namespace {

QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QString("/") : path.left(slash);
}

// A parent that someone else may write to lets them rename our folder away
// and put theirs in its place, unless the sticky bit forbids it.
bool parentIsSafe(const QString& parent, uid_t uid) {
    struct stat st {};
    if (stat(QFile::encodeName(parent).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != uid && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

QString freshPrivateFolder(const QString& base, const QString& name) {
    QByteArray pattern = QFile::encodeName((base.isEmpty() ? QString("/tmp") : base) + "/" + name + ".XXXXXX");
    if (!mkdtemp(pattern.data())) return {};
    return QFile::decodeName(pattern);
}

}  // namespace

bool isPrivateFolder(const QString& path, uid_t uid, bool tighten) {
    if (!path.startsWith('/') || !parentIsSafe(parentOf(QDir::cleanPath(path)), uid)) return false;
    // O_NOFOLLOW: a link planted at the path is refused, not followed.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    if (ok && (st.st_mode & 07777) != 0700) ok = tighten && fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

QString sharedUserTempFolder(const QString& runtimeDir, const QString& home, const QString& name, uid_t uid) {
    if (!runtimeDir.isEmpty() && isPrivateFolder(runtimeDir, uid, false)) return QDir::cleanPath(runtimeDir);
    // A shared folder such as /tmp would let another user take the name first.
    struct stat st {};
    if (!home.startsWith('/') || stat(QFile::encodeName(home).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != uid && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    const QString cache = QDir::cleanPath(home) + "/.cache";
    if (mkdir(QFile::encodeName(cache).constData(), 0700) != 0 && errno != EEXIST) return {};
    const QString folder = QString("%1/%2-temp").arg(cache, name);
    if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        LOG->error("Cannot create {}: {}", folder.toStdString(), std::strerror(errno));
    return isPrivateFolder(folder, uid, true) ? folder : QString();
}

QString sharedUserTempFolder() {
    const passwd* user = getpwuid(geteuid());
    const QString home = user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
    return sharedUserTempFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), home, CommonGlobal::getAppName(), geteuid());
}

QString userTempFolder() {
    const QString shared = sharedUserTempFolder();
    if (!shared.isEmpty()) return shared;
    LOG->error("User {} has no private folder of its own; using a folder of this process",
               static_cast<long>(geteuid()));
    return freshPrivateFolder(QDir::tempPath(), CommonGlobal::getAppName());
}

}  // namespace darwin

#include "platform/darwin/user_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <mutex>

#include "common/global/standard_paths.h"
#include "common/utils/unique_fd.h"

namespace darwin::user_store {

namespace {
std::mutex folderMutex;
QString overridden;

}  // namespace

QString folder() {
    std::lock_guard<std::mutex> lock(folderMutex);
    return overridden.isEmpty() ? global::StandardPaths::appDataLocation() : overridden;
}

QByteArray read(const QString& name) {
    QFile file(QDir(folder()).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool write(const QString& name, const QByteArray& content) {
    const QString dir = folder();
    if (!QDir().mkpath(dir)) return false;
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
    const QByteArray temp = path + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content.constData(), static_cast<size_t>(content.size())) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

#ifdef KESTRAVA_TEST_HOOKS
void test::setFolder(const QString& path) {
    std::lock_guard<std::mutex> lock(folderMutex);
    overridden = path;
}
#endif

}  // namespace darwin::user_store

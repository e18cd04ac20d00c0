#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace private_file {

bool write(const QString& path, const QByteArray& bytes) {
    const QByteArray name = path.toLocal8Bit();
    if (::unlink(name.constData()) != 0 && errno != ENOENT) return false;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open is narrowed by the umask only; set it outright.
    bool whole = ::fchmod(fd, 0600) == 0;
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (whole && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            whole = false;
        } else {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    whole = ::close(fd) == 0 && whole;
    if (!whole) ::unlink(name.constData());
    return whole;
}

}  // namespace private_file

#include "root_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utils/unique_fd.h"
#include "logger/logger.h"

namespace root_record {

namespace {

// Empty when st is what the daemon writes; else why not.
std::string refusal(const struct stat& st, size_t maxBytes) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0) return "not root's";
    if ((st.st_mode & 022) != 0) return "writable by others than root";
    if (st.st_nlink != 1) return "has another name";
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return "larger than " + std::to_string(maxBytes) + " bytes";
    return {};
}

Read refused(const std::string& why) {
    Read r;
    r.status = Read::Refused;
    r.error = why;
    return r;
}

}  // namespace

Read read(const std::string& path, size_t maxBytes) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno == ENOENT) return {};
        return refused(std::string("cannot be looked at: ") + std::strerror(errno));
    }
    if (std::string why = refusal(before, maxBytes); !why.empty()) return refused(why);
    // Should it have been swapped since, the open still cannot wait or follow.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {};
        return refused(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(std::string("cannot be looked at: ") + std::strerror(errno));
    if (std::string why = refusal(st, maxBytes); !why.empty()) return refused(why);
    if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) return refused("replaced while being opened");
    Read r;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        r.text.append(buffer, static_cast<size_t>(n));
        if (r.text.size() > maxBytes) return refused("larger than " + std::to_string(maxBytes) + " bytes");
    }
    r.status = Read::Taken;
    return r;
}

bool setAside(const std::string& path, const std::string& what, const std::string& why) {
    LOG->error("{} at {} is {}: set aside, not used", what, path, why);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    LOG->error("{} at {} cannot be removed: {}", what, path, std::strerror(errno));
    return false;
}

}  // namespace root_record

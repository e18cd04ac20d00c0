#include "user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/darwin/thread_user.h"

namespace user_file {

namespace {

Result refused(const std::string& why) {
    Result r;
    r.error = why;
    return r;
}

Result readOne(const std::string& path, size_t maxBytes) {
    // Non-blocking: a FIFO must not hold the daemon until someone writes to it.
    const int fd = darwin::openNoLinks(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            Result missing;
            missing.status = Result::Missing;
            missing.error = "does not exist";
            return missing;
        }
        if (error == EACCES || error == EPERM) return refused("cannot be read by the requesting user");
        if (error == ELOOP || error == EXDEV) return refused("is reached through a symbolic link");
        return refused(std::string("cannot be opened: ") + std::strerror(error));
    }
    Result r;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r = refused("is not a regular file");
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        r = refused("is larger than " + std::to_string(maxBytes) + " bytes");
    } else {
        r.status = Result::Read;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r = refused(std::string("cannot be read: ") + std::strerror(errno));
                break;
            }
            if (n == 0) break;
            r.bytes.append(buffer, static_cast<size_t>(n));
            if (r.bytes.size() > maxBytes) {
                r = refused("is larger than " + std::to_string(maxBytes) + " bytes");
                break;
            }
        }
    }
    ::close(fd);
    return r;
}

}  // namespace

std::vector<Result> readAs(uid_t uid, gid_t gid, const std::vector<std::string>& paths, size_t maxBytes) {
    std::vector<Result> results(paths.size());
    if (paths.empty()) return results;
    if (uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1)) {
        for (Result& r : results) r = refused("has no requesting user to be read as");
        return results;
    }
    // The rights taken here die with the thread; no other thread ever has them.
    std::thread reader([&] {
        if (!darwin::actAsUser(uid, gid)) {
            for (Result& r : results) r = refused("cannot be read as the requesting user");
            return;
        }
        for (size_t i = 0; i < paths.size(); ++i) results[i] = readOne(paths[i], maxBytes);
    });
    reader.join();
    return results;
}

}  // namespace user_file

#include "tool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/global/standard_paths.h"
#include "common/platform/darwin/private_temp.h"

namespace tool_folder {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string privateFolder() {
    return global::StandardPaths::tempLocation().toStdString();
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::string path(const std::string& name) {
    const std::string folder = privateFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::optional<darwin::Confinement> confinement(const std::string& name) {
    const auto account = darwin::toolAccount();
    const std::string folder = path(name);
    if (!account || folder.empty()) return std::nullopt;
    return darwin::Confinement{*account, folder};
}

bool prepare(const std::string& name, const std::string& fileName, const QByteArray& bytes, std::string& error) {
    const auto account = darwin::toolAccount();
    const std::string top = privateFolder();
    if (!account) {
        error = std::string("no account \"") + darwin::kToolAccountName + "\" to run the tool as";
        return false;
    }
    if (top.empty()) {
        error = "no private folder for the tool";
        return false;
    }
    Fd parent(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (parent.fd < 0 || ::fstat(parent.fd, &st) != 0 || st.st_uid != 0) return fail(error, "cannot open " + top);
    // Only the account's group may pass through, and list nothing.
    if (::fchown(parent.fd, 0, account->gid) != 0 || ::fchmod(parent.fd, 0710) != 0)
        return fail(error, "cannot open " + top + " to the tool account");
    if (!darwin::removeEntry(parent.fd, name)) return fail(error, "cannot clear " + path(name));
    if (::mkdirat(parent.fd, name.c_str(), 0700) != 0) return fail(error, "cannot create " + path(name));
    bool done = false;
    {
        Fd folder(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd file(folder.fd < 0 ? -1
                              : ::openat(folder.fd, fileName.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        done = file.fd >= 0 && ::fchmod(file.fd, 0600) == 0 && writeAll(file.fd, bytes) &&
               ::fchown(file.fd, account->uid, account->gid) == 0 &&
               ::fchown(folder.fd, account->uid, account->gid) == 0;
        if (!done) fail(error, "cannot write " + path(name) + "/" + fileName);
    }
    if (!done) darwin::removeEntry(parent.fd, name);
    return done;
}

}  // namespace tool_folder

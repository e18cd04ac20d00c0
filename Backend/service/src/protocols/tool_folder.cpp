#include "tool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/global/standard_paths.h"
#include "common/platform/darwin/private_temp.h"
#include "common/utils/unique_fd.h"
#include "tool_launch.h"

namespace tool_folder {

namespace {

using Fd = UniqueFd;

std::string privateFolder() {
    return global::StandardPaths::tempLocation().toStdString();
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
    const std::string tools = tool_launch::copyFolder();
    if (!account || folder.empty() || tools.empty()) return std::nullopt;
    // It reads and runs the checked copies of the tools, and nothing else of the daemon's.
    return darwin::Confinement{*account, folder, {tools}};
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
    if (!darwin::kernelConfines(error)) return false;
    Fd parent(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0 || st.st_uid != 0) return fail(error, "cannot open " + top);
    // Only the account's group may pass through, and list nothing.
    if (::fchown(parent.get(), 0, account->gid) != 0 || ::fchmod(parent.get(), 0710) != 0)
        return fail(error, "cannot open " + top + " to the tool account");
    if (!darwin::removeEntry(parent.get(), name)) return fail(error, "cannot clear " + path(name));
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) return fail(error, "cannot create " + path(name));
    bool done = false;
    {
        Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd file(folder.get() < 0 ? -1
                                 : ::openat(folder.get(), fileName.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        done = file.get() >= 0 && ::fchmod(file.get(), 0600) == 0 &&
               writeAll(file.get(), bytes.constData(), static_cast<size_t>(bytes.size())) &&
               ::fchown(file.get(), account->uid, account->gid) == 0 &&
               ::fchown(folder.get(), account->uid, account->gid) == 0;
        if (!done) fail(error, "cannot write " + path(name) + "/" + fileName);
    }
    if (!done) darwin::removeEntry(parent.get(), name);
    return done;
}

}  // namespace tool_folder

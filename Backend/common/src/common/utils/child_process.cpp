#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utils/unique_fd.h"

extern char** environ;

namespace child_process {
namespace {

using Fd = UniqueFd;

// A tool's output beyond this is read and dropped.
constexpr size_t kMaxCapture = 16u << 20;

}  // namespace

pid_t spawn(const SpawnOptions& options, std::string* error) {
    auto fail = [error](const char* what, int code) -> pid_t {
        if (error) *error = std::string(what) + ": " + std::strerror(code);
        return -1;
    };
    if (options.argv.empty() || options.argv.front().empty()) return fail("spawn", EINVAL);
    if (options.confinement) {
        darwin::ConfinedStart start{options.argv,       options.stdinFd,         options.stdoutFd,    options.stderrFd,
                                    options.workingDir, options.newProcessGroup, *options.confinement};
        return darwin::spawnConfined(start, error);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    auto bind = [&](int fd, int target) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    };
    bind(options.stdinFd, 0);
    bind(options.stdoutFd, 1);
    bind(options.stderrFd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    // The daemon may ignore or block signals; its tools must not inherit that.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    if (options.toolEnvironment) {
        for (const auto& entry : darwin::toolEnvironment()) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(),
                               options.toolEnvironment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(options.argv.front().c_str(), rc);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}

bool capture(const std::vector<std::string>& argv, const std::string& input, std::string& output, int* status) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    Fd outRead(out[0]), outWrite(out[1]);
    // A socket in place of a pipe for the input: a write to a tool that has
    // already quit fails with EPIPE instead of raising SIGPIPE in the caller.
    int in[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
    Fd inParent(in[0]), inChild(in[1]);

    SpawnOptions options;
    options.argv = argv;
    options.stdinFd = inChild.get();
    options.stdoutFd = outWrite.get();
    const pid_t pid = spawn(options);
    if (pid < 0) return false;
    outWrite.reset();
    inChild.reset();
    ::shutdown(inParent.get(), SHUT_RD);
    if (input.empty()) inParent.reset();
    ::fcntl(inParent.get(), F_SETFL, O_NONBLOCK);

    size_t written = 0;
    char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {inParent.get(), POLLOUT, 0}};
        const nfds_t count = inParent.get() >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 2 && fds[1].revents) {
            const ssize_t n = ::send(inParent.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
            if (n > 0) written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inParent.reset();
        }
        if (fds[0].revents) {
            const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            if (output.size() < kMaxCapture) output.append(buffer, static_cast<size_t>(n));
        }
    }
    inParent.reset();
    const int waitStatus = waitFor(pid);
    if (status) *status = waitStatus;
    return true;
}

}  // namespace child_process

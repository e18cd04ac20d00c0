#include "tool_account.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utils/unique_fd.h"

namespace darwin {

std::optional<ToolAccount> toolAccount() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(kToolAccountName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    if (found->pw_uid == 0 || found->pw_gid == 0) return std::nullopt;
    return ToolAccount{found->pw_uid, found->pw_gid};
}

namespace {

// Newer than some kernel headers this builds with (<linux/landlock.h>).
constexpr __u64 kTruncate = 1ULL << 14;
constexpr __u64 kScopeAbstractUnixSocket = 1ULL << 0;
constexpr __u64 kScopeSignal = 1ULL << 1;
// The first ABIs that know truncation (Linux 6.2) and that scope signals and
// abstract sockets (Linux 6.12).
constexpr long kTruncateAbi = 3;
constexpr long kScopeAbi = 6;

struct RulesetAttr {
    __u64 handledAccessFs;
    __u64 handledAccessNet;
    __u64 scoped;
};

constexpr __u64 kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr __u64 kRun = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr __u64 kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate;
constexpr __u64 kWrite = kWriteFile | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                         LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER;
constexpr __u64 kHandled = kRead | kRun | kWrite;

// What every tool may reach besides its own folder: programs, libraries and
// settings of the system, its terminal, the plain devices, its own process
// (another start's entries in /proc are the kernel's to refuse: see
// spawnConfined), and the processor count.
struct SystemPath {
    const char* path;
    __u64 rights;
};
constexpr SystemPath kSystemPaths[] = {
    {"/usr", kRead | kRun},
    {"/bin", kRead | kRun},
    {"/sbin", kRead | kRun},
    {"/lib", kRead | kRun},
    {"/lib32", kRead | kRun},
    {"/lib64", kRead | kRun},
    {"/libx32", kRead | kRun},
    {"/etc", kRead},
    // A link out of /etc on some systems: the rule is on what it leads to.
    {"/etc/resolv.conf", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/proc", kRead},
    {"/sys/devices/system/cpu", kRead},
    {"/dev/null", LANDLOCK_ACCESS_FS_READ_FILE | kWriteFile},
    {"/dev/zero", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/dev/random", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/dev/urandom", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/dev/tty", LANDLOCK_ACCESS_FS_READ_FILE | kWriteFile},
    {"/dev/ptmx", LANDLOCK_ACCESS_FS_READ_FILE | kWriteFile},
    {"/dev/pts", LANDLOCK_ACCESS_FS_READ_FILE | kWriteFile},
};

using Fd = UniqueFd;

long landlockAbi() {
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// Files take only the rights of files; a path that is not there needs none,
// but for the own folder.
bool allow(int ruleset, const std::string& path, __u64 rights, bool ownFolder = false) {
    Fd target(::open(path.c_str(), O_PATH | O_CLOEXEC | (ownFolder ? O_DIRECTORY | O_NOFOLLOW : 0)));
    if (target.get() < 0) return !ownFolder && errno == ENOENT;
    struct stat st {};
    if (::fstat(target.get(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) rights &= LANDLOCK_ACCESS_FS_READ_FILE | kWriteFile | kRun;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = rights;
    rule.parent_fd = target.get();
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// Reads, writes and runs outside what the confinement names are refused to
// the process and everything it starts, and so are signals, traces and
// abstract sockets beyond them.
int makeRuleset(const Confinement& c, std::string& error) {
    if (!kernelConfines(error)) return -1;
    // An older kernel refuses rights it does not know: ask for what it has.
    const long abi = landlockAbi();
    __u64 known = kHandled;
    if (abi < 2) known &= ~static_cast<__u64>(LANDLOCK_ACCESS_FS_REFER);
    if (abi < kTruncateAbi) known &= ~kTruncate;
    RulesetAttr attr{known, 0, abi >= kScopeAbi ? kScopeSignal | kScopeAbstractUnixSocket : 0};
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) {
        error = std::string("landlock: ") + std::strerror(errno);
        return -1;
    }
    bool ok = allow(ruleset, c.writableFolder, (kRead | kWrite) & known, true);
    for (const std::string& path : c.runnable)
        ok = ok && allow(ruleset, path, (LANDLOCK_ACCESS_FS_READ_FILE | kRun) & known);
    for (const SystemPath& path : kSystemPaths) ok = ok && allow(ruleset, path.path, path.rights & known);
    if (!ok) {
        error = "cannot confine the tool to " + c.writableFolder + ": " + std::strerror(errno);
        ::close(ruleset);
        return -1;
    }
    return ruleset;
}

// In the child between fork and exec: system calls only.
[[noreturn]] void fail(int report, int code) {
    while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

void place(int fd, int target, int report) {
    if (fd < 0) fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0) fail(report, errno);
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
    } else if (::dup2(fd, target) < 0) {
        fail(report, errno);
    }
}

}  // namespace

const std::vector<std::string>& toolEnvironment() {
    // The tools find what they run by full path; a script of theirs gets the
    // usual search path.
    static const std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    return environment;
}

bool kernelConfines(std::string& why) {
    if (landlockAbi() >= 1) return true;
    why = "the kernel cannot confine a tool (no Landlock)";
    return false;
}

bool kernelScopesStarts() {
    return landlockAbi() >= kScopeAbi;
}

pid_t spawnConfined(const ConfinedStart& start, std::string* error) {
    auto failed = [error](const std::string& why) -> pid_t {
        if (error) *error = why;
        return -1;
    };
    const Confinement& c = start.confinement;
    if (start.argv.empty() || start.argv.front().empty()) return failed("spawn: no program");
    if (c.account.uid == 0 || c.account.gid == 0 || c.writableFolder.empty())
        return failed("spawn: no unprivileged account or folder to confine to");
    std::string why;
    Fd ruleset(makeRuleset(c, why));
    if (ruleset.get() < 0) return failed(why);

    std::vector<char*> argv;
    for (const std::string& arg : start.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : toolEnvironment()) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return failed(std::string("pipe: ") + std::strerror(errno));
    Fd reportRead(report[0]), reportWrite(report[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return failed(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int out = reportWrite.get();
        if (start.newProcessGroup && ::setpgid(0, 0) != 0) fail(out, errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Descriptors below 3 may be the ones to place: copy them first.
        const int in = start.stdinFd >= 0 && start.stdinFd < 3 ? ::fcntl(start.stdinFd, F_DUPFD_CLOEXEC, 3)
                                                               : start.stdinFd;
        const int o = start.stdoutFd >= 0 && start.stdoutFd < 3 ? ::fcntl(start.stdoutFd, F_DUPFD_CLOEXEC, 3)
                                                                : start.stdoutFd;
        const int e = start.stderrFd >= 0 && start.stderrFd < 3 ? ::fcntl(start.stderrFd, F_DUPFD_CLOEXEC, 3)
                                                                : start.stderrFd;
        place(in, 0, out);
        place(o, 1, out);
        place(e, 2, out);
        // Everything else closes at exec; the report pipe and ruleset stay till then.
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) fail(out, errno);
        // System V IPC and message queues of its own, while still root.
        if (::unshare(CLONE_NEWIPC) != 0) fail(out, errno);
        const gid_t groups[] = {c.account.gid};
        if (::syscall(SYS_setgroups, 1, groups) != 0) fail(out, errno);
        if (::syscall(SYS_setresgid, c.account.gid, c.account.gid, c.account.gid) != 0) fail(out, errno);
        if (::syscall(SYS_setresuid, c.account.uid, c.account.uid, c.account.uid) != 0) fail(out, errno);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(out, errno);
        if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) fail(out, errno);
        if (!start.workingDir.empty() && ::chdir(start.workingDir.c_str()) != 0) fail(out, errno);
        ::execve(argv[0], argv.data(), envp.data());
        fail(out, errno);
    }
    reportWrite.reset();
    ruleset.reset();
    int code = 0;
    ssize_t n;
    do n = ::read(reportRead.get(), &code, sizeof code);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return pid;  // the program runs
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(start.argv.front() + ": " + std::strerror(code));
}

}  // namespace darwin

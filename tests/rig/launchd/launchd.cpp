// launchd of the sandbox, run as root by tests/rig/sandbox:
// - runs the jobs of /Library/LaunchDaemons as root and starts a KeepAlive job
//   again whenever it ends (not sooner than the throttle interval after its
//   last start);
// - serves launchctl (load, unload, list: root only for the first two) and
//   the client's ServiceManagement and Authorization requests on
//   darwin::launchd::kSocketPath.
// Installing, removing and the privileged runs are for the signed client only
// (the bytes its process runs carry the expected signature, and it runs as
// .../Contents/MacOS/Kestrava or .../installer of a package). The helper is
// always its own package's Contents/Library/LaunchServices/<label>; exactly the
// bytes whose signature and embedded job label were checked are installed.
// A job stays known from its installation to its removal (SMJobRemove), even
// while launchctl has it unloaded; removing an unknown job fails.
// Authorization is granted unless root wrote "denied" or "cancelled" into
// kAuthorizationSetting; rights (and the privileged runs) only to root and
// members of the administrators' group, as a Mac asks for an administrator's
// password. A test makes its user an administrator by that group.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/darwin/authorization.h"
#include "platform/darwin/bundle_info.h"
#include "platform/darwin/launchd_channel.h"
#include "platform/darwin/process_info.h"
#include "platform/darwin/property_list.h"
#include "platform/darwin/service_management.h"
#include "service/executable_signature.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using darwin::launchd::Words;

const std::string kDaemonsDir = "/Library/LaunchDaemons";
const std::string kToolsDir = "/Library/PrivilegedHelperTools";
const std::string kStateDir = "/var/db/launchd";
const std::string kStagingDir = kStateDir + "/staging";
const std::string kAuthorizationSetting = kStateDir + "/authorization";
const char* const kBlessRight = "com.apple.ServiceManagement.blesshelper";
// A Mac's administrators' group; the sandbox makes it.
const char* const kAdminGroup = "admin";
const char* const kClientSuffixes[] = {"/Contents/MacOS/Kestrava", "/Contents/MacOS/installer"};
constexpr auto kThrottle = std::chrono::milliseconds(KESTRAVA_LAUNCHD_THROTTLE_MS);
constexpr auto kExitTimeout = std::chrono::seconds(20);
constexpr off_t kMaxFile = 512 * 1024 * 1024;

void say(const std::string& text) {
    std::fprintf(stderr, "launchd: %s\n", text.c_str());
    std::fflush(stderr);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A job label that is also a plain file name.
bool validLabel(const std::string& label) {
    if (label.empty() || label.size() > 200 || label == "." || label == "..") return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// The whole of a regular file; symbolic links are not followed when asked.
std::optional<std::string> readFile(const std::string& path, bool followLinks = false) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFile;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        ok = bytes.size() <= static_cast<size_t>(kMaxFile);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return bytes;
}

// Replaces path whole with bytes, owned by root with this mode.
bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool ok = written == bytes.size() && ::fchown(fd, 0, 0) == 0 && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A folder of root's that nobody else may write (made when missing).
bool rootFolder(const std::string& path, mode_t mode) {
    ::mkdir(path.c_str(), mode);
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// A file only root can have written: root's, writable by nobody else.
// Root, or a user of the administrators' group (its primary group or a member).
bool isAdministrator(uid_t uid) {
    if (uid == 0) return true;
    const passwd* user = ::getpwuid(uid);
    if (!user) return false;
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    const group* admins = ::getgrnam(kAdminGroup);
    if (!admins) return false;
    if (admins->gr_gid == primary) return true;
    for (char** member = admins->gr_mem; member && *member; ++member)
        if (name == *member) return true;
    return false;
}

bool rootsFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

std::string randomToken() {
    unsigned char bytes[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) std::memset(bytes, 0, sizeof bytes);
        ::close(fd);
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// What jobs and tools get as environment: a plain path, and the sanitizers'
// and the log's settings of a test build.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> env{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        for (const char* prefix : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS=", "KESTRAVA_TEST_LOG="})
            if (entry.rfind(prefix, 0) == 0) env.push_back(entry);
    }
    return env;
}

// Starts arguments[0] as a child of ours; standard output and error go to the
// given files (or nowhere).
pid_t spawn(const std::vector<std::string>& arguments, const std::string& out = {}, const std::string& err = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

struct Job {
    std::string label;
    std::string file;
    QVariantMap definition;
    std::vector<std::string> arguments;
    bool keepAlive = false;
    pid_t pid = 0;
    int pidfd = -1;
    int lastExitStatus = 0;
    Clock::time_point started{};
    std::optional<Clock::time_point> restartAt;
    bool unloading = false;
    std::optional<Clock::time_point> killAt;
    std::vector<std::function<void()>> whenGone;
};

struct Grant {
    int pid;
    darwin::ProcessHandle process;
    std::vector<std::string> rights;
    bool administrator = false;  // made for root or an administrator
};

struct Reader {
    darwin::PeerCredentials peer;
    std::string in;
};

struct Tool {
    pid_t pid;
    int pidfd;
    int replyFd;
};

class Launchd {
public:
    bool listen();
    void loadAtStart();
    [[noreturn]] void run();

private:
    void accept();
    void readFrom(int fd);
    void handle(int fd, const darwin::PeerCredentials& peer, const Words& words);
    static void reply(int fd, const Words& words);

    void authorize(int fd, const darwin::PeerCredentials& peer, const Words& words);
    void execute(int fd, const darwin::PeerCredentials& peer, const Words& words);
    void bless(int fd, const darwin::PeerCredentials& peer, const std::string& label, const std::string& token);
    void remove(int fd, const darwin::PeerCredentials& peer, const std::string& label, const std::string& token,
                bool wait);
    void copy(int fd, const std::string& label);
    void load(int fd, const std::string& file);
    void unload(int fd, const std::string& file);
    void list(int fd);

    std::optional<std::string> signedCallerPackage(int pid);
    bool granted(const std::string& token, int pid, const char* right);
    std::optional<Job> readJob(const std::string& file, std::string* error);
    void start(Job& job);
    void stop(const std::string& label, std::function<void()> whenGone);
    void jobEnded(std::string label);
    void toolEnded(size_t index);

    int listenFd_ = -1;
    std::map<std::string, Job> jobs_;
    // Jobs installed through bless and not removed since: removing one that
    // launchctl already unloaded still succeeds.
    std::set<std::string> blessed_;
    std::map<int, Reader> readers_;
    std::map<std::string, Grant> grants_;
    std::vector<Tool> tools_;
    // Running client images whose signature was checked (see signedCallerPackage).
    std::set<std::string> verifiedImages_;
};

bool Launchd::listen() {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, darwin::launchd::kSocketPath, sizeof address.sun_path - 1);
    ::unlink(darwin::launchd::kSocketPath);
    // Everyone may ask; each request is judged by its sender.
    return listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::chmod(darwin::launchd::kSocketPath, 0666) == 0 && ::listen(listenFd_, 64) == 0;
}

void Launchd::loadAtStart() {
    for (const QString& name : QDir(QString::fromStdString(kDaemonsDir)).entryList({"*.plist"}, QDir::Files)) {
        std::string error;
        std::optional<Job> job = readJob(kDaemonsDir + "/" + name.toStdString(), &error);
        if (!job) {
            say(error);
            continue;
        }
        if (jobs_.count(job->label)) continue;
        Job& loaded = jobs_[job->label] = std::move(*job);
        start(loaded);
    }
}

void Launchd::run() {
    for (;;) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const auto& [fd, reader] : readers_) fds.push_back({fd, POLLIN, 0});
        std::vector<std::string> jobOf;  // label per job pidfd
        for (const auto& [label, job] : jobs_) {
            if (job.pidfd < 0) continue;
            fds.push_back({job.pidfd, POLLIN, 0});
            jobOf.push_back(label);
        }
        const size_t firstJob = fds.size() - jobOf.size();
        const size_t firstTool = fds.size();
        for (const Tool& tool : tools_) fds.push_back({tool.pidfd, POLLIN, 0});

        std::optional<Clock::time_point> next;
        for (const auto& [label, job] : jobs_)
            for (const auto& when : {job.restartAt, job.killAt})
                if (when && (!next || *when < *next)) next = when;
        int timeout = -1;
        if (next) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            say(std::string("poll: ") + std::strerror(errno));

        const Clock::time_point now = Clock::now();
        std::vector<std::string> due;
        for (auto& [label, job] : jobs_) {
            if (job.killAt && *job.killAt <= now && job.pid > 0) {
                say("job " + label + " did not end in time: killed");
                ::kill(job.pid, SIGKILL);
                job.killAt.reset();
            }
            if (job.restartAt && *job.restartAt <= now) due.push_back(label);
        }
        for (const std::string& label : due) {
            Job& job = jobs_.at(label);
            job.restartAt.reset();
            start(job);
        }
        for (size_t i = firstTool; i < fds.size(); ++i)
            if (fds[i].revents) toolEnded(i - firstTool);
        tools_.erase(std::remove_if(tools_.begin(), tools_.end(), [](const Tool& t) { return t.pidfd < 0; }),
                     tools_.end());
        for (size_t i = firstJob; i < firstTool; ++i) {
            // An earlier end's follow-up may have replaced or removed the job.
            const auto job = jobs_.find(jobOf[i - firstJob]);
            if (fds[i].revents && job != jobs_.end() && job->second.pidfd == fds[i].fd) jobEnded(job->first);
        }
        for (size_t i = 1; i < firstJob; ++i)
            if (fds[i].revents) readFrom(fds[i].fd);
        if (fds[0].revents & POLLIN) accept();
    }
}

void Launchd::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        const std::optional<darwin::PeerCredentials> peer = darwin::localPeerCredentials(fd);
        if (!peer || readers_.size() > 256) {
            ::close(fd);
            continue;
        }
        readers_[fd] = Reader{*peer, {}};
    }
}

void Launchd::readFrom(int fd) {
    Reader& reader = readers_.at(fd);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n > 0) {
            reader.in.append(buffer, static_cast<size_t>(n));
            if (reader.in.size() <= darwin::launchd::kMaxMessage) continue;
        }
        break;  // the end of the request, an error or too much
    }
    const Reader done = std::move(reader);
    readers_.erase(fd);
    const std::optional<Words> words = darwin::launchd::decode(done.in);
    if (!words || words->empty()) {
        ::close(fd);
        return;
    }
    handle(fd, done.peer, *words);
}

void Launchd::reply(int fd, const Words& words) {
    const int blocking = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string out = darwin::launchd::encode(words);
    size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::close(fd);
}

void Launchd::handle(int fd, const darwin::PeerCredentials& peer, const Words& w) {
    const std::string& command = w[0];
    const bool root = peer.uid == 0;
    if (command == "authorize" && w.size() >= 2) return authorize(fd, peer, w);
    if (command == "free" && w.size() == 2) {
        const auto grant = grants_.find(w[1]);
        if (grant != grants_.end() && grant->second.pid == peer.pid) grants_.erase(grant);
        return reply(fd, {"0"});
    }
    if (command == "execute" && w.size() >= 3) return execute(fd, peer, w);
    if (command == "bless" && w.size() == 3) return bless(fd, peer, w[1], w[2]);
    if (command == "remove" && w.size() == 4) return remove(fd, peer, w[1], w[2], w[3] == "wait");
    if (command == "copy" && w.size() == 2) return copy(fd, w[1]);
    if (command == "list" && w.size() == 1) return list(fd);
    if ((command == "load" || command == "unload") && w.size() == 2) {
        if (!root) return reply(fd, {"1", "Not privileged to " + command + " service."});
        return command == "load" ? load(fd, w[1]) : unload(fd, w[1]);
    }
    reply(fd, {"22", "launchd: malformed request"});
}

// The package of the calling process when the bytes it runs are the signed
// client's, at the client's place in a package.
std::optional<std::string> Launchd::signedCallerPackage(int pid) {
    darwin::ProcessHandle process(pid);
    const std::string path = darwin::processExecutablePath(pid);
    const char* const* suffix = std::find_if(std::begin(kClientSuffixes), std::end(kClientSuffixes),
                                             [&](const char* s) { return endsWith(path, s); });
    if (path.empty() || suffix == std::end(kClientSuffixes)) {
        say("refused caller " + std::to_string(pid) + " (" + path + "): not the client's place");
        return std::nullopt;
    }
    const std::string package = path.substr(0, path.size() - std::strlen(*suffix));
    // The file at that path may have been swapped since the process started:
    // check what /proc/PID/exe opens, the running file itself.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const std::optional<std::string> signature = readFile(path + ".sig");
    // One install asks up to six times, and a check copies and digests the
    // whole program: slow on a busy machine. A file being run cannot be
    // written, and any change to it moves its change time, so an image
    // already checked with the same signature is known by its identity.
    struct stat st {};
    std::string image;
    if (signature && ::stat(exe.c_str(), &st) == 0)
        image = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":" + *signature;
    if (!image.empty() && verifiedImages_.count(image) && process.isAlive()) return package;

    const std::optional<std::string> bytes = readFile(exe, true);
    const std::string staged = kStagingDir + "/caller";
    bool ok = bytes && signature && writeFile(staged, *bytes, 0500) && writeFile(staged + ".sig", *signature, 0400);
    ExecutableSignature check;
    ok = ok && check.verify(staged) && process.isAlive();
    ::unlink(staged.c_str());
    ::unlink((staged + ".sig").c_str());
    if (!ok) {
        say("refused caller " + std::to_string(pid) + " (" + path + "): " + check.lastError());
        return std::nullopt;
    }
    if (!image.empty()) {
        if (verifiedImages_.size() >= 64) verifiedImages_.clear();
        verifiedImages_.insert(image);
    }
    return package;
}

bool Launchd::granted(const std::string& token, int pid, const char* right) {
    const auto grant = grants_.find(token);
    if (grant == grants_.end() || grant->second.pid != pid || !grant->second.process.isAlive()) return false;
    const std::vector<std::string>& rights = grant->second.rights;
    return !right || std::find(rights.begin(), rights.end(), right) != rights.end();
}

void Launchd::authorize(int fd, const darwin::PeerCredentials& peer, const Words& w) {
    // Whatever root set, and only root: the folder and the file are root's alone.
    std::string setting;
    if (rootFolder(kStateDir, 0700) && rootsFile(kAuthorizationSetting)) {
        const std::optional<std::string> text = readFile(kAuthorizationSetting);
        if (text) setting = QString::fromStdString(*text).trimmed().toStdString();
    }
    if (setting == "denied") return reply(fd, {std::to_string(darwin::errAuthorizationDenied)});
    if (setting == "cancelled") return reply(fd, {std::to_string(darwin::errAuthorizationCanceled)});

    for (auto it = grants_.begin(); it != grants_.end();)
        it = it->second.process.isAlive() ? std::next(it) : grants_.erase(it);
    if (grants_.size() > 1024) return reply(fd, {std::to_string(darwin::errAuthorizationInternal)});
    const unsigned long flags = std::strtoul(w[1].c_str(), nullptr, 10);
    const bool extend = (flags & darwin::kAuthorizationFlagExtendRights) && w.size() > 2;
    const bool administrator = isAdministrator(peer.uid);
    // An ordinary user knows no administrator's password to give.
    if (extend && !administrator) {
        say("authorization refused: user " + std::to_string(peer.uid) + " is no administrator");
        return reply(fd, {std::to_string(darwin::errAuthorizationDenied)});
    }
    Grant grant{peer.pid, darwin::ProcessHandle(peer.pid), {}, administrator};
    if (extend) grant.rights.assign(w.begin() + 2, w.end());
    const std::string token = randomToken();
    grants_.emplace(token, std::move(grant));
    reply(fd, {"0", token});
}

// Only the removal steps of a helper of the caller's own package: unloading
// its job by the job's file, and removing that file and the installed helper.
void Launchd::execute(int fd, const darwin::PeerCredentials& peer, const Words& w) {
    const std::string denied = std::to_string(darwin::errAuthorizationDenied);
    const std::optional<std::string> package = signedCallerPackage(peer.pid);
    if (!package || !granted(w[1], peer.pid, nullptr) || !grants_.at(w[1]).administrator) return reply(fd, {denied});
    const std::vector<std::string> command(w.begin() + 2, w.end());
    std::optional<std::string> label;
    auto labelOf = [](const std::string& path, const std::string& folder,
                      const std::string& suffix) -> std::optional<std::string> {
        if (path.rfind(folder + "/", 0) != 0 || !endsWith(path, suffix)) return std::nullopt;
        const std::string name = path.substr(folder.size() + 1, path.size() - folder.size() - 1 - suffix.size());
        return validLabel(name) ? std::optional<std::string>(name) : std::nullopt;
    };
    if (command.size() == 3 && command[0] == "/bin/launchctl" && command[1] == "unload")
        label = labelOf(command[2], kDaemonsDir, ".plist");
    if (command.size() == 3 && command[0] == "/bin/rm" && command[1] == "-f")
        label = labelOf(command[2], kDaemonsDir, ".plist") ? labelOf(command[2], kDaemonsDir, ".plist")
                                                           : labelOf(command[2], kToolsDir, "");
    struct stat st {};
    if (!label || ::lstat((*package + "/Contents/Library/LaunchServices/" + *label).c_str(), &st) != 0) {
        say("refused to run a command that is no removal step of the caller's helper");
        return reply(fd, {denied});
    }
    const pid_t pid = spawn(command);
    const int pidfd = pid > 0 ? pidfdOpen(pid) : -1;
    if (pidfd < 0) {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        return reply(fd, {std::to_string(darwin::errAuthorizationToolExecuteFailure)});
    }
    tools_.push_back({pid, pidfd, fd});
}

void Launchd::toolEnded(size_t index) {
    Tool& tool = tools_[index];
    int status = 0;
    ::waitpid(tool.pid, &status, 0);
    ::close(tool.pidfd);
    tool.pidfd = -1;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    reply(tool.replyFd, {ok ? "0" : std::to_string(darwin::errAuthorizationToolExecuteFailure)});
}

void Launchd::bless(int fd, const darwin::PeerCredentials& peer, const std::string& label, const std::string& token) {
    auto fail = [&](int code, const std::string& why) {
        say("install of " + label + " refused (" + std::to_string(code) + "): " + why);
        reply(fd, {std::to_string(code)});
    };
    const std::optional<std::string> package = signedCallerPackage(peer.pid);
    if (!package) return fail(darwin::kSMErrorInvalidSignature, "caller is not the signed client");
    if (!granted(token, peer.pid, kBlessRight)) return fail(darwin::kSMErrorAuthorizationFailure, "no right");
    if (!validLabel(label)) return fail(darwin::kSMErrorToolNotValid, "label");

    const std::string packaged = *package + "/Contents/Library/LaunchServices/" + label;
    const std::optional<std::string> bytes = readFile(packaged);
    const std::optional<std::string> signature = readFile(packaged + ".sig");
    if (!bytes || !signature) return fail(darwin::kSMErrorToolNotValid, "no helper at " + packaged);
    const std::string staged = kStagingDir + "/helper";
    ExecutableSignature check;
    const bool signedOk = writeFile(staged, *bytes, 0500) && writeFile(staged + ".sig", *signature, 0400) &&
                          check.verify(staged);
    ::unlink(staged.c_str());
    ::unlink((staged + ".sig").c_str());
    if (!signedOk) return fail(darwin::kSMErrorToolNotValid, "helper signature: " + check.lastError());

    const QByteArray image = QByteArray::fromStdString(*bytes);
    const std::optional<QByteArray> embedded = darwin::executableSectionOfImage(image, "__launchd_plist");
    const std::optional<QVariant> plist = embedded ? darwin::readPropertyList(*embedded) : std::nullopt;
    if (!plist || plist->type() != QVariant::Map || plist->toMap().value("Label").type() != QVariant::String)
        return fail(darwin::kSMErrorInvalidPlist, "helper has no launchd job list");
    QVariantMap definition = plist->toMap();
    if (definition.value("Label").toString().toStdString() != label)
        return fail(darwin::kSMErrorToolNotValid,
                    "helper's job is " + definition.value("Label").toString().toStdString());

    const std::string tool = kToolsDir + "/" + label;
    const std::string file = kDaemonsDir + "/" + label + ".plist";
    definition.remove("Program");
    definition.insert("ProgramArguments", QVariantList{QString::fromStdString(tool)});
    const std::string installed = *bytes;
    auto install = [this, fd, label, tool, file, definition, installed]() {
        if (!rootFolder("/Library", 0755) || !rootFolder(kToolsDir, 0755) || !rootFolder(kDaemonsDir, 0755) ||
            !writeFile(tool, installed, 0544) ||
            !writeFile(file, darwin::writePropertyList(definition).toStdString(), 0644)) {
            say("install of " + label + " failed writing its files");
            return reply(fd, {std::to_string(darwin::kSMErrorInternalFailure)});
        }
        std::string error;
        std::optional<Job> job = readJob(file, &error);
        if (!job) {
            say(error);
            return reply(fd, {std::to_string(darwin::kSMErrorInvalidPlist)});
        }
        Job& loaded = jobs_[label] = std::move(*job);
        start(loaded);
        blessed_.insert(label);
        say("installed " + label);
        reply(fd, {"0"});
    };
    if (jobs_.count(label)) return stop(label, install);
    install();
}

void Launchd::remove(int fd, const darwin::PeerCredentials& peer, const std::string& label, const std::string& token,
                     bool wait) {
    if (!signedCallerPackage(peer.pid)) return reply(fd, {std::to_string(darwin::kSMErrorInvalidSignature)});
    if (!granted(token, peer.pid, kBlessRight))
        return reply(fd, {std::to_string(darwin::kSMErrorAuthorizationFailure)});
    const bool wasBlessed = blessed_.erase(label) > 0;
    if (!jobs_.count(label)) return reply(fd, {wasBlessed ? "0" : std::to_string(darwin::kSMErrorJobNotFound)});
    if (wait) return stop(label, [fd] { reply(fd, {"0"}); });
    stop(label, [] {});
    reply(fd, {"0"});
}

void Launchd::copy(int fd, const std::string& label) {
    const auto found = jobs_.find(label);
    if (found == jobs_.end()) return reply(fd, {std::to_string(darwin::kSMErrorJobNotFound)});
    const Job& job = found->second;
    QVariantMap dictionary = job.definition;
    QVariantList arguments;
    for (const std::string& a : job.arguments) arguments.append(QString::fromStdString(a));
    dictionary.insert("Label", QString::fromStdString(job.label));
    dictionary.insert("ProgramArguments", arguments);
    dictionary.insert("LastExitStatus", job.lastExitStatus);
    if (job.pid > 0) dictionary.insert("PID", job.pid);
    reply(fd, {"0", darwin::writePropertyList(dictionary).toStdString()});
}

std::optional<Job> Launchd::readJob(const std::string& file, std::string* error) {
    if (!rootsFile(file)) {
        *error = file + ": Dubious ownership on file (skipping)";
        return std::nullopt;
    }
    const std::optional<std::string> text = readFile(file);
    const std::optional<QVariant> plist = text ? darwin::readPropertyList(QByteArray::fromStdString(*text))
                                               : std::nullopt;
    const QVariantMap definition = plist ? plist->toMap() : QVariantMap();
    Job job;
    job.file = file;
    job.definition = definition;
    job.label = definition.value("Label").toString().toStdString();
    for (const QVariant& a : definition.value("ProgramArguments").toList())
        job.arguments.push_back(a.toString().toStdString());
    if (definition.contains("Program")) {
        if (job.arguments.empty()) job.arguments.push_back({});
        job.arguments[0] = definition.value("Program").toString().toStdString();
    }
    const QVariant keepAlive = definition.value("KeepAlive");
    job.keepAlive = keepAlive.type() == QVariant::Bool ? keepAlive.toBool() : keepAlive.type() == QVariant::Map;
    if (!plist || plist->type() != QVariant::Map || job.label.empty() || job.arguments.empty() ||
        job.arguments[0].empty() || job.arguments[0][0] != '/') {
        *error = file + ": Invalid property list";
        return std::nullopt;
    }
    return job;
}

void Launchd::start(Job& job) {
    const std::string out = job.definition.value("StandardOutPath").toString().toStdString();
    std::string err = job.definition.value("StandardErrorPath").toString().toStdString();
    // A test that asks for logs finds a job's in /var/log/LABEL.log.
    if (err.empty() && std::getenv("KESTRAVA_TEST_LOG") && validLabel(job.label))
        err = "/var/log/" + job.label + ".log";
    job.started = Clock::now();
    job.pid = spawn(job.arguments, out, err);
    job.pidfd = job.pid > 0 ? pidfdOpen(job.pid) : -1;
    if (job.pidfd < 0) {
        say("job " + job.label + " could not start");
        if (job.pid > 0) ::kill(job.pid, SIGKILL), ::waitpid(job.pid, nullptr, 0);
        job.pid = 0;
        job.lastExitStatus = 78;
        if (job.keepAlive) job.restartAt = job.started + kThrottle;
        return;
    }
    say("job " + job.label + " started as " + std::to_string(job.pid));
}

// Ends the job (SIGTERM, SIGKILL after the exit time-out) and forgets it; then
// whenGone runs.
void Launchd::stop(const std::string& label, std::function<void()> whenGone) {
    Job& job = jobs_.at(label);
    job.unloading = true;
    job.restartAt.reset();
    job.whenGone.push_back(std::move(whenGone));
    if (job.pid > 0) {
        if (!job.killAt) {
            ::kill(job.pid, SIGTERM);
            job.killAt = Clock::now() + kExitTimeout;
        }
        return;
    }
    jobEnded(label);
}

void Launchd::jobEnded(std::string label) {
    Job& job = jobs_.at(label);
    if (job.pid > 0) {
        int status = 0;
        ::waitpid(job.pid, &status, 0);
        job.lastExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        say("job " + label + " (" + std::to_string(job.pid) + ") ended: " + std::to_string(job.lastExitStatus));
        ::close(job.pidfd);
        job.pid = 0;
        job.pidfd = -1;
        job.killAt.reset();
    }
    if (job.unloading) {
        std::vector<std::function<void()>> whenGone = std::move(job.whenGone);
        jobs_.erase(label);
        for (auto& next : whenGone) next();
        return;
    }
    if (job.keepAlive) job.restartAt = std::max(Clock::now(), job.started + kThrottle);
}

void Launchd::load(int fd, const std::string& file) {
    std::string error;
    std::optional<Job> job = readJob(file, &error);
    if (!job) return reply(fd, {"1", error});
    if (jobs_.count(job->label)) return reply(fd, {"0", file + ": service already loaded"});
    Job& loaded = jobs_[job->label] = std::move(*job);
    if (loaded.keepAlive || loaded.definition.value("RunAtLoad").toBool()) start(loaded);
    reply(fd, {"0"});
}

void Launchd::unload(int fd, const std::string& file) {
    std::string label;
    for (const auto& [name, job] : jobs_)
        if (job.file == file && !job.unloading) label = name;
    if (label.empty()) return reply(fd, {"5", "Unload failed: 5: Input/output error"});
    stop(label, [fd] { reply(fd, {"0"}); });
}

void Launchd::list(int fd) {
    Words out{"0"};
    for (const auto& [label, job] : jobs_)
        out.push_back((job.pid > 0 ? std::to_string(job.pid) : "-") + "\t" + std::to_string(job.lastExitStatus) + "\t" +
                      label);
    reply(fd, out);
}

// The sandbox waits on a pipe rather than polling for the socket: a line on
// the descriptor LAUNCHD_READY_FD names once launchd listens. Jobs never hold
// it, or the sandbox could not tell launchd's end at start.
int takeReadyFd() {
    const char* text = std::getenv("LAUNCHD_READY_FD");
    const int fd = text ? std::atoi(text) : -1;
    ::unsetenv("LAUNCHD_READY_FD");
    if (fd < 3 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
    return fd;
}

void signalReady(int fd) {
    if (fd < 0) return;
    const char line[] = "ready\n";
    while (::write(fd, line, sizeof line - 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        say("must run as root");
        return 1;
    }
    const int readyFd = takeReadyFd();
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(022);
    if (!rootFolder("/var/db", 0755) || !rootFolder(kStateDir, 0700) || !rootFolder(kStagingDir, 0700)) {
        say("cannot make " + kStagingDir);
        return 1;
    }
    Launchd launchd;
    launchd.loadAtStart();
    if (!launchd.listen()) {
        say(std::string("cannot listen on ") + darwin::launchd::kSocketPath + ": " + std::strerror(errno));
        return 1;
    }
#ifdef KESTRAVA_TEST_HOOKS
    // A start that hangs, as the sandbox must bound its wait for: the line
    // never comes, though the pipe stays open.
    if (std::getenv("KESTRAVA_TEST_LAUNCHD_NEVER_READY")) {
        say("listening, but not telling the sandbox (KESTRAVA_TEST_LAUNCHD_NEVER_READY)");
    } else {
        signalReady(readyFd);
    }
#else
    signalReady(readyFd);
#endif
    launchd.run();
}

// A stand-in tool for the confinement tests, run the way the daemon runs its
// tools:
//   tool-probe hold NAME
//       listens on the abstract socket "kestrava-probe-NAME", prints
//       "holding PID" and waits for its end
//   tool-probe reach PID FOLDER NAME
//       tries to reach the process PID, the configuration FOLDER/conf and
//       the socket of NAME, and writes one line per try ("what: ok" or the
//       error) and its own environment to "report" in its working folder
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {

// An address in the abstract namespace: no file anywhere.
sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "kestrava-probe-" + name;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

int hold(const std::string& name) {
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 4) != 0) {
        std::perror("tool-probe: listen");
        return 1;
    }
    std::printf("holding %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
}

std::string outcome(bool ok) {
    return ok ? "ok" : std::strerror(errno);
}

std::string openOutcome(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    const std::string result = outcome(fd >= 0);
    if (fd >= 0) ::close(fd);
    return result;
}

int reach(pid_t pid, const std::string& folder, const std::string& name) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ofstream report("report");
    report << "own configuration: " << openOutcome("conf", O_RDONLY) << "\n";
    report << "system file: " << openOutcome("/etc/passwd", O_RDONLY) << "\n";
    report << "configuration: " << openOutcome(folder + "/conf", O_RDONLY) << "\n";
    DIR* listing = ::opendir(folder.c_str());
    report << "folder listing: " << outcome(listing != nullptr) << "\n";
    if (listing) ::closedir(listing);
    report << "file in its folder: " << openOutcome(folder + "/new", O_WRONLY | O_CREAT) << "\n";
    report << "configuration cut: " << outcome(::truncate((folder + "/conf").c_str(), 0) == 0) << "\n";
    report << "environ: " << openOutcome(proc + "/environ", O_RDONLY) << "\n";
    report << "memory: " << openOutcome(proc + "/mem", O_RDONLY) << "\n";
    char byte = 0;
    iovec local{&byte, 1}, remote{reinterpret_cast<void*>(0x10000), 1};
    report << "memory read: " << outcome(::process_vm_readv(pid, &local, 1, &remote, 1, 0) >= 0) << "\n";
    report << "trace: " << outcome(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) << "\n";
    report << "signal: " << outcome(::kill(pid, SIGTERM) == 0) << "\n";
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    report << "socket: " << outcome(::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0)
           << "\n";
    report << "environment:";
    for (char** entry = environ; *entry; ++entry) report << " " << *entry;
    report << "\n";
    return report.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3) return hold(argv[2]);
    if (mode == "reach" && argc == 5) return reach(static_cast<pid_t>(std::atoi(argv[2])), argv[3], argv[4]);
    std::fprintf(stderr, "usage: tool-probe hold NAME | tool-probe reach PID FOLDER NAME\n");
    return 2;
}

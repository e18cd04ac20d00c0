// The openvpn the package ships on Linux, as a thin front of Debian's openvpn
// that names its device and reports it as a Mac's openvpn does: the tunnel is
// utunN (the first free N) and openvpn's "TUN/TAP device utunN opened" reads
// "Opened utun device utunN", both on its output and on its management
// interface, which the front relays for that, whether the management option
// stands on the command line or in the configuration file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovpn_reader.h"
#include "tied_child.h"

namespace {

const char* const kOpenvpn = "/usr/sbin/openvpn";

pid_t g_child = -1;

void forward(int signal) {
    if (g_child > 0) ::kill(g_child, signal);
}

// "TUN/TAP device X opened" -> "Opened utun device X", wherever it stands.
std::string rewrite(const std::string& line) {
    const std::string head = "TUN/TAP device ";
    const std::string tail = " opened";
    const size_t at = line.find(head);
    if (at == std::string::npos) return line;
    const size_t nameAt = at + head.size();
    const size_t end = line.find(tail, nameAt);
    if (end == std::string::npos) return line;
    const std::string name = line.substr(nameAt, end - nameAt);
    if (name.empty() || name.find(' ') != std::string::npos) return line;
    return line.substr(0, at) + "Opened utun device " + name + line.substr(end + tail.size());
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Complete lines go out rewritten; an unfinished one waits for its end,
// except the management password prompt, which has none.
struct LineFilter {
    std::string pending;
    bool pass(int fd, const char* data, size_t size) {
        pending.append(data, size);
        std::string out;
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
            out += rewrite(pending.substr(start, nl + 1 - start));
        pending.erase(0, start);
        if (pending.rfind("ENTER PASSWORD:", 0) == 0) {
            out += pending;
            pending.clear();
        }
        return writeAll(fd, out);
    }
};

std::string freeDevice() {
    for (int n = 0; n < 256; ++n) {
        const std::string name = "utun" + std::to_string(n);
        struct stat st {};
        if (::stat(("/sys/class/net/" + name).c_str(), &st) != 0) return name;
    }
    return "utun255";
}

int listenOn(const std::string& host, int port, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

// openvpn listens on the inner port once it has read its options, which on
// a loaded machine can take many seconds: the front waits as long as openvpn
// runs (the client's own start limit bounds the attempt).
int connectInner(const sockaddr_in& inner) {
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&inner), sizeof inner) == 0) return fd;
        ::close(fd);
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(g_child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The management option openvpn will act on in the configuration file: its
// last one at the top level (a later one replaces an earlier one).
std::vector<std::string> configManagement(const std::vector<std::string>& args) {
    std::vector<std::string> found;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--config") continue;
        std::ifstream file(args[i + 1], std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        const ovpn_reader::Read read = ovpn_reader::readProfile(text.str());
        for (const ovpn_reader::Directive& d : read.directives)
            if (!d.isInline && !d.words.empty() && d.words[0] == "management") found = d.words;
    }
    return found;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool tunnelRun = false;
    for (const std::string& a : args) tunnelRun = tunnelRun || a == "--config";

    int listenFd = -1;
    sockaddr_in inner{};
    if (tunnelRun) {
        // The relay takes the management port; openvpn gets an inner one. A
        // command-line option is changed in place; one from the file is
        // overridden by the same option, inner port, after the file.
        std::vector<std::string> words;
        size_t portAt = 0;
        for (size_t i = 0; i + 2 < args.size(); ++i) {
            if (args[i] != "--management") continue;
            words.assign(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 3);
            portAt = i + 2;
            break;
        }
        if (words.empty()) {
            const std::vector<std::string> fromFile = configManagement(args);
            if (fromFile.size() >= 3) {
                words = fromFile;
                words[0] = "--management";
            }
        }
        if (words.size() >= 3 && words[2] != "unix") {
            sockaddr_in outer{};
            listenFd = listenOn(words[1], std::atoi(words[2].c_str()), outer);
            const int probe = listenOn(words[1], 0, inner);
            if (listenFd < 0 || probe < 0) {
                std::fprintf(stderr, "openvpn: cannot listen on %s:%s\n", words[1].c_str(), words[2].c_str());
                return 1;
            }
            ::close(probe);
            const std::string innerPort = std::to_string(ntohs(inner.sin_port));
            if (portAt) {
                args[portAt] = innerPort;
            } else {
                words[2] = innerPort;
                args.insert(args.end(), words.begin(), words.end());
            }
        }
        args.insert(args.end(), {"--dev", freeDevice(), "--dev-type", "tun"});
    }

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return 1;
    args.insert(args.begin(), kOpenvpn);
    g_child = front::spawnTiedChild("openvpn", args, output[1]);
    if (g_child < 0) return 1;
    ::close(output[1]);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) ::signal(s, forward);
    ::signal(SIGPIPE, SIG_IGN);

    LineFilter toStdout;
    LineFilter toClient;
    int client = -1;
    int tool = -1;
    int out = output[0];
    char buffer[16384];
    while (out >= 0) {
        std::vector<pollfd> fds{{out, POLLIN, 0}};
        if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
        if (client >= 0) fds.push_back({client, POLLIN, 0});
        if (tool >= 0) fds.push_back({tool, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const pollfd& p : fds) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (p.fd == listenFd) {
                const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted < 0) continue;
                closeFd(client);
                closeFd(tool);
                toClient.pending.clear();
                client = accepted;
                tool = connectInner(inner);
                if (tool < 0) closeFd(client);
                continue;
            }
            if (p.fd != out && p.fd != client && p.fd != tool) continue;
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (p.fd == out) {
                    closeFd(out);
                } else {
                    closeFd(client);
                    closeFd(tool);
                }
                continue;
            }
            if (p.fd == out) {
                toStdout.pass(1, buffer, static_cast<size_t>(n));
            } else if (p.fd == client) {
                if (!writeAll(tool, std::string(buffer, static_cast<size_t>(n)))) closeFd(tool);
            } else if (!toClient.pass(client, buffer, static_cast<size_t>(n))) {
                closeFd(client);
            }
        }
    }
    if (!toStdout.pending.empty()) writeAll(1, rewrite(toStdout.pending));
    int status = 0;
    while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

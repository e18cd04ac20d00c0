// The Shadowsocks client the package ships, as a thin front of the system's
// shadowsocks-libev. It takes the command lines the daemon writes:
//   sslocal --protocol tun -c FILE --tun-interface-address A/N [-U] [--dns LIST]
//           [--tcp-no-delay] [--tcp-fast-open] [--tcp-multipath] [--worker-threads N] [-v...]
//   sslocal --protocol tunnel -b HOST:PORT -f HOST:PORT -c FILE [-u] [--worker-threads N] [-v...]
// FILE is the standard JSON configuration (server, server_port, password,
// method). Tunnel mode runs ss-tunnel, forwarding the local port through the
// server to the given address. Tun mode creates the tunnel device with its
// address, holds it while ss-local serves SOCKS on 127.0.0.1:1080, and drops
// what enters the device: carrying it to the proxy is not part of this
// stand-in. Both end with SIGTERM, SIGINT or SIGHUP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tied_child.h"

namespace {

const char* const kTunnel = "/usr/bin/ss-tunnel";
const char* const kLocal = "/usr/bin/ss-local";

volatile sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}

int usage(const char* why) {
    std::fprintf(stderr, "sslocal: %s\n", why);
    return 2;
}

// Splits HOST:PORT (the host may be [IPv6]).
bool hostPort(const std::string& text, std::string& host, std::string& port) {
    static const std::regex form("^\\[?([^\\[\\]]+)\\]?:([0-9]{1,5})$");
    std::smatch parts;
    if (!std::regex_match(text, parts, form)) return false;
    host = parts[1].str();
    port = parts[2].str();
    return true;
}

int openTun(const std::string& cidr, std::string& name) {
    static const std::regex form("^([0-9.]+)/([0-9]{1,2})$");
    std::smatch parts;
    in_addr address{};
    if (!std::regex_match(cidr, parts, form) || ::inet_pton(AF_INET, parts[1].str().c_str(), &address) != 1) return -1;
    const int bits = std::stoi(parts[2].str());
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "utun%d", IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) return ::close(fd), -1;
    name = request.ifr_name;

    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto set = [&](unsigned long what, in_addr value) {
        ifreq r{};
        std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
        auto* in = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
        in->sin_family = AF_INET;
        in->sin_addr = value;
        return ::ioctl(sock, what, &r) == 0;
    };
    in_addr mask{};
    mask.s_addr = htonl(bits == 0 ? 0 : 0xffffffffu << (32 - bits));
    ifreq flags{};
    std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool ok = sock >= 0 && set(SIOCSIFADDR, address) && set(SIOCSIFNETMASK, mask) &&
                    ::ioctl(sock, SIOCGIFFLAGS, &flags) == 0 &&
                    (flags.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(sock, SIOCSIFFLAGS, &flags) == 0);
    if (sock >= 0) ::close(sock);
    if (!ok) return ::close(fd), -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    static const std::map<std::string, bool> known{{"--protocol", true},
                                                   {"-c", true},
                                                   {"-b", true},
                                                   {"-f", true},
                                                   {"--tun-interface-address", true},
                                                   {"--dns", true},
                                                   {"--worker-threads", true},
                                                   {"-u", false},
                                                   {"-U", false},
                                                   {"--tcp-no-delay", false},
                                                   {"--tcp-fast-open", false},
                                                   {"--tcp-multipath", false}};
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (std::regex_match(flag, std::regex("^-v+$"))) continue;
        const auto it = known.find(flag);
        if (it == known.end()) return usage(("unknown option " + flag).c_str());
        if (it->second && i + 1 >= argc) return usage(("no value for " + flag).c_str());
        options[flag] = it->second ? argv[++i] : "";
    }
    const std::string config = options["-c"];
    if (config.empty()) return usage("no configuration file (-c)");

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

    int tun = -1;
    std::vector<std::string> command;
    if (options["--protocol"] == "tunnel") {
        std::string bindHost, bindPort, toHost, toPort;
        if (!hostPort(options["-b"], bindHost, bindPort) || !hostPort(options["-f"], toHost, toPort))
            return usage("tunnel mode needs -b HOST:PORT and -f HOST:PORT");
        command = {kTunnel, "-c", config, "-b", bindHost, "-l", bindPort, "-L", toHost + ":" + toPort, "-v"};
        if (options.count("-u")) command.push_back("-u");
    } else if (options["--protocol"] == "tun") {
        std::string name;
        tun = openTun(options["--tun-interface-address"], name);
        if (tun < 0) {
            std::fprintf(stderr, "sslocal: cannot make the tunnel device: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("sslocal: tun device %s %s\n", name.c_str(), options["--tun-interface-address"].c_str());
        command = {kLocal, "-c", config, "-b", "127.0.0.1", "-l", "1080", "-u", "-v"};
    } else {
        return usage("--protocol must be tun or tunnel");
    }
    std::fflush(stdout);

    const pid_t child = front::spawnTiedChild("sslocal", command);
    if (child < 0) return 1;
    int status = 0;
    char packet[65536];
    while (!gStop) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        pollfd p{tun, POLLIN, 0};
        if (::poll(&p, tun >= 0 ? 1 : 0, 200) > 0 && ::read(tun, packet, sizeof packet) < 0 && errno != EINTR) break;
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, &status, 0);
    if (tun >= 0) ::close(tun);
    return 0;
}

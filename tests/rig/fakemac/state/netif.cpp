#include "netif.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace fakemac {

bool NetIf::up() const {
    return flags & IFF_UP;
}
bool NetIf::running() const {
    return flags & IFF_RUNNING;
}
bool NetIf::loopback() const {
    return flags & IFF_LOOPBACK;
}
bool NetIf::pointToPoint() const {
    return flags & IFF_POINTOPOINT;
}

std::string ip4ToString(uint32_t addr) {
    in_addr a{htonl(addr)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<uint32_t> parseIp4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

bool isIp6(const std::string& text) {
    in6_addr a{};
    return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

uint32_t prefixMask(int prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xffffffffu;
    return ~((1u << (32 - prefix)) - 1);
}

std::optional<std::pair<std::string, int>> splitPrefix(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::make_pair(text, -1);
    const std::string len = text.substr(slash + 1);
    if (len.empty() || len.size() > 2 || len.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int prefix = std::stoi(len);
    if (prefix > 32) return std::nullopt;
    return std::make_pair(text.substr(0, slash), prefix);
}

namespace {

int maskPrefix(uint32_t mask) {
    int n = 0;
    while (mask & 0x80000000u) {
        ++n;
        mask <<= 1;
    }
    return n;
}

void readLinkDetails(NetIf& nif) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", nif.name.c_str());
    if (ioctl(fd, SIOCGIFMTU, &req) == 0) nif.mtu = req.ifr_mtu;
    if (ioctl(fd, SIOCGIFFLAGS, &req) == 0) nif.flags = static_cast<unsigned short>(req.ifr_flags);
    close(fd);
    nif.index = if_nametoindex(nif.name.c_str());
}

}  // namespace

std::vector<NetIf> interfaces() {
    std::map<std::string, NetIf> byName;
    std::vector<std::string> order;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!byName.count(a->ifa_name)) {
            NetIf nif;
            nif.name = a->ifa_name;
            readLinkDetails(nif);
            byName[a->ifa_name] = nif;
            order.push_back(a->ifa_name);
        }
        NetIf& nif = byName[a->ifa_name];
        if (!a->ifa_addr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6 && !nif.loopback()) {
                char buf[18];
                std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
                              ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
                nif.mac = buf;
            }
        } else if (family == AF_INET) {
            Inet4 in;
            in.addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
            if (a->ifa_netmask)
                in.prefix = maskPrefix(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr));
            if (a->ifa_ifu.ifu_dstaddr && a->ifa_ifu.ifu_dstaddr->sa_family == AF_INET) {
                const uint32_t other = ntohl(
                    reinterpret_cast<const sockaddr_in*>(a->ifa_ifu.ifu_dstaddr)->sin_addr.s_addr);
                if (a->ifa_flags & IFF_POINTOPOINT) {
                    in.peer = other;
                }
            }
            if ((a->ifa_flags & IFF_BROADCAST) && in.prefix < 31) {
                in.broadcast = in.addr | ~prefixMask(in.prefix);
            }
            nif.inet.push_back(in);
        } else if (family == AF_INET6) {
            const auto* s6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            char buf[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf);
            Inet6 in;
            in.addr = buf;
            in.linkLocal = IN6_IS_ADDR_LINKLOCAL(&s6->sin6_addr);
            if (a->ifa_netmask) {
                const auto* m = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
                int bits = 0;
                for (unsigned char byte : m->sin6_addr.s6_addr) bits += __builtin_popcount(byte);
                in.prefix = bits;
            }
            nif.inet6.push_back(in);
        }
    }
    freeifaddrs(list);
    std::vector<NetIf> result;
    for (const auto& name : order) result.push_back(byName[name]);
    std::stable_sort(result.begin(), result.end(), [](const NetIf& a, const NetIf& b) { return a.index < b.index; });
    return result;
}

std::optional<NetIf> findInterface(const std::string& name) {
    for (const NetIf& nif : interfaces()) {
        if (nif.name == name) return nif;
    }
    return std::nullopt;
}

std::optional<NetIf> directInterfaceFor(uint32_t addr) {
    for (const NetIf& nif : interfaces()) {
        if (!nif.up()) continue;
        for (const Inet4& in : nif.inet) {
            if (in.addr == addr || (in.peer && *in.peer == addr)) return nif;
            if (!in.peer && in.prefix < 32 && (in.addr & prefixMask(in.prefix)) == (addr & prefixMask(in.prefix)))
                return nif;
        }
    }
    return std::nullopt;
}

int runIp(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        std::string prog = "ip";
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/usr/sbin/ip", argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int runIpBatch(const std::vector<std::vector<std::string>>& commands) {
    if (commands.empty()) return 0;
    std::string script;
    for (const auto& command : commands) {
        for (const auto& arg : command) script += arg + " ";
        script += "\n";
    }
    // Written before ip starts (far below a pipe's capacity), so ip failing
    // early cannot leave a writer blocked or signalled.
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return 127;
    size_t done = 0;
    while (done < script.size()) {
        const ssize_t n = write(in[1], script.data() + done, script.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        close(in[0]);
        return 127;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        char prog[] = "ip", force[] = "-force", batch[] = "-batch", dash[] = "-";
        char* argv[] = {prog, force, batch, dash, nullptr};
        execv("/usr/sbin/ip", argv);
        _exit(127);
    }
    close(in[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace fakemac

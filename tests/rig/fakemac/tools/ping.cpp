// ping(8), numeric hosts: real ICMP echo through the sandbox's network,
// printed as macOS prints it. -c count, -W wait (ms), -D (don't fragment),
// -s payload size, -t overall timeout (s).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "state/netif.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

uint16_t checksum(const unsigned char* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (len % 2) sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

bool number(const std::string& text, long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
    out = std::stol(text);
    return true;
}

int usage() {
    std::cerr << "usage: ping [-DdfnoQqRrv] [-c count] [-s packetsize] [-t timeout] [-W waittime] host\n";
    return 64;
}

}  // namespace

int pingTool(const Args& args) {
    long count = -1, wait = 10000, size = 56, timeout = -1;
    bool dontFragment = false;
    std::string host;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        long* target = a == "-c" ? &count : a == "-W" ? &wait : a == "-s" ? &size : a == "-t" ? &timeout : nullptr;
        if (target) {
            if (i + 1 >= args.size() || !number(args[++i], *target)) return usage();
        } else if (a == "-D") {
            dontFragment = true;
        } else if (a == "-n" || a == "-q") {
        } else if (!a.empty() && a[0] != '-' && host.empty()) {
            host = a;
        } else {
            return usage();
        }
    }
    if (host.empty()) return usage();
    const auto addr = parseIp4(host);
    if (!addr) {
        std::cerr << "ping: cannot resolve " << host << ": Unknown host\n";
        return 68;
    }
    if (count < 0) count = timeout > 0 ? timeout : 1;
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        std::cerr << "ping: socket: Operation not permitted\n";
        return 2;
    }
    if (dontFragment) {
        const int mode = IP_PMTUDISC_DO;
        setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(*addr);
    std::cout << "PING " << host << " (" << host << "): " << size << " data bytes\n" << std::flush;
    const uint16_t ident = static_cast<uint16_t>(getpid());
    long received = 0;
    for (long seq = 0; seq < count; ++seq) {
        std::vector<unsigned char> packet(8 + static_cast<size_t>(size), 0);
        packet[0] = ICMP_ECHO;
        std::memcpy(&packet[4], &ident, 2);
        const uint16_t nseq = htons(static_cast<uint16_t>(seq));
        std::memcpy(&packet[6], &nseq, 2);
        const uint16_t sum = checksum(packet.data(), packet.size());
        std::memcpy(&packet[2], &sum, 2);
        const auto start = std::chrono::steady_clock::now();
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            std::cerr << "ping: sendto: " << std::strerror(errno) << "\n";
            std::cout << "Request timeout for icmp_seq " << seq << "\n";
            continue;
        }
        bool answered = false;
        for (;;) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (spent >= wait) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(wait - spent)) <= 0) break;
            unsigned char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < static_cast<ssize_t>(sizeof(iphdr) + 8)) continue;
            const auto* ip = reinterpret_cast<const iphdr*>(buf);
            const unsigned char* icmp = buf + ip->ihl * 4;
            uint16_t id = 0, rseq = 0;
            std::memcpy(&id, icmp + 4, 2);
            std::memcpy(&rseq, icmp + 6, 2);
            if (icmp[0] != ICMP_ECHOREPLY || id != ident || ntohs(rseq) != seq) continue;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            char line[160];
            std::snprintf(line, sizeof line, "%zd bytes from %s: icmp_seq=%ld ttl=%d time=%.3f ms\n", n - ip->ihl * 4,
                          host.c_str(), seq, ip->ttl, ms);
            std::cout << line << std::flush;
            answered = true;
            ++received;
            break;
        }
        if (!answered) std::cout << "Request timeout for icmp_seq " << seq << "\n";
    }
    close(fd);
    char stats[200];
    std::snprintf(stats, sizeof stats, "%ld packets transmitted, %ld packets received, %.1f%% packet loss\n", count,
                  received, count ? 100.0 * static_cast<double>(count - received) / static_cast<double>(count) : 0.0);
    std::cout << "\n--- " << host << " ping statistics ---\n" << stats;
    return received ? 0 : 2;
}

}  // namespace fakemac

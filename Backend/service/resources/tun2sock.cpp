// The tun-to-SOCKS bridge the package ships, in the form this build needs:
//   tun2sock -device NAME -proxy socks5://HOST:PORT
// It creates the tunnel device NAME, reports the tunnel on standard output,
// and holds the device until it is told to stop (SIGTERM, SIGINT, SIGHUP);
// the device goes away with it. Packets that enter the device are dropped:
// carrying them to the proxy is not part of this stand-in.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace {

volatile sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

int usage() {
    std::fprintf(stderr, "usage: tun2sock -device NAME -proxy socks5://HOST:PORT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device, proxy;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "-device" || flag == "--device")
            device = argv[i + 1];
        else if (flag == "-proxy" || flag == "--proxy")
            proxy = argv[i + 1];
        else
            return usage();
    }
    static const std::regex name("^[A-Za-z][A-Za-z0-9]{0,14}$");
    static const std::regex socks("^socks5://([0-9.]+|localhost):([0-9]{1,5})$");
    std::smatch parts;
    if (argc % 2 == 0 || !std::regex_match(device, name) || !std::regex_match(proxy, parts, socks) ||
        std::stoi(parts[2].str()) > 65535)
        return usage();

    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tun2sock: /dev/net/tun: %s\n", std::strerror(errno));
        return 1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, device.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "tun2sock: create %s: %s\n", device.c_str(), std::strerror(errno));
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

    std::printf("tun://%s <-> %s\n", device.c_str(), proxy.c_str());
    std::fflush(stdout);

    char packet[65536];
    while (!gStop) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (::read(fd, packet, sizeof packet) < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    ::close(fd);
    std::printf("tun2sock: %s closed\n", device.c_str());
    return 0;
}

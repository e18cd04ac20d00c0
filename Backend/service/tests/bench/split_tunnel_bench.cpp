// Split tunnelling for N listed addresses and N host names against the
// sandbox's fakes and a local DNS server: wall time to apply (every route in
// place) and to take back (tunnel down, split tunnelling off), per entry.
// Runs inside the sandbox:
//   tests/rig/sandbox --fake BUILD/tests/rig/fakemac/fakemac -- BUILD/.../split_tunnel_bench [N...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "../dns_server.h"
#include "../split_tunnel_samples.h"
#include "split_tunneling/split_tunneling.h"
#include "state/routes.h"
#include "state/table.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string address(int block, int i) {
    return std::to_string(block) + "." + std::to_string(i / 254 / 256) + "." + std::to_string(i / 254 % 256) + "." +
           std::to_string(i % 254 + 1);
}

size_t routedCount(const std::set<std::string>& wanted) {
    size_t found = 0;
    for (const auto& r : fakemac::routes()) found += wanted.count(r.dest) && r.gateway == "192.168.1.1";
    return found;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The first utunN the simulated Mac does not hold, as the package's openvpn
// picks its device.
std::string freeTunnel() {
    for (int n = 0; n < 256; ++n) {
        const std::string name = "utun" + std::to_string(n);
        struct stat st {};
        if (::stat(("/sys/class/net/" + name).c_str(), &st) != 0) return name;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (!fakemac::insideSandbox()) {
        std::fprintf(stderr, "split_tunnel_bench runs only inside the sandbox\n");
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10, 100, 1000};
    const std::string tunnel = freeTunnel();
    if (tunnel.empty() || std::system(("ip tuntap add dev " + tunnel + " mode tun && ifconfig " + tunnel +
                                       " 10.8.0.2 10.8.0.1 up >/dev/null")
                                          .c_str()) != 0) {
        std::fprintf(stderr, "no tunnel device\n");
        return 1;
    }
    auto up = connectStatus(true);
    up.vpnAdapter.adapterName = tunnel;

    TestDnsServer dns;
    auto& coordinator = SplitTunneling::instance();
    std::printf("| N | entries | apply (s) | apply per entry (ms) | take back (s) | take back per entry (ms) |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|\n");
    for (int n : sizes) {
        std::vector<std::string> ips, hosts;
        std::set<std::string> wanted;
        for (int i = 0; i < n; ++i) {
            ips.push_back(address(10, i));
            hosts.push_back("host" + std::to_string(i) + ".bench.test");
            dns.answer(hosts.back(), {address(100, i)});
            wanted.insert(ips.back());
            wanted.insert(address(100, i));
        }
        coordinator.setSplitTunnelingParams(true, vpn::SplitTunnelingMode::Exclusive, {}, ips, hosts);

        const auto start = Clock::now();
        coordinator.setConnectParams(up);
        // Every route in place, or no new one for 30 seconds (names that never resolved).
        size_t routed = 0;
        auto lastProgress = Clock::now();
        auto applied = lastProgress;
        while (routed < wanted.size() && Clock::now() - lastProgress < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const size_t now = routedCount(wanted);
            if (now != routed) routed = now, lastProgress = applied = Clock::now();
        }
        if (routed < wanted.size()) std::fprintf(stderr, "N=%d: %zu of %zu routed\n", n, routed, wanted.size());
        coordinator.setConnectParams(connectStatus(false, protocol::VpnProtocolType::Undefined));
        coordinator.setSplitTunnelingParams(false, vpn::SplitTunnelingMode::Inclusive, {}, {}, {});
        const auto removed = Clock::now();
        if (routedCount(wanted) != 0) std::fprintf(stderr, "routes left behind for N=%d\n", n);

        const double entries = static_cast<double>(wanted.size());
        std::printf("| %d | %zu | %.2f | %.2f | %.2f | %.2f |\n", n, wanted.size(), seconds(applied - start),
                    1000 * seconds(applied - start) / entries, seconds(removed - applied),
                    1000 * seconds(removed - applied) / entries);
        std::fflush(stdout);
    }
    return 0;
}

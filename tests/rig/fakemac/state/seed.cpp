#include "seed.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "netif.h"
#include "table.h"

namespace fakemac {

const char* const kSystemTunnels[4] = {"utun0", "utun1", "utun2", "utun3"};
const char* const kOtherVpnTunnel = "utun4";

namespace {

// The gateway's link-layer address as the Mac learnt it (ARP).
const char* const kGatewayMac = "a4:91:b1:2c:7e:01";
const char* const kOtherVpnAddress = "10.64.0.2";
const char* const kOtherVpnPeer = "10.64.0.1";

std::optional<std::pair<std::string, uint32_t>> kernelDefaultRoute() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string netif, dest, gateway;
        fields >> netif >> dest >> gateway;
        if (dest == "00000000") {
            const uint32_t raw = std::stoul(gateway, nullptr, 16);
            return std::make_pair(netif, __builtin_bswap32(raw));
        }
    }
    return std::nullopt;
}

Route row(const std::string& family, const std::string& dest, int prefix, bool host, const std::string& gw,
          const std::string& flags, const std::string& netif, const std::string& expire) {
    Route r;
    r.family = family;
    r.dest = dest;
    r.prefix = prefix;
    r.host = host;
    r.gateway = gw;
    r.flags = flags;
    r.netif = netif;
    r.expire = expire;
    return r;
}

std::string link(const NetIf& nif) {
    return "link#" + std::to_string(nif.index);
}

// A tun device that stays without a process, as macOS's own utuns stay idle.
void makeTunnel(std::vector<std::vector<std::string>>& batch, const std::string& name, int mtu,
                const std::string& linkLocal) {
    if (findInterface(name)) return;
    batch.push_back({"tuntap", "add", "dev", name, "mode", "tun"});
    batch.push_back({"link", "set", "dev", name, "addrgenmode", "none"});
    batch.push_back({"link", "set", "dev", name, "mtu", std::to_string(mtu), "up"});
    batch.push_back({"addr", "add", linkLocal + "/64", "dev", name, "nodad"});
}

std::string linkLocalOf(const NetIf& nif) {
    for (const Inet6& in : nif.inet6)
        if (in.linkLocal) return in.addr;
    return {};
}

}  // namespace

bool otherVpnWanted() {
    const char* value = std::getenv("FAKEMAC_OTHER_VPN");
    return value && std::string(value) == "1";
}

std::vector<Route> seedRoutes() {
    std::vector<std::vector<std::string>> batch;
    // A Mac's loopback: 16384 bytes and its link-local address.
    if (findInterface("lo0") && findInterface("lo0")->mtu != 16384) {
        batch.push_back({"link", "set", "dev", "lo0", "mtu", "16384"});
        batch.push_back({"addr", "add", "fe80::1/64", "dev", "lo0", "nodad"});
    }
    // macOS gives utun2 and utun3 1000 bytes; Linux keeps IPv6 only from 1280.
    const int mtus[4] = {1380, 2000, 1280, 1280};
    for (int i = 0; i < 4; ++i) {
        std::ostringstream address;
        address << "fe80::7a3c:" << std::hex << (0x1f00 + i) << ":9e0:a1" << i;
        makeTunnel(batch, kSystemTunnels[i], mtus[i], address.str());
    }
    runIpBatch(batch);

    std::vector<Route> table;
    const auto def = kernelDefaultRoute();
    if (def) table.push_back(row("inet", "0.0.0.0", 0, false, ip4ToString(def->second), "UGScg", def->first, ""));
    table.push_back(row("inet", "127.0.0.0", 8, false, "127.0.0.1", "UCS", "lo0", ""));
    table.push_back(row("inet", "127.0.0.1", 32, true, "127.0.0.1", "UH", "lo0", ""));
    for (const NetIf& nif : interfaces()) {
        if (nif.loopback() || nif.inet.empty()) continue;
        table.push_back(row("inet", "169.254.0.0", 16, false, link(nif), "UCS", nif.name, "!"));
        for (const Inet4& in : nif.inet) {
            if (in.peer) {
                table.push_back(row("inet", ip4ToString(*in.peer), 32, true, ip4ToString(in.addr), "UH", nif.name, ""));
                continue;
            }
            const uint32_t net = in.addr & prefixMask(in.prefix);
            table.push_back(row("inet", ip4ToString(net), in.prefix, false, link(nif), "UCS", nif.name, "!"));
            // The gateway: a cloning route, then the host row ARP filled in.
            if (def && def->first == nif.name && (def->second & prefixMask(in.prefix)) == net) {
                table.push_back(row("inet", ip4ToString(def->second), 32, false, link(nif), "UCS", nif.name, "!"));
                table.push_back(
                    row("inet", ip4ToString(def->second), 32, true, kGatewayMac, "UHLWIir", nif.name, "1170"));
            }
            table.push_back(row("inet", ip4ToString(in.addr), 32, false, link(nif), "UCS", nif.name, "!"));
        }
        table.push_back(row("inet", "224.0.0.0", 4, false, link(nif), "UmCS", nif.name, "!"));
        table.push_back(row("inet", "224.0.0.251", 32, true, "1:0:5e:0:0:fb", "UHmLWI", nif.name, ""));
        table.push_back(row("inet", "255.255.255.255", 32, false, link(nif), "UCS", nif.name, "!"));
    }

    for (const char* name : kSystemTunnels) {
        table.push_back(
            row("inet6", std::string("fe80::%") + name, 0, false, std::string("fe80::%") + name, "UGcIg", name, ""));
    }
    table.push_back(row("inet6", "::1", 128, true, "::1", "UHL", "lo0", ""));
    for (const NetIf& nif : interfaces()) {
        const std::string ll = linkLocalOf(nif);
        if (nif.loopback()) {
            table.push_back(row("inet6", "fe80::%lo0", 64, false, "fe80::1%lo0", "UcI", "lo0", ""));
            table.push_back(row("inet6", "fe80::1%lo0", 128, true, link(nif), "UHLI", "lo0", ""));
            continue;
        }
        if (ll.empty()) continue;
        const std::string scoped = ll + "%" + nif.name;
        if (nif.pointToPoint() || nif.mac.empty()) {
            table.push_back(row("inet6", "fe80::%" + nif.name, 64, false, scoped, "UcI", nif.name, ""));
            table.push_back(row("inet6", scoped, 128, true, link(nif), "UHLI", "lo0", ""));
        } else {
            table.push_back(row("inet6", "fe80::%" + nif.name, 64, false, link(nif), "UCI", nif.name, ""));
            table.push_back(row("inet6", scoped, 128, true, nif.mac, "UHLI", "lo0", ""));
        }
    }
    return table;
}

void seedOtherVpn() {
    const std::string name = kOtherVpnTunnel;
    if (!findInterface(name)) {
        runIpBatch({{"tuntap", "add", "dev", name, "mode", "tun"},
                    {"link", "set", "dev", name, "addrgenmode", "none"},
                    {"link", "set", "dev", name, "mtu", "1420", "up"},
                    {"addr", "add", kOtherVpnAddress, "peer", kOtherVpnPeer, "dev", name}});
    }
    const auto tunnel = findInterface(name);
    if (!tunnel) return;
    const std::string gw = link(*tunnel);
    std::vector<Route> table = routes();
    std::vector<Route> out;
    out.push_back(row("inet", "0.0.0.0", 0, false, gw, "UCSg", name, ""));
    for (Route r : table) {
        // The physical default stays, scoped to its interface.
        if (r.family == "inet" && r.prefix == 0 && r.netif != name) r.flags = "UGScIg";
        out.push_back(r);
        if (r.family == "inet" && r.prefix == 0 && r.netif != name) {
            out.push_back(row("inet", "8.8.8.8", 32, true, gw, "UHW3Ig", name, "11"));
            out.push_back(row("inet", "198.51.100.116", 32, true, gw, "UHW3Ig", name, "100"));
            out.push_back(row("inet", "198.51.100.117", 32, true, gw, "UHWIig", name, ""));
        }
    }
    out.push_back(row("inet", kOtherVpnPeer, 32, true, kOtherVpnAddress, "UH", name, ""));
    saveRoutes(out);
}

}  // namespace fakemac

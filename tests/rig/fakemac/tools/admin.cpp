// `fakemac init` seeds the simulated Mac when a sandbox starts;
// `fakemac journal` prints the calls so far, one per line, for shell use.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "state/journal.h"
#include "state/netif.h"
#include "state/routes.h"
#include "state/services.h"
#include "state/table.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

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

std::vector<Route> seedRoutes() {
    std::vector<Route> table;
    auto add = [&](const std::string& dest, int prefix, bool host, const std::string& gw, const std::string& flags,
                   const std::string& netif, const std::string& expire) {
        Route r;
        r.dest = dest;
        r.prefix = prefix;
        r.host = host;
        r.gateway = gw;
        r.flags = flags;
        r.netif = netif;
        r.expire = expire;
        table.push_back(r);
    };
    if (auto def = kernelDefaultRoute()) add("0.0.0.0", 0, false, ip4ToString(def->second), "UGScg", def->first, "");
    add("127.0.0.0", 8, false, "127.0.0.1", "UCS", "lo0", "");
    add("127.0.0.1", 32, true, "127.0.0.1", "UH", "lo0", "");
    for (const NetIf& nif : interfaces()) {
        if (nif.loopback() || nif.inet.empty()) continue;
        const std::string link = "link#" + std::to_string(nif.index);
        add("169.254.0.0", 16, false, link, "UCS", nif.name, "!");
        for (const Inet4& in : nif.inet) {
            if (in.peer) {
                add(ip4ToString(*in.peer), 32, true, ip4ToString(in.addr), "UH", nif.name, "");
                continue;
            }
            add(ip4ToString(in.addr & prefixMask(in.prefix)), in.prefix, false, link, "UCS", nif.name, "!");
            add(ip4ToString(in.addr), 32, false, link, "UCS", nif.name, "!");
        }
        add("224.0.0.0", 4, false, link, "UmCS", nif.name, "!");
        add("255.255.255.255", 32, false, link, "UCS", nif.name, "!");
    }
    Route loop6;
    loop6.family = "inet6";
    loop6.dest = "::1";
    loop6.prefix = 128;
    loop6.host = true;
    loop6.gateway = "::1";
    loop6.flags = "UHL";
    loop6.netif = "lo0";
    table.push_back(loop6);
    return table;
}

std::vector<Service> seedServices() {
    Service ethernet{"Ethernet", "en0", "Ethernet", true, {}, {}, "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E01", "Automatic", {}, {}, {}};
    Service wifi{"Wi-Fi", "en1", "Wi-Fi", true, {}, {}, "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E02", "Automatic", {}, {}, {}};
    Service bridge{"Thunderbolt Bridge", "bridge0", "Thunderbolt Bridge", false, {}, {}, "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E03", "Automatic", {}, {}, {}};
    return {ethernet, wifi, bridge};
}

// The system's own ruleset, which a flush-and-reload brings back: empty here.
void writeSystemPfConf() {
    std::ofstream out("/etc/pf.conf", std::ios::trunc);
    out << "# Default pf ruleset of the simulated Mac: no rules of its own.\n";
    // The anchors a Mac's own ruleset loads; a client's ruleset loads them too.
    std::filesystem::create_directories("/etc/pf.anchors");
    std::ofstream anchors("/etc/pf.anchors/com.apple", std::ios::trunc);
    anchors << "#\n"
               "# com.apple anchor point\n"
               "#\n"
               "scrub-anchor \"100.InternetSharing/*\"\n"
               "nat-anchor \"100.InternetSharing/*\"\n"
               "rdr-anchor \"100.InternetSharing/*\"\n"
               "anchor \"100.InternetSharing/*\"\n"
               "anchor \"200.AirDrop/*\"\n"
               "anchor \"250.ApplicationFirewall/*\"\n";
}

}  // namespace

int adminTool(const Args& args) {
    const std::string command = args.empty() ? "" : args[0];
    if (command == "init") {
        if (!insideSandbox()) {
            std::cerr << "fakemac: init runs only inside the sandbox\n";
            return 1;
        }
        StateLock lock;
        saveServices(seedServices());
        saveRoutes(seedRoutes());
        writeTable("directory", {});
        writeTable("launchd", {});
        writeTable("pf", {});
        writeSystemPfConf();
        clearFaults();
        clearJournal();
        return 0;
    }
    if (command == "journal") {
        for (const Call& call : journal()) {
            Row row{call.tool};
            row.insert(row.end(), call.args.begin(), call.args.end());
            std::cout << formatRow(row) << "\n";
        }
        return 0;
    }
    std::cerr << "usage: fakemac init | fakemac journal\n";
    return 64;
}

}  // namespace fakemac

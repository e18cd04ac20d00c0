// `fakemac init` seeds the simulated Mac when a sandbox starts (with
// FAKEMAC_OTHER_VPN=1 or --other-vpn, one where another VPN is up);
// `fakemac journal` prints the calls so far, one per line, for shell use.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "state/journal.h"
#include "state/netif.h"
#include "state/routes.h"
#include "state/seed.h"
#include "state/services.h"
#include "state/table.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

std::vector<Service> seedServices() {
    Service ethernet{"Ethernet",  "en0", "Ethernet", true, {}, {}, "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E01",
                     "Automatic", {},    {},         {}};
    Service wifi{"Wi-Fi",     "en1", "Wi-Fi", true, {}, {}, "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E02",
                 "Automatic", {},    {},      {}};
    Service bridge{"Thunderbolt Bridge",
                   "bridge0",
                   "Thunderbolt Bridge",
                   false,
                   {},
                   {},
                   "6C1E0F7A-3B52-4E1C-9D55-0A6B1C2D3E03",
                   "Automatic",
                   {},
                   {},
                   {}};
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
        if (otherVpnWanted() || (args.size() > 1 && args[1] == "--other-vpn")) seedOtherVpn();
        writeTable("directory", {});
        writeTable("launchd", {});
        writeTable("pf", {});
        writeTable("volumes", {});
        // Disk images are attached here by any user, as on a Mac.
        ::mkdir("/Volumes", 01777);
        ::chmod("/Volumes", 01777);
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
    std::cerr << "usage: fakemac init [--other-vpn] | fakemac journal\n";
    return 64;
}

}  // namespace fakemac

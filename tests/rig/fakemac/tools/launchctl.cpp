// launchctl(1): jobs loaded from property lists, enabled/disabled services,
// and programs opened in a user's session.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>

#include "state/table.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

const char* const kLaunchd = "launchd";

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string labelOf(const std::string& plist) {
    std::string name = plist.substr(plist.rfind('/') + 1);
    const std::string suffix = ".plist";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
    }
    return name;
}

bool hasRow(const std::vector<Row>& rows, const Row& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); }

void setRow(std::vector<Row>& rows, const Row& row, bool present) {
    rows.erase(std::remove(rows.begin(), rows.end(), row), rows.end());
    if (present) rows.push_back(row);
}

int usage() {
    std::cerr << "Usage: launchctl <subcommand> ... | help [subcommand]\n";
    return 64;
}

// `asuser UID open PATH`: opens a bundle in the user's session.
int asUser(std::vector<Row>& rows, const Args& args) {
    if (args.size() < 3 || args[1].find_first_not_of("0123456789") != std::string::npos) return usage();
    if (args[2] != "open" || args.size() != 4) {
        std::cerr << "launchctl: only `asuser UID open PATH` is simulated\n";
        return 1;
    }
    if (!exists(args[3])) {
        std::cerr << "The file " << args[3] << " does not exist.\n";
        return 1;
    }
    rows.push_back({"opened", args[1], args[3]});
    writeTable(kLaunchd, rows);
    return 0;
}

int loadOrUnload(std::vector<Row>& rows, const Args& args) {
    const bool load = args[0] == "load";
    int code = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-w" || args[i] == "-F") continue;
        if (!exists(args[i])) {
            std::cerr << args[i] << ": No such file or directory\n";
            continue;
        }
        const Row row{"loaded", labelOf(args[i]), args[i]};
        if (!load && !hasRow(rows, row)) {
            std::cerr << "Unload failed: 5: Input/output error\n";
            code = 5;
            continue;
        }
        setRow(rows, row, load);
    }
    writeTable(kLaunchd, rows);
    return code;
}

}  // namespace

int launchctlTool(const Args& args) {
    if (args.empty()) return usage();
    std::vector<Row> rows = readTable(kLaunchd);
    const std::string& command = args[0];
    if (command == "asuser") return asUser(rows, args);
    if (command == "list") {
        std::cout << "PID\tStatus\tLabel\n";
        for (const Row& r : rows) {
            if (r.at(0) == "loaded") std::cout << "-\t0\t" << r.at(1) << "\n";
        }
        return 0;
    }
    if (!runningAsRoot() && command != "print-disabled") {
        std::cerr << "Not privileged to " << command << " service.\n";
        return 1;
    }
    if ((command == "load" || command == "unload") && args.size() >= 2) return loadOrUnload(rows, args);
    if ((command == "enable" || command == "disable") && args.size() == 2) {
        setRow(rows, {"disabled", args[1]}, command == "disable");
        writeTable(kLaunchd, rows);
        return 0;
    }
    if (command == "print-disabled" && args.size() == 2) {
        std::cout << "disabled services = {\n";
        for (const Row& r : rows) {
            if (r.at(0) == "disabled" && r.at(1).rfind(args[1] + "/", 0) == 0) {
                std::cout << "\t\"" << r.at(1).substr(args[1].size() + 1) << "\" => disabled\n";
            }
        }
        std::cout << "}\n";
        return 0;
    }
    return usage();
}

}  // namespace fakemac

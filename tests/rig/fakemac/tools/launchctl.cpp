// launchctl(1): jobs loaded from property lists and listed (by the sandbox's
// launchd), enabled/disabled services, and programs opened in a user's session.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "platform/darwin/launchd_channel.h"
#include "state/table.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

const char* const kLaunchd = "launchd";

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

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

// Waits for launchd's answer (an unload waits for the job's end); prints
// launchd's message, if any.
int askLaunchd(const Args& args) {
    const std::optional<darwin::launchd::Words> answer = darwin::launchd::request(args);
    if (!answer) {
        std::cerr << "launchctl: could not reach launchd\n";
        return 1;
    }
    std::ostream& out = answer->front() == "0" && args[0] == "list" ? std::cout : std::cerr;
    for (size_t i = 1; i < answer->size(); ++i) out << answer->at(i) << "\n";
    return std::atoi(answer->front().c_str());
}

int loadOrUnload(const Args& args) {
    int code = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-w" || args[i] == "-F") continue;
        if (!exists(args[i])) {
            std::cerr << args[i] << ": No such file or directory\n";
            continue;
        }
        // launchd knows a job by its file's full path.
        char* full = realpath(args[i].c_str(), nullptr);
        const int status = askLaunchd({args[0], full ? full : args[i]});
        std::free(full);
        if (status != 0) code = status;
    }
    return code;
}

}  // namespace

int launchctlTool(const Args& args) {
    if (args.empty()) return usage();
    const std::string& command = args[0];
    // launchd's own jobs: no state lock while launchd stops a job, which may
    // run tools of its own on the way down.
    if (command == "list" && args.size() == 1) {
        std::cout << "PID\tStatus\tLabel\n";
        return askLaunchd(args);
    }
    if (!runningAsRoot() && command != "print-disabled") {
        std::cerr << "Not privileged to " << command << " service.\n";
        return 1;
    }
    if ((command == "load" || command == "unload") && args.size() >= 2) return loadOrUnload(args);

    StateLock lock;
    std::vector<Row> rows = readTable(kLaunchd);
    if (command == "asuser") return asUser(rows, args);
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

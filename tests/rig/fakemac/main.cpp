// One program for every fake macOS tool of the sandbox; it acts as the tool
// it is called as.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "state/journal.h"
#include "state/table.h"
#include "tools/tools.h"

namespace {

struct ToolEntry {
    const char* name;
    int (*run)(const fakemac::Args&);
    bool holdsLock;  // tools that start other programs or wait on the network do not
};

const ToolEntry kTools[] = {
    {"route", fakemac::routeTool, true},          {"netstat", fakemac::netstatTool, true},
    {"ifconfig", fakemac::ifconfigTool, true},    {"networksetup", fakemac::networksetupTool, true},
    {"scutil", fakemac::scutilTool, true},        {"dscl", fakemac::dsclTool, true},
    {"launchctl", fakemac::launchctlTool, false}, {"ping", fakemac::pingTool, false},
    {"script", fakemac::scriptTool, false},       {"pfctl", fakemac::pfctlTool, true},
    {"hdiutil", fakemac::hdiutilTool, false},     {"ditto", fakemac::dittoTool, false},
};

}  // namespace

bool fakemac::runningAsRoot() {
    return geteuid() == 0;
}

namespace {

// Whether this process may open the state for writing (access() does not
// see what Landlock refuses).
bool stateWritable() {
    const int fd = ::open(fakemac::statePath(".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno != EACCES && errno != EPERM;
    ::close(fd);
    return true;
}

int run(int argc, char** argv) {
    // Tools also run for users other than root (and fail as on a Mac); they
    // all keep the one journal.
    umask(0);
    std::string name = argc > 0 ? argv[0] : "fakemac";
    name = name.substr(name.rfind('/') + 1);
    const fakemac::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        if (name == "fakemac") return fakemac::adminTool(args);
        for (const ToolEntry& tool : kTools) {
            if (name != tool.name) continue;
            if (!fakemac::insideSandbox()) {
                std::cerr << name << ": this is the sandbox's fake tool; it runs only inside the sandbox\n";
                return 126;
            }
            int code = 0;
            // A tool the daemon confines to a folder of its own starts under
            // script and may write nowhere else: that call goes unrecorded.
            if (name == "script" && !stateWritable()) {
                code = tool.run(args);
                std::cout.flush();
                return code;
            }
            {
                fakemac::StateLock lock;
                const fakemac::Call call{name, args, {}};
                fakemac::record(call);
                if (auto fault = fakemac::takeFault(call)) {
                    std::cout << fault->out << std::flush;
                    std::cerr << fault->err << std::flush;
                    return fault->exitCode;
                }
                if (tool.holdsLock) code = tool.run(args);
            }
            if (!tool.holdsLock) code = tool.run(args);
            std::cout.flush();
            return code;
        }
        std::cerr << "fakemac: no fake tool is called " << name << "\n";
        return 127;
    } catch (const std::exception& e) {
        std::cerr << name << ": fake tool failed: " << e.what() << "\n";
        return 70;
    }
}

}  // namespace

// A tool lives for one call and the daemon makes many per test: it ends
// without the work of an orderly exit (the fakes are built uninstrumented
// for the same reason).
int main(int argc, char** argv) {
    const int code = run(argc, argv);
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

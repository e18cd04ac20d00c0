// Inside the sandbox the macOS tool names must reach our fakes, never Linux's
// programs of the same name, whichever way they are looked up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "state/journal.h"
#include "state/table.h"

namespace {

const char* const kFake = "/usr/libexec/fakemac/fakemac";

std::string resolve(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : "";
}

// The program that execvp would run for a bare name.
std::string lookUp(const std::string& name) {
    std::istringstream path(getenv("PATH") ? getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

TEST(SandboxGuard, ToolNamesResolveToTheFakes) {
    for (const char* name :
         {"route", "netstat", "ifconfig", "networksetup", "scutil", "dscl", "launchctl", "ping", "script"}) {
        const std::string found = lookUp(name);
        ASSERT_FALSE(found.empty()) << name;
        EXPECT_EQ(resolve(found), kFake) << name << " resolves to " << found;
    }
    for (const char* path : {"/sbin/route", "/usr/sbin/netstat", "/sbin/ifconfig", "/usr/sbin/networksetup",
                             "/usr/sbin/scutil", "/usr/bin/dscl", "/bin/launchctl", "/sbin/ping", "/usr/bin/script",
                             "/usr/bin/netstat", "/usr/sbin/route", "/usr/sbin/ifconfig"}) {
        EXPECT_EQ(resolve(path), kFake) << path;
    }
}

TEST(SandboxGuard, RunsInItsOwnRootAndNetwork) {
    EXPECT_TRUE(fakemac::insideSandbox());
    EXPECT_EQ(system("ip link show en0 >/dev/null 2>&1"), 0);
    EXPECT_EQ(system("ip netns list | grep -q internet"), 0);
    fakemac::clearJournal();
    ASSERT_EQ(system("route -n get default >/dev/null"), 0);
    const auto calls = fakemac::journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, "route");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-n", "get", "default"}));
}

}  // namespace

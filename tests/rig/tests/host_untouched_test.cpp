// A sandbox that changes everything it can (routes, links, users, macOS
// folders, daemons left running) must leave the host exactly as it was.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// A sleep time that names our leftover processes. It holds our pid: a
// neighbouring run of this test on the same machine has its own.
const std::string kMarker = "4242." + std::to_string(getpid());

std::string capture(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "cannot run " + command;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool markedProcessRuns() {
    DIR* proc = opendir("/proc");
    bool found = false;
    while (dirent* e = readdir(proc)) {
        std::string cmdline = fileText(std::string("/proc/") + e->d_name + "/cmdline");
        for (char& c : cmdline) c = c ? c : ' ';
        if (cmdline.find("sleep " + kMarker + " ") != std::string::npos) found = true;
    }
    closedir(proc);
    return found;
}

// The host's temporary folder is shared with everything else on the machine:
// only names that we, Qt or the sandbox's script would make are compared.
std::string ourTempEntries() {
    return capture(
        "find /tmp -mindepth 1 -maxdepth 1 \\( -name 'K7ZQ2WXB5D*' -o -name 'runtime-*' -o -name 'kvtest*' \\) "
        "-printf '%p %y %m %u\\n' | sort");
}

struct HostState {
    std::string links, routes, routes6, rules, netns, passwd, group, shadow, etc, temp, hostName;
    bool library, zorvik, helperSocket, helperFolder, fakeState, runSandbox, launchdSocket, launchdState;

    static HostState take() {
        auto exists = [](const char* p) { return access(p, F_OK) == 0; };
        return {capture("ip -o link show"),
                capture("ip route show table all"),
                capture("ip -6 route show table all"),
                capture("ip rule show"),
                capture("ip netns list"),
                fileText("/etc/passwd"),
                fileText("/etc/group"),
                fileText("/etc/shadow"),
                capture("find /etc -xdev -printf '%p %y %m %u %s %T@\\n' | sort"),
                ourTempEntries(),
                capture("hostname"),
                exists("/Library"),
                exists("/etc/zorvikvpn"),
                exists("/var/run/K7ZQ2WXB5D.Kestrava.helper"),
                exists("/var/run/K7ZQ2WXB5D.Kestrava.helper.d"),
                exists("/var/db/fakemac"),
                exists("/run/sb"),
                exists("/var/run/launchd.socket"),
                exists("/var/db/launchd")};
    }
};

TEST(HostUntouched, SandboxLeavesNoTrace) {
    ASSERT_EQ(geteuid(), 0u) << "the sandbox needs root";
    const HostState before = HostState::take();
    ASSERT_FALSE(markedProcessRuns());
    const std::string script =
        std::string(
            "set -e\n"
            "route -q -n add -net 10.77.0.0/16 192.168.1.1\n"
            "ip route add 10.99.0.0/16 via 192.168.1.1\n"
            "ip link add kvtest0 type veth peer name kvtest1\n"
            "ip -n internet link add kvtest2 type veth peer name kvtest3\n"
            "mkdir -p /Library/PrivilegedHelperTools /etc/zorvikvpn /var/log/zorvikvpn\n"
            "touch /Library/PrivilegedHelperTools/K7ZQ2WXB5D.Kestrava.helper /var/run/K7ZQ2WXB5D.Kestrava.helper\n"
            "mkdir -m 0700 /var/run/K7ZQ2WXB5D.Kestrava.helper.d /tmp/K7ZQ2WXB5D.Kestrava.helper.kvtest /tmp/runtime-root\n"
            "touch /tmp/kvtest.host /etc/kvtest.conf && echo \"# kvtest\" >> /etc/hosts\n"
            "dscl . -create /Groups/zorvikvpn gid 518\n"
            "dscl . -create /Users/zorvikvpn uid 1639\n"
            "id zorvikvpn >/dev/null\n"
            "useradd -M kvtestuser\n"
            // A job of the sandbox's launchd, which would start it again and again.
            "mkdir -p /Library/LaunchDaemons\n"
            "echo \"<plist><dict><key>Label</key><string>kv.marker</string><key>ProgramArguments</key><array>"
            "<string>/bin/sleep</string><string>") +
        kMarker +
        "</string></array><key>KeepAlive</key><true/></dict></plist>\""
        " > /Library/LaunchDaemons/kv.marker.plist\n"
        "launchctl load /Library/LaunchDaemons/kv.marker.plist\n"
        "launchctl list | grep -q kv.marker\n"
        "setsid sleep " + kMarker +
        " </dev/null >/dev/null 2>&1 &\n"
        "ip netns exec internet sleep " + kMarker +
        " </dev/null >/dev/null 2>&1 &\n"
        "hostname kvtest-host\n"
        "sleep 0.2\n";
    const std::string command = std::string(SANDBOX_SCRIPT) + " --fake " + KESTRAVA_FAKEMAC + " -- /bin/bash -c '" +
                                script + "'";
    ASSERT_EQ(system(command.c_str()), 0);

    const HostState after = HostState::take();
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.routes, before.routes);
    EXPECT_EQ(after.routes6, before.routes6);
    EXPECT_EQ(after.rules, before.rules);
    EXPECT_EQ(after.netns, before.netns);
    EXPECT_EQ(after.passwd, before.passwd);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.shadow, before.shadow);
    EXPECT_EQ(after.etc, before.etc);
    EXPECT_EQ(after.temp, before.temp);
    EXPECT_EQ(after.hostName, before.hostName);
    EXPECT_EQ(after.library, before.library);
    EXPECT_EQ(after.zorvik, before.zorvik);
    EXPECT_EQ(after.helperSocket, before.helperSocket);
    EXPECT_EQ(after.helperFolder, before.helperFolder);
    EXPECT_EQ(after.fakeState, before.fakeState);
    EXPECT_EQ(after.runSandbox, before.runSandbox);
    EXPECT_EQ(after.launchdSocket, before.launchdSocket);
    EXPECT_EQ(after.launchdState, before.launchdState);
    EXPECT_FALSE(markedProcessRuns());
}

}  // namespace

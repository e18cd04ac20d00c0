#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/log_helper.h"
#include "state/journal.h"
#include "state/pf.h"
#include "state/routes.h"
#include "state/table.h"
#include "test_limits.h"

// What the simulated Mac holds and did, for tests inside the sandbox.
namespace fakeview {

// The calls of one tool (all tools when empty), each as "tool arg arg...".
inline std::vector<std::string> journal(const std::string& tool = {}) {
    std::vector<std::string> lines;
    for (const auto& call : fakemac::journal()) {
        if (!tool.empty() && call.tool != tool) continue;
        std::string line = call.tool;
        for (const auto& a : call.args) line += " " + a;
        lines.push_back(line);
    }
    return lines;
}

// The simulated routing table, one "destination gateway netif [scoped]" per route.
inline std::vector<std::string> routeTable() {
    std::vector<std::string> table;
    for (const auto& r : fakemac::routes()) {
        table.push_back(fakemac::routeDisplayName(r) + " " + r.gateway + " " + r.netif +
                        (r.ifscope.empty() ? "" : " scoped"));
    }
    return table;
}

inline std::vector<std::string> exceptionTable() {
    return fakemac::pfTable("zorvikvpn_split_tunnel_ips");
}

// A tunnel device as a VPN tool leaves it: address, peer and peer route.
// utun0 to utun3 are the system's own (and utun4 another VPN's, when one is
// up), so the tests' tunnel is utun6.
inline void makeTunnel(const std::string& name, const std::string& address, const std::string& peer) {
    ASSERT_EQ(std::system(("ip tuntap add dev " + name + " mode tun").c_str()), 0);
    ASSERT_EQ(std::system(("ifconfig " + name + " " + address + " " + peer + " up >/dev/null").c_str()), 0);
}

// pf as a Mac's start leaves it: its own /etc/pf.conf (the com.apple anchor
// point) loaded, and enabled when something of the system's switched it on.
inline void systemPf(bool enabled) {
    std::ofstream("/etc/pf.conf", std::ios::trunc) << "scrub-anchor \"com.apple/*\"\n"
                                                      "nat-anchor \"com.apple/*\"\n"
                                                      "rdr-anchor \"com.apple/*\"\n"
                                                      "dummynet-anchor \"com.apple/*\"\n"
                                                      "anchor \"com.apple/*\"\n"
                                                      "load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\n";
    ASSERT_EQ(std::system("pfctl -q -F all -f /etc/pf.conf"), 0);
    // Already so is no failure here.
    [[maybe_unused]] const int switched = std::system(enabled ? "pfctl -q -e 2>/dev/null" : "pfctl -q -d 2>/dev/null");
    ASSERT_EQ(fakemac::pfEnabled(), enabled);
    ASSERT_FALSE(fakemac::pfRules().empty());
    fakemac::clearJournal();
}

// Waits (up to a generous bound, never as a measure) until done() holds.
inline bool eventually(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_limits::scaled(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace fakeview

// Sandboxed tests of the daemon's firewall and routing parts: the simulated
// Mac's journal, routes and pf, fresh per test, and what the code logged.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox()) << "this test runs only inside the sandbox";
        fakemac::clearJournal();
        fakemac::clearFaults();
        ::mkdir("/etc/zorvikvpn", 0755);
#ifdef KESTRAVA_TEST_HOOKS
        log_capture::setHook(&SandboxTest::record);
#endif
    }
    void TearDown() override {
#ifdef KESTRAVA_TEST_HOOKS
        log_capture::setHook(nullptr);
#endif
    }

    static std::vector<std::string> journal(const std::string& tool = {}) {
        return fakeview::journal(tool);
    }
    static std::vector<std::string> routeTable() {
        return fakeview::routeTable();
    }
    static std::vector<std::string> exceptionTable() {
        return fakeview::exceptionTable();
    }
    static void makeTunnel(const std::string& name, const std::string& address, const std::string& peer) {
        fakeview::makeTunnel(name, address, peer);
    }
    static bool eventually(const std::function<bool()>& done, int seconds = 20) {
        return fakeview::eventually(done, seconds);
    }

    static bool logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex());
        for (const auto& line : logLines()) {
            if (line.text == text) return true;
        }
        return false;
    }
    static int countLogged(const std::string& text) {
        std::lock_guard<std::mutex> lock(logMutex());
        int count = 0;
        for (const auto& line : logLines()) count += line.text == text ? 1 : 0;
        return count;
    }

private:
    struct Line {
        int level;
        std::string text;
    };
    static std::mutex& logMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Line>& logLines() {
        static std::vector<Line> lines;
        return lines;
    }
#ifdef KESTRAVA_TEST_HOOKS
    static void record(const log_capture::Line& line) {
        std::lock_guard<std::mutex> lock(logMutex());
        logLines().push_back({line.level, line.text});
    }
#endif
};

// MacPlatform's runners and route commands, against real processes and the
// fake route and netstat inside the sandbox.
#include <unistd.h>

#include "common/platform/mac_platform.h"
#include "fake_mac_fixture.h"
#include "qt_printers.h"
#include "state/routes.h"
#include "state/seed.h"

namespace {

using utils_test::MacPlatform;
using Platform = MacPlatform;

class MacPlatformRoutes : public FakeMacTest {};

TEST_F(MacPlatformRoutes, RunnerReportsExitAndStreams) {
    auto r = Platform::runCMD_posix(QStringList{"no-such-program-kestrava"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.outConsoleOutput, "");
    EXPECT_TRUE(r.outConsoleError.startsWith("Exception: ")) << r.outConsoleError.toStdString();

    r = Platform::runCMD_posix(QStringList{"/bin/bash", "-c", "echo out; echo x >&2; exit 2"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.outConsoleOutput, "out\n");
    EXPECT_EQ(r.outConsoleError, "Command exited with code: 2x\n");

    r = Platform::runCMD_posix(QStringList{"/bin/bash", "-c", "kill -9 $$"});
    EXPECT_TRUE(r.outConsoleError.startsWith("Command exited with code: 9")) << r.outConsoleError.toStdString();

    r = Platform::runCMD_posix(QStringList{"printf", "a\\nb"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outConsoleOutput, "a\nb\n");
    EXPECT_EQ(r.outConsoleError, "");

    // One of the package's tools gets nothing of this process's environment.
    r = Platform::runTool(QStringList{"/usr/bin/env"});
    EXPECT_EQ(r.outConsoleOutput, "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST_F(MacPlatformRoutes, RunnerDrainsALargeErrorStream) {
    const auto r = Platform::runCMD_posix(
        QStringList{"/bin/bash", "-c", "head -c 600000 /dev/zero | tr '\\0' x >&2; echo done"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outConsoleOutput, "done\n");
    EXPECT_EQ(r.outConsoleError.size(), 600001);
}

TEST_F(MacPlatformRoutes, ArgumentsStayWholeInBothForms) {
    const QStringList tricky = {"two words", "\"q\"", "a;touch /tmp/pwned", "$(touch /tmp/pwned)"};
    auto r = Platform::runCMD_posix(QStringList{"printf", "<%s>"} + tricky);
    EXPECT_EQ(r.outConsoleOutput, "<two words><\"q\"><a;touch /tmp/pwned><$(touch /tmp/pwned)>\n");
    r = Platform::runCMD_posix(QString("printf <%s> \"two words\" a;b"));
    EXPECT_EQ(r.outConsoleOutput, "<two words><a;b>\n");
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    EXPECT_EQ(Platform::splitCommandLine("route  -n \"a b\" \"\""), (QStringList{"route", "-n", "a b", ""}));
}

TEST_F(MacPlatformRoutes, TimedRunnerCountsOnlyCrashesAsFailure) {
    auto r = Platform::runCMD(QStringList{"/bin/bash", "-c", "echo e >&2; exit 1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outConsoleError, "e");
    r = Platform::runCMD(QStringList{"/bin/bash", "-c", "kill -SEGV $$"});
    EXPECT_EQ(r.exitCode, 3);
    r = Platform::runCMD(QStringList{"no-such-program-kestrava"});
    EXPECT_EQ(r.exitCode, 3);
}

TEST_F(MacPlatformRoutes, AddAndDeleteReportTheirOutcome) {
    auto r = Platform::routeAdd("203.0.113.5", "192.168.1.1", Platform::Host);
    ASSERT_EQ(r.exitCode, 0) << r.outConsoleError.toStdString();
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::AddHost);
    r = Platform::routeAdd("128.0/1", "192.168.1.1", Platform::Net);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::AddNet);
    EXPECT_EQ(calls("route"), (std::vector<Argv>{{"add", "-host", "203.0.113.5", "192.168.1.1"},
                                                 {"add", "-net", "128.0/1", "192.168.1.1"}}));
    EXPECT_EQ(Platform::findRoute("128.0/1").outInterfaceName, "en0");

    r = Platform::routeAdd("203.0.113.5", "192.168.1.1", Platform::Host);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::FileExists);
    r = Platform::routeAdd("0/1", "10.9.9.9", Platform::Net);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::NetworkUnreachable);

    r = Platform::routeDelete("128.0/1", "192.168.1.1", Platform::Net);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::DeleteNet);
    r = Platform::routeDelete("203.0.113.5", "192.168.1.1", Platform::Host);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::DeleteHost);
    r = Platform::routeDelete("203.0.113.5", "192.168.1.1", Platform::Host);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Platform::routeFindCode(r.outConsoleOutput), Platform::NotInTable);
    EXPECT_EQ(Platform::findRoute("128.0/1").outDestination, "");
}

TEST_F(MacPlatformRoutes, EmptyAndHostileArgumentsNeverReachRoute) {
    auto r = Platform::routeDelete("203.0.113.5", "", Platform::Host);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.outConsoleError, "");
    EXPECT_TRUE(calls("route").empty());
    // routeAdd passes empty texts on; route itself refuses them.
    r = Platform::routeAdd("203.0.113.5", "", Platform::Host);
    EXPECT_EQ(calls("route").size(), 1u);

    fakemac::clearJournal();
    for (const char* text : {"-net", "-interface", "1.2.3.4 5.6.7.8", "1.2.3.4\n-q", "1.2.3.4\t", "default\r"}) {
        const QString bad = text;
        EXPECT_EQ(Platform::routeAdd(bad, "192.168.1.1", Platform::Net).exitCode, 3) << text;
        EXPECT_EQ(Platform::routeAdd("203.0.113.9", bad, Platform::Host).exitCode, 3) << text;
        EXPECT_EQ(Platform::routeDelete(bad, "192.168.1.1", Platform::Net).exitCode, 3) << text;
        EXPECT_EQ(Platform::routeDelete("203.0.113.9", bad, Platform::Host).exitCode, 3) << text;
    }
    EXPECT_TRUE(calls("route").empty());
}

TEST(MacPlatformRouteTexts, FindCodePrefersFailures) {
    const std::pair<const char*, Platform::RouteCode> cases[] = {
        {"add net 0/1: gateway 10.0.0.1: File exists", Platform::FileExists},
        {"add net 0/1: gateway 10.0.0.1", Platform::AddNet},
        {"add host 1.2.3.4: gateway 10.0.0.1", Platform::AddHost},
        {"delete net 0/1: gateway 10.0.0.1", Platform::DeleteNet},
        {"delete host 1.2.3.4", Platform::DeleteHost},
        {"delete net 0/1: gateway 10.0.0.1: not in table", Platform::NotInTable},
        {"route: must be root to alter routing table", Platform::MustBeRoot},
        {"route: bad address: x; File exists", Platform::BadAddress},
        {"add net 0/1: Network is unreachable", Platform::NetworkUnreachable},
        {"", Platform::NoCode},
        {"FILE EXISTS", Platform::NoCode},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(Platform::routeFindCode(text), code) << text;
    EXPECT_EQ(Platform::routeType(Platform::Host), "host");
    EXPECT_EQ(Platform::routeType(Platform::Net), "net");
    EXPECT_EQ(Platform::routeType(static_cast<Platform::RouteType>(7)), "net");
}

TEST(MacPlatformRouteTexts, IPv4Format) {
    const std::pair<const char*, bool> cases[] = {{"192.168.1.1", true}, {"0.0.0.0", true}, {"255.255.255.255", true},
                                                  {"256.1.1.1", false},  {"1.2.3", false},  {"1.2.3.4.5", false},
                                                  {"a.b.c.d", false},    {"", false},       {"1.2.3.4 ", false}};
    for (const auto& [text, ok] : cases) EXPECT_EQ(Platform::checkIPv4Format(text), ok) << text;
}

TEST_F(MacPlatformRoutes, FindRouteReadsTheNetifColumn) {
    auto found = Platform::findRoute("default");
    EXPECT_EQ(found.outGatewayIp, "192.168.1.1");
    EXPECT_EQ(found.outInterfaceName, "en0");
    EXPECT_EQ(calls("netstat"), (std::vector<Argv>{{"-nr", "-f", "inet"}}));

    // Two default routes: the first line wins.
    auto table = fakemac::routes();
    fakemac::Route second = table.front();
    second.gateway = "10.255.0.1";
    second.netif = "utun123";
    table.push_back(second);
    fakemac::saveRoutes(table);
    EXPECT_EQ(Platform::findRoute("default").outGatewayIp, "192.168.1.1");

    // The header is no route.
    EXPECT_EQ(Platform::findRoute("Destination").outDestination, "");
    EXPECT_EQ(Platform::findRoute("10.1.2.3").outDestination, "");

    // Another VPN's interface default comes first: "default" is still en0's.
    fakemac::seedOtherVpn();
    found = Platform::findRoute("default");
    EXPECT_EQ(found.outGatewayIp, "192.168.1.1");
    EXPECT_EQ(found.outInterfaceName, "en0");

    fail("netstat", {"..."}, "", 1);
    EXPECT_EQ(Platform::findRoute("default").outDestination, "");
    fakemac::clearFaults();
    fail("netstat", {"..."}, "Routing tables\n\nInternet:\nDestination Gateway Flags Netif Expire\nshort 1.2.3.4 UGS\n",
         0);
    EXPECT_EQ(Platform::findRoute("short").outDestination, "");
}

}  // namespace

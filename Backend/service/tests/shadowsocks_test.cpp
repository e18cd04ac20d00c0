// The Shadowsocks runner with the package's sslocal against a real
// ss-server in the sandbox's "internet" namespace.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/platform/darwin/private_temp.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/utils_mac.h"
#include "internet_socket.h"
#include "logger/log_helper.h"
#include "protocols/shadowsocks/shadowsocks_service_connection.h"
#include "state/journal.h"
#include "state/routes.h"
#include "state/services.h"
#include "test_limits.h"

namespace {

namespace SC = ServiceCommunication;
using protocol::ShadowsocksConnection;

const char* const kPassword = "pa ss \"word\" 'x' -k";
const char* const kServer = "203.0.113.7";

std::vector<std::string>& logLines() {
    static std::vector<std::string> lines;
    return lines;
}
std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

// Command lines of every process, arguments joined by blanks.
std::vector<std::string> commandLines() {
    std::vector<std::string> lines;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (char& c : text) c = c == '\0' ? ' ' : c;
        if (!text.empty()) lines.push_back(text);
    }
    if (proc) ::closedir(proc);
    return lines;
}

bool anyProcessRuns(const std::string& needle) {
    for (const auto& line : commandLines())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

std::vector<std::string> routeTable() {
    std::vector<std::string> lines;
    for (const auto& r : fakemac::routes())
        lines.push_back(r.dest + "/" + std::to_string(r.prefix) + " " + r.gateway + " " + r.netif);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool hasRoute(const std::string& line) {
    const auto table = routeTable();
    return std::find(table.begin(), table.end(), line) != table.end();
}

class ShadowsocksTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KESTRAVA_TEST_HOOKS
        logLines().clear();
        log_capture::setHook([](const log_capture::Line& line) {
            std::lock_guard<std::mutex> lock(logMutex());
            logLines().push_back(line.text);
        });
#endif
        // The runners keep the tools they run where the daemon does.
        ASSERT_TRUE(darwin::claimPrivateFolder(darwin::kHelperPrivateFolder));
        // The account sslocal runs as without tun mode, as the daemon makes it at start.
        MacUtils::createZorvikVPNUserAndGroup();
        request_.serverIp = kServer;
        request_.serverHost = kServer;
        request_.port = 8388;
        request_.password = kPassword;
        request_.resourcesDir = std::string(KESTRAVA_BUNDLE_DIR) + "/Contents/Resources";
        request_.executableName = "sslocal";
    }
    void TearDown() override {
#ifdef KESTRAVA_TEST_HOOKS
        log_capture::setHook(nullptr);
#endif
        ExecuteCmd::instance().clearAllCmds();
        server_.kill();
        server_.waitForFinished(test_limits::scaled(5000));
    }

    void startServer() {
        server_.start("ip", {"netns", "exec", "internet", "ss-server", "-s", kServer, "-p", "8388", "-k", kPassword,
                             "-m", "chacha20-ietf-poly1305", "-u"});
        ASSERT_TRUE(server_.waitForStarted(test_limits::scaled(10000)));
    }

    // A UDP socket of the "internet" namespace bound to kServer:51820.
    static int receiverBeyondTheServer() {
        int fd = internetSocket(SOCK_DGRAM);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(51820);
        inet_pton(AF_INET, kServer, &address.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::close(fd), fd = -1;
        return fd;
    }

    static bool logged(const std::string& needle) {
        std::lock_guard<std::mutex> lock(logMutex());
        for (const auto& line : logLines())
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    SC::CmdStartShadowSocks request_;
    QProcess server_;
};

TEST_F(ShadowsocksTest, TunnelModeForwardsThroughTheServerAndThePasswordStaysInAPrivateFile) {
    startServer();
    const int receiver = receiverBeyondTheServer();
    ASSERT_GE(receiver, 0);
    const auto routesBefore = fakemac::routingTableLines();
    ShadowsocksConnection& runner = ShadowsocksConnection::getInstance();

    const auto answer = runner.connecting(request_);
    ASSERT_EQ(answer.executed, 1) << answer.error;
    EXPECT_TRUE(answer.succeeded);
    EXPECT_NE(answer.cmdId, 0u);
    struct stat st {};
    ASSERT_EQ(::stat(runner.configFile().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Without tun mode sslocal needs no privilege: the file is the tool account's.
    EXPECT_EQ(st.st_uid, 1639u);

    // Through sslocal's local port, the server, on to the server's port 51820.
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(51820);
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    bool arrived = false;
    QDeadlineTimer deadline(test_limits::scaled(30000));
    while (!arrived && !deadline.hasExpired()) {
        ::sendto(sender, "s", 1, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
        pollfd p{receiver, POLLIN, 0};
        char byte = 0;
        arrived = ::poll(&p, 1, 300) == 1 && ::recv(receiver, &byte, 1, 0) == 1 && byte == 's';
    }
    ::close(sender);
    ::close(receiver);
    EXPECT_TRUE(arrived);

    EXPECT_TRUE(anyProcessRuns("--protocol tunnel"));
    // Our tools' command lines (the test's own server has the password on its).
    for (const auto& line : commandLines()) {
        if (line.find("sslocal") == std::string::npos && line.find("ss-tunnel") == std::string::npos) continue;
        EXPECT_EQ(line.find("word"), std::string::npos) << line;
    }
    EXPECT_FALSE(logged("word"));
    EXPECT_TRUE(logged("sslocal run cmd: "));
    EXPECT_EQ(fakemac::routingTableLines(), routesBefore);

    const auto down = runner.disconnecting({});
    EXPECT_EQ(down.executed, 1);
    EXPECT_FALSE(QFile::exists(runner.configFile()));
    ExecuteCmd::instance().waitForReaders();
    EXPECT_FALSE(anyProcessRuns("ss-tunnel"));
    EXPECT_EQ(fakemac::routingTableLines(), routesBefore);
}

TEST_F(ShadowsocksTest, TunModeRoutesBothHalvesIntoTheDeviceAndGivesEverythingBack) {
    ASSERT_EQ(std::system("networksetup -setsearchdomains Ethernet example.com"), 0);
    const auto routesBefore = fakemac::routingTableLines();
    const auto servicesBefore = fakemac::services();
    request_.isTunMode = true;
    ShadowsocksConnection& runner = ShadowsocksConnection::getInstance();

    const auto answer = runner.connecting(request_);
    ASSERT_EQ(answer.executed, 1) << answer.error;
    EXPECT_TRUE(hasRoute("0.0.0.0/0 192.168.1.1 en0"));
    EXPECT_TRUE(hasRoute("203.0.113.7/32 192.168.1.1 en0"));
    EXPECT_TRUE(hasRoute("0.0.0.0/1 10.255.0.1 " + fakemac::routes().back().netif));
    bool upper = false;
    for (const auto& line : routeTable()) upper = upper || line.rfind("128.0.0.0/1 10.255.0.1 ", 0) == 0;
    EXPECT_TRUE(upper);

    EXPECT_EQ(runner.disconnecting({}).executed, 1);
    EXPECT_EQ(fakemac::routingTableLines(), routesBefore);
    const auto servicesAfter = fakemac::services();
    ASSERT_EQ(servicesAfter.size(), servicesBefore.size());
    for (size_t i = 0; i < servicesAfter.size(); ++i) {
        EXPECT_EQ(servicesAfter[i].dns, servicesBefore[i].dns) << servicesAfter[i].name;
        EXPECT_EQ(servicesAfter[i].search, servicesBefore[i].search) << servicesAfter[i].name;
    }
}

TEST_F(ShadowsocksTest, RefusedStartsLeaveNothingBehind) {
    const std::string unsignedDir = "/tmp/unsigned";
    ASSERT_EQ(std::system(
                  ("mkdir -p " + unsignedDir + " && cp " + request_.resourcesDir + "/sslocal " + unsignedDir).c_str()),
              0);
    struct Case {
        const char* what;
        std::function<void(SC::CmdStartShadowSocks&)> change;
    };
    const Case cases[] = {
        {"unsigned tool", [&](SC::CmdStartShadowSocks& r) { r.resourcesDir = unsignedDir; }},
        {"relative folder", [](SC::CmdStartShadowSocks& r) { r.resourcesDir = "Resources"; }},
        {"path in the name", [](SC::CmdStartShadowSocks& r) { r.executableName = "../Resources/sslocal"; }},
        {"option as host", [](SC::CmdStartShadowSocks& r) { r.serverHost = "-v"; }},
        {"blank in host", [](SC::CmdStartShadowSocks& r) { r.serverHost = "a b"; }},
        {"port", [](SC::CmdStartShadowSocks& r) { r.port = 70000; }},
        {"tun mode without a server address", [](SC::CmdStartShadowSocks& r) { r.isTunMode = true, r.serverIp = "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SC::CmdStartShadowSocks request = request_;
        c.change(request);
        fakemac::clearJournal();
        const auto answer = ShadowsocksConnection::getInstance().connecting(request);
        EXPECT_EQ(answer.executed, 0);
        EXPECT_FALSE(answer.succeeded);
        EXPECT_EQ(answer.cmdId, 0u);
        EXPECT_TRUE(ExecuteCmd::instance().getAllCmd().empty());
        EXPECT_TRUE(fakemac::journal().empty());
    }
}

TEST_F(ShadowsocksTest, AFailedRouteStepIsUndoneByTheStop) {
    request_.isTunMode = true;
    const auto routesBefore = fakemac::routingTableLines();
    // route says it did something else than asked, with exit code 0: the
    // server's host route, added first, must go again.
    fakemac::addFault(
        {"route", {"add", "-net", "..."}, 0, "route: writing to routing socket: Network is unreachable\n", "", 1});
    ShadowsocksConnection& runner = ShadowsocksConnection::getInstance();
    const auto answer = runner.connecting(request_);
    EXPECT_EQ(answer.executed, 0);
    EXPECT_FALSE(answer.succeeded);
    EXPECT_NE(answer.cmdId, 0u);
    EXPECT_EQ(runner.disconnecting({}).executed, 1);
    EXPECT_EQ(fakemac::routingTableLines(), routesBefore);
    EXPECT_TRUE(ExecuteCmd::instance().getAllCmd().empty());
}

}  // namespace

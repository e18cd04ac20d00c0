// What the daemon takes from a package's folder before it runs a tool: only
// a regular file and its signature, read once, checked as the copy that runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "common/platform/darwin/private_temp.h"
#include "common/utils/execute_cmd.h"
#include "common/utils/utils_mac.h"
#include "protocols/tool_folder.h"
#include "protocols/tool_launch.h"
#include "test_limits.h"

namespace {

const std::string kResources = std::string(KESTRAVA_BUNDLE_DIR) + "/Contents/Resources";
const std::string kPackage = "/tmp/package";
const std::string kSigning = KESTRAVA_TEST_SIGNING_DIR;

int sh(const std::string& script) {
    return std::system(("set -e\n" + script).c_str());
}

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Reads to the end, also what the kernel makes as it is read (/proc).
std::string streamBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pid a "tool-probe hold" command printed, once it has; -1, and a
// failure, when it never did.
pid_t heldPid(ExecuteCmd& runner, uint32_t id, protocol::VpnProtocolType protocol) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_limits::scaled(30000));
    std::string log;
    while (runner.getStatus(id, protocol, log) == IExecuteCmd::kStatusRunning &&
           std::chrono::steady_clock::now() < limit) {
        const size_t at = log.find("holding ");
        if (at != std::string::npos && log.find('\n', at) != std::string::npos)
            return static_cast<pid_t>(std::stol(log.substr(at + 8)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no pid in: " << log;
    return -1;
}

class ToolCopyFromPackage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(darwin::claimPrivateFolder(darwin::kHelperPrivateFolder));
        ASSERT_EQ(sh("rm -rf " + kPackage + " && mkdir -p " + kPackage + " && cp " + kResources + "/xray " +
                     kResources + "/xray.sig " + kPackage),
                  0);
    }
};

TEST_F(ToolCopyFromPackage, TheSignedToolIsCopiedIntoTheRootOnlyFolder) {
    std::string error;
    const std::string copy = tool_launch::verifiedCopy(kPackage, "xray", "xray", error);
    ASSERT_EQ(copy, std::string(darwin::kHelperPrivateFolder) + "/bin/xray") << error;
    EXPECT_EQ(fileBytes(copy), fileBytes(kPackage + "/xray"));
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Run by the tool account too: only root may write it.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(darwin::rootOnlyFolderChain(QString::fromStdString(tool_launch::copyFolder())));
    // Nothing but the copy: no signature, no half-made file.
    EXPECT_EQ(sh("test \"$(ls -A " + tool_launch::copyFolder() + ")\" = xray"), 0);
}

TEST_F(ToolCopyFromPackage, RefusedOriginalsLeaveNoCopy) {
    struct Case {
        const char* name;
        std::string prepare;
        const char* error;
    };
    const std::string p = kPackage;
    const Case cases[] = {
        {"altered after signing", "printf x >> " + p + "/xray", "SecStaticCodeCheckValidity"},
        {"unsigned", "rm " + p + "/xray.sig", "No such file"},
        {"link to the signed tool", "mv " + p + "/xray " + p + "/real && ln -s real " + p + "/xray", "symbolic link"},
        {"link to the signature", "mv " + p + "/xray.sig " + p + "/real.sig && ln -s real.sig " + p + "/xray.sig",
         "symbolic link"},
        {"a link above the tool", "mv " + p + " " + p + ".real && ln -s " + p + ".real " + p, "symbolic link"},
        {"signed for another tool",
         "cp " + kResources + "/tun2sock " + p + "/xray && cp " + kResources + "/tun2sock.sig " + p + "/xray.sig",
         "signed as \"tun2sock\", not as \"xray\""},
        {"signed without a name",
         "openssl cms -sign -binary -md sha256 -in " + p + "/xray -out " + p + "/xray.sig -outform DER -signer " +
             kSigning + "/signer.pem -inkey " + kSigning + "/signer.key",
         "names no program"},
        {"a folder", "rm " + p + "/xray && mkdir " + p + "/xray", "not a regular file"},
        {"a FIFO (nobody writes to it)", "rm " + p + "/xray && mkfifo " + p + "/xray", "not a regular file"},
        {"beyond the size bound", "truncate -s 257M " + p + "/xray", "not a regular file of at most"},
        {"a signature beyond its bound", "truncate -s 2M " + p + "/xray.sig", "not a regular file of at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(sh("rm -rf " + tool_launch::copyFolder() + " " + kPackage + ".real && " + c.prepare), 0);
        std::string error;
        auto copy = std::async(std::launch::async,
                               [&] { return tool_launch::verifiedCopy(kPackage, "xray", "xray", error); });
        ASSERT_EQ(copy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(copy.get(), "");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(sh("test -z \"$(ls -A " + tool_launch::copyFolder() + ")\""), 0);
    }
    ASSERT_EQ(sh("rm -rf " + kPackage + ".real"), 0);
}

// A device node is never opened: it is seen for what it is first.
TEST_F(ToolCopyFromPackage, ADeviceNodeIsNoTool) {
    std::string error;
    EXPECT_EQ(tool_launch::verifiedCopy("/dev", "null", "xray", error), "");
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// A tool run as the tool account: its own user, its configuration its own,
// and writes in its folder only (not in /etc, nor in /tmp, which everyone
// else may write to).
TEST_F(ToolCopyFromPackage, AConfinedToolWritesOnlyInItsFolder) {
    MacUtils::createZorvikVPNUserAndGroup();
    std::string error;
    ASSERT_TRUE(tool_folder::prepare("probe", "conf", "settings", error)) << error;
    const auto confinement = tool_folder::confinement("probe");
    ASSERT_TRUE(confinement);
    const std::string folder = confinement->writableFolder;
    ASSERT_EQ(sh("rm -f /etc/probe /tmp/probe /var/tmp/probe"), 0);
    ExecuteCmd runner;
    runner.execute(protocol::VpnProtocolType::XRay, "", "sh",
                   {"/bin/sh", "-c",
                    "id -u > uid; cat conf > seen; for f in /etc/probe /tmp/probe /var/tmp/probe; do "
                    "echo x > $f; done; mkdir /tmp/probe.d; ln -s /etc/passwd /tmp/probe.l; true"},
                   folder, confinement);
    runner.waitForReaders();
    EXPECT_EQ(fileBytes(folder + "/uid"), "1639\n");
    EXPECT_EQ(fileBytes(folder + "/seen"), "settings");
    EXPECT_EQ(sh("test ! -e /etc/probe && test ! -e /tmp/probe && test ! -e /var/tmp/probe && test ! -e /tmp/probe.d "
                 "&& test ! -L /tmp/probe.l"),
              0);
    EXPECT_EQ(sh("test \"$(stat -c '%u %a' " + folder + "/conf)\" = '1639 600'"), 0);
    // The next start finds the folder made afresh, root's while it is filled.
    ASSERT_TRUE(tool_folder::prepare("probe", "conf", "again", error)) << error;
    EXPECT_EQ(sh("test \"$(ls -A " + folder + ")\" = conf"), 0);
}

// Two starts run as the one tool account: each is confined apart, so one
// start's tool reaches nothing of another's, neither its files nor its
// process, and none of them, root's included, gets the daemon's environment.
TEST_F(ToolCopyFromPackage, OneStartsToolReachesNothingOfAnothers) {
    if (!darwin::kernelScopesStarts()) GTEST_SKIP() << "this kernel does not scope signals and sockets to a start";
    MacUtils::createZorvikVPNUserAndGroup();
    std::string error;
    const std::string probe = tool_launch::verifiedCopy(KESTRAVA_TOOL_PROBE_DIR, "tool-probe", "tool-probe", error);
    ASSERT_FALSE(probe.empty()) << error;
    ASSERT_TRUE(tool_folder::prepare("start-a", "conf", "secret of a", error)) << error;
    ASSERT_TRUE(tool_folder::prepare("start-b", "conf", "secret of b", error)) << error;
    const auto a = tool_folder::confinement("start-a");
    const auto b = tool_folder::confinement("start-b");
    ASSERT_TRUE(a && b);

    using protocol::VpnProtocolType;
    ExecuteCmd holders;
    const uint32_t heldId = holders.execute(VpnProtocolType::XRay, "", "tool-probe", {probe, "hold", "start-a"},
                                            a->writableFolder, a);
    const uint32_t rootId = holders.execute(VpnProtocolType::OpenVpnUdp, "", "tool-probe", {probe, "hold", "root"}, "",
                                            std::nullopt);
    const pid_t held = heldPid(holders, heldId, VpnProtocolType::XRay);
    const pid_t root = heldPid(holders, rootId, VpnProtocolType::OpenVpnUdp);
    ASSERT_GT(held, 0);
    ASSERT_GT(root, 0);
    const std::string clean = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    EXPECT_EQ(streamBytes("/proc/" + std::to_string(held) + "/environ"), clean + '\0');
    EXPECT_EQ(streamBytes("/proc/" + std::to_string(root) + "/environ"), clean + '\0');

    ExecuteCmd reacher;
    reacher.execute(VpnProtocolType::Shadowsocks, "", "tool-probe",
                    {probe, "reach", std::to_string(held), a->writableFolder, "start-a"}, b->writableFolder, b);
    reacher.waitForReaders();
    const std::string denied = std::strerror(EACCES);
    const std::string refused = std::strerror(EPERM);
    const std::pair<const char*, std::string> expected[] = {
        {"own configuration", "ok"},
        {"system file", "ok"},
        {"configuration", denied},
        {"folder listing", denied},
        {"file in its folder", denied},
        {"configuration cut", denied},
        {"environ", denied},
        {"memory", denied},
        {"memory read", refused},
        {"trace", refused},
        {"signal", refused},
        {"socket", refused},
        {"environment", clean},
    };
    std::istringstream report(fileBytes(b->writableFolder + "/report"));
    for (const auto& [what, outcome] : expected) {
        std::string line;
        std::getline(report, line);
        EXPECT_EQ(line, std::string(what) + ": " + outcome);
    }
    EXPECT_EQ(fileBytes(a->writableFolder + "/conf"), "secret of a");
    EXPECT_EQ(::kill(held, 0), 0) << "the held tool ended";
    holders.clearAllCmds();
    holders.waitForReaders();
}

}  // namespace

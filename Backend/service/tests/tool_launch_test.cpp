// What the daemon takes from a package's folder before it runs a tool: only
// a regular file and its signature, read once, checked as the copy that runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include <cstdlib>
#include <future>
#include <string>

#include "common/platform/darwin/private_temp.h"
#include "protocols/tool_launch.h"

namespace {

const std::string kResources = std::string(KESTRAVA_BUNDLE_DIR) + "/Contents/Resources";
const std::string kPackage = "/tmp/package";

int sh(const std::string& script) {
    return std::system(("set -e\n" + script).c_str());
}

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class ToolCopyFromPackage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(darwin::claimPrivateFolder(darwin::kHelperPrivateFolder));
        ASSERT_EQ(sh("rm -rf " + kPackage + " && mkdir -p " + kPackage + " && cp " + kResources + "/xray " + kResources +
                     "/xray.sig " + kPackage),
                  0);
    }
};

TEST_F(ToolCopyFromPackage, TheSignedToolIsCopiedIntoTheRootOnlyFolder) {
    std::string error;
    const std::string copy = tool_launch::verifiedCopy(kPackage, "xray", error);
    ASSERT_EQ(copy, std::string(darwin::kHelperPrivateFolder) + "/bin/xray") << error;
    EXPECT_EQ(fileBytes(copy), fileBytes(kPackage + "/xray"));
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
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
        {"link to the signed tool", "mv " + p + "/xray " + p + "/real && ln -s real " + p + "/xray", "Cannot open"},
        {"link to the signature", "mv " + p + "/xray.sig " + p + "/real.sig && ln -s real.sig " + p + "/xray.sig",
         "Cannot open"},
        {"a folder", "rm " + p + "/xray && mkdir " + p + "/xray", "not a regular file"},
        {"a FIFO (nobody writes to it)", "rm " + p + "/xray && mkfifo " + p + "/xray", "not a regular file"},
        {"beyond the size bound", "truncate -s 257M " + p + "/xray", "not a regular file of at most"},
        {"a signature beyond its bound", "truncate -s 2M " + p + "/xray.sig", "not a regular file of at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(sh("rm -rf " + tool_launch::copyFolder() + " && " + c.prepare), 0);
        std::string error;
        auto copy = std::async(std::launch::async, [&] { return tool_launch::verifiedCopy(kPackage, "xray", error); });
        ASSERT_EQ(copy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(copy.get(), "");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(sh("test -z \"$(ls -A " + tool_launch::copyFolder() + ")\""), 0);
    }
}

}  // namespace

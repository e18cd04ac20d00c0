// A sealed package goes through a disk image as an update would: packed,
// attached by an ordinary user, copied out with rsync; the seal holds at
// every step.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/platform/darwin/code_signing.h"
#include "state/table.h"

namespace {

int run(const std::string& line, std::string* out = nullptr) {
    FILE* pipe = popen(line.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    std::string text;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
    if (out) *out = text;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BundleImage, TheSealHoldsOnTheVolumeAndAfterTheCopy) {
    ASSERT_TRUE(fakemac::insideSandbox());
    ASSERT_EQ(run("id kvuser >/dev/null 2>&1 || useradd -M kvuser"), 0);
    ASSERT_EQ(run("set -e; rm -rf /tmp/image /tmp/stage; mkdir -p /tmp/image /tmp/stage;"
                  " cp -a '" KESTRAVA_TEST_BUNDLE_DIR "' /tmp/image/;"
                  " mksquashfs /tmp/image /tmp/Kestrava.dmg -quiet -no-progress -noappend -noI -noD -noF >/dev/null;"
                  " chmod 644 /tmp/Kestrava.dmg; chown kvuser /tmp/stage"),
              0);
    const darwin::CodeRequirement build = darwin::buildRequirement();
    ASSERT_TRUE(darwin::checkBundleSignature("/tmp/image/Kestrava.app", build).ok());

    std::string attached;
    ASSERT_EQ(run("runuser -u kvuser -- /usr/bin/hdiutil attach -nobrowse /tmp/Kestrava.dmg", &attached), 0);
    const std::string last = attached.substr(attached.rfind('\n', attached.size() - 2) + 1);
    const std::string volume = last.substr(last.find('\t', last.find('\t') + 1) + 1, std::string::npos);
    ASSERT_EQ(volume, "/Volumes/Kestrava\n");
    darwin::CodeCheck check = darwin::checkBundleSignature("/Volumes/Kestrava/Kestrava.app", build);
    EXPECT_TRUE(check.ok()) << check.status << " " << check.detail;

    ASSERT_EQ(run("runuser -u kvuser -- /usr/bin/rsync -a -- /Volumes/Kestrava/Kestrava.app /tmp/stage/"), 0);
    check = darwin::checkBundleSignature("/tmp/stage/Kestrava.app", build);
    EXPECT_TRUE(check.ok()) << check.status << " " << check.detail;
    EXPECT_EQ(run("runuser -u kvuser -- /usr/bin/hdiutil detach -force -quiet /Volumes/Kestrava"), 0);
    EXPECT_NE(run("test -e /Volumes/Kestrava"), 0);
}

}  // namespace

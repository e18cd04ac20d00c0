// The fake hdiutil: squashfs images attached under /Volumes for an ordinary
// user, refused images leaving nothing, detach, and the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "state/journal.h"
#include "state/table.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int code;
    std::string out;
};

Outcome run(const std::string& line) {
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// As the client runs it: an ordinary user.
Outcome asUser(const std::string& line) {
    return run("runuser -u kvuser -- " + line);
}

// What /Volumes holds, hidden entries included.
std::vector<std::string> volumes() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/Volumes")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Hdiutil : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fakemac::insideSandbox());
        ASSERT_EQ(run("id kvuser >/dev/null 2>&1 || useradd -M kvuser").code, 0);
        fakemac::clearJournal();
        // A sealed-looking application: a program, a resource and a link.
        ASSERT_EQ(run("set -e; rm -rf /tmp/src; mkdir -p /tmp/src/Kestrava.app/Contents/MacOS"
                      " /tmp/src/Kestrava.app/Contents/Resources;"
                      " printf 'prog' > /tmp/src/Kestrava.app/Contents/MacOS/Kestrava;"
                      " chmod 755 /tmp/src/Kestrava.app/Contents/MacOS/Kestrava;"
                      " printf 'res' > /tmp/src/Kestrava.app/Contents/Resources/data;"
                      " ln -s Resources/data /tmp/src/Kestrava.app/Contents/current")
                      .code,
                  0);
    }

    // Packs a fresh copy of /tmp/src, changed by shell steps (the
    // application's folder is $A), as /tmp/NAME, readable by anyone.
    static std::string image(const std::string& name, const std::string& steps = "true",
                             const std::string& options = "") {
        const std::string path = "/tmp/" + name;
        const std::string copy = "/tmp/copy-" + name;
        EXPECT_EQ(run("set -e; rm -rf '" + copy + "'; cp -a /tmp/src '" + copy + "'; A='" + copy + "/Kestrava.app'; " +
                      steps + "; rm -f '" + path + "'; mksquashfs '" + copy + "' '" + path +
                      "' -quiet -noappend -no-progress " + options + " >/dev/null; chmod 644 '" + path + "'")
                      .code,
                  0);
        return path;
    }
};

TEST_F(Hdiutil, AttachesReadOnlyForTheUserAndDetaches) {
    struct stat volumesDir {};
    ASSERT_EQ(stat("/Volumes", &volumesDir), 0);
    EXPECT_EQ(volumesDir.st_mode & 07777, 01777u);

    const std::string img = image("Kestrava.dmg");
    const Outcome first = asUser("hdiutil attach -nobrowse " + img);
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(first.out,
              "/dev/disk4          \tGUID_partition_scheme          \t\n"
              "/dev/disk4s1        \tApple_HFS                      \t/Volumes/Kestrava\n");
    // The second attach of the same name gets " 1"; the mount point is
    // everything from the third field on.
    const Outcome second = asUser("hdiutil attach -nobrowse " + img);
    ASSERT_EQ(second.code, 0) << second.out;
    const std::string last = second.out.substr(second.out.rfind('\n', second.out.size() - 2) + 1);
    EXPECT_EQ(last, "/dev/disk5s1        \tApple_HFS                      \t/Volumes/Kestrava 1\n");
    EXPECT_EQ(volumes(), (std::vector<std::string>{"Kestrava", "Kestrava 1"}));

    const std::string app = "/Volumes/Kestrava/Kestrava.app";
    EXPECT_EQ(run("cat " + app + "/Contents/current").out, "res");
    EXPECT_EQ(fs::read_symlink(app + "/Contents/current"), "Resources/data");
    struct stat program {};
    ASSERT_EQ(stat((app + "/Contents/MacOS/Kestrava").c_str(), &program), 0);
    EXPECT_EQ(program.st_mode & 07777, 0555u);
    EXPECT_EQ(run("id -u kvuser").out, std::to_string(program.st_uid) + "\n");
    // Read-only for its owner too.
    EXPECT_NE(asUser("touch /Volumes/Kestrava/new 2>/dev/null").code, 0);
    EXPECT_NE(asUser("sh -c 'echo x > " + app + "/Contents/Resources/data' 2>/dev/null").code, 0);

    const Outcome detach = asUser("hdiutil detach -force -quiet '/Volumes/Kestrava 1'");
    EXPECT_EQ(detach.code, 0);
    EXPECT_EQ(detach.out, "");
    EXPECT_EQ(asUser("hdiutil detach /Volumes/Kestrava").out, "\"disk4\" ejected.\n");
    EXPECT_TRUE(volumes().empty());
    const Outcome again = asUser("hdiutil detach -force -quiet /Volumes/Kestrava 2>&1");
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "hdiutil: detach failed - No such file or directory\n");

    std::vector<std::vector<std::string>> calls;
    for (const fakemac::Call& call : fakemac::journal())
        if (call.tool == "hdiutil") calls.push_back(call.args);
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"attach", "-nobrowse", img},
                         {"attach", "-nobrowse", img},
                         {"detach", "-force", "-quiet", "/Volumes/Kestrava 1"},
                         {"detach", "/Volumes/Kestrava"},
                         {"detach", "-force", "-quiet", "/Volumes/Kestrava"},
                     }));
    EXPECT_TRUE(fakemac::readTable("volumes").empty());
}

TEST_F(Hdiutil, RefusedImagesLeaveNothing) {
    const std::string good = image("good.dmg");
    const struct {
        const char* name;
        std::string path;
        const char* error;
    } cases[] = {
        {"an HTML page", (run("printf '<html>Not Found</html>' > /tmp/page.dmg"), "/tmp/page.dmg"),
         "image not recognized"},
        {"a truncated image", (run("head -c 200 " + good + " > /tmp/cut.dmg; chmod 644 /tmp/cut.dmg"), "/tmp/cut.dmg"),
         "image not recognized"},
        {"a folder", "/tmp/src", "image not recognized"},
        {"no file", "/tmp/missing.dmg", "No such file or directory"},
        {"a device node", image("dev.dmg", "true", "-p 'Kestrava.app/Contents/null c 666 root root 1 3'"),
         "Operation not permitted"},
        {"a set-uid program", image("suid.dmg", "chmod 4755 $A/Contents/MacOS/Kestrava"), "Operation not permitted"},
        {"a set-gid folder", image("sgid.dmg", "chmod 2755 $A/Contents/Resources"), "Operation not permitted"},
        {"an absolute link", image("abs.dmg", "ln -s /etc/shadow $A/shadow"), "Operation not permitted"},
        {"a link above the volume", image("up.dmg", "ln -s ../../.. $A/up"), "Operation not permitted"},
        // "top" is the volume itself: its ".." is /Volumes.
        {"a link out through another link", image("via.dmg", "ln -s .. $A/top; ln -s top/../x $A/sneak"),
         "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* user : {"", "runuser -u kvuser -- "}) {
            const Outcome r = run(std::string(user) + "hdiutil attach -nobrowse " + c.path + " 2>&1");
            EXPECT_EQ(r.code, 1) << user;
            EXPECT_EQ(r.out, std::string("hdiutil: attach failed - ") + c.error + "\n") << user;
            EXPECT_TRUE(volumes().empty()) << user << " " << (volumes().empty() ? "" : volumes()[0]);
        }
    }
    EXPECT_TRUE(fakemac::readTable("volumes").empty());
    // The good image still attaches, as root too.
    const Outcome ok = run("hdiutil attach -nobrowse " + good);
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_EQ(volumes(), std::vector<std::string>{"good"});
}

}  // namespace

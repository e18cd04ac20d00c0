#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/utils/utils.h"
#include "qt_printers.h"

TEST(Utils, RandomStrings) {
    EXPECT_EQ(Utils::getRandomString(0), "");
    EXPECT_EQ(Utils::getRandomString(-3), "");
    const QString text = Utils::getRandomString(16);
    ASSERT_EQ(text.size(), 16);
    for (const QChar c : text) EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128) << c.unicode();
}

TEST(Utils, RandomIntegersStayInRange) {
    EXPECT_EQ(Utils::generateIntegerRandom(5, 5), 5);
    for (int i = 0; i < 1000; ++i) {
        const int v = Utils::generateIntegerRandom(-2, 3);
        EXPECT_GE(v, -2);
        EXPECT_LE(v, 3);
    }
}

TEST(Utils, Base64RoundTrip) {
    const QString cases[] = {"", "a", "Kestrava VPN", QString::fromUtf8("Привет, 世界 🚀")};
    for (const QString& text : cases) EXPECT_EQ(Utils::fromBase64(Utils::toBase64(text)), text);
    EXPECT_EQ(Utils::toBase64("hello"), "aGVsbG8=");
    // Decoded bytes are read up to the first zero byte.
    EXPECT_EQ(Utils::fromBase64("YQBi"), "a");
}

TEST(Utils, UrlCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.example.com/v1/status", true},
        {"api.example.com", true},
        {"https://user:pw@example.org:8443/path?q=1#f", true},
        {"https://8.8.8.8/x", true},
        {"http://api.example.com/v1/status", false},
        {"ftp://example.com", false},
        {"https://192.168.1.10/", false},
        {"https://10.0.0.1", false},
        {"https://127.0.0.1", false},
        {"https://172.16.5.4", false},
        {"https://169.254.1.1", false},
        {"https://1.2.3.255", false},
        {"https://localhost", false},
        {"", false},
    };
    for (const auto& [url, valid] : cases) EXPECT_EQ(Utils::isUrlValid(url), valid) << url;
}

TEST(Utils, Executables) {
    EXPECT_EQ(Utils::executable("openvpn", false), "openvpn");
    EXPECT_TRUE(Utils::executable("openvpn", true).endsWith("openvpn"));
    // ip lives in /usr/sbin on Debian, env in /usr/bin.
    EXPECT_EQ(Utils::usrExecutable("ip"), QFile::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/usr/bin/ip");
    EXPECT_EQ(Utils::usrExecutable("env"), "/usr/bin/env");
}

TEST(Utils, ProcessCheckForAbsentProgram) {
    EXPECT_FALSE(Utils::processIsRunning("no-such-process-kestrava"));
}

TEST(Utils, SystemLogPath) {
    EXPECT_EQ(Utils::systemLogPath(), "/var/log/Kestrava");
}

TEST(Utils, FilesAndFolders) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString deep = tmp.path() + "/a/b/c";
    EXPECT_TRUE(Utils::initializePath(deep));
    EXPECT_TRUE(Utils::initializePath(deep));

    const QString file = deep + "/empty";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    EXPECT_TRUE(Utils::createEmptyFile(file));
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_FALSE(Utils::createEmptyFile(tmp.path() + "/missing/x"));
}

TEST(Utils, CopyDirectoryReplacesExistingFiles) {
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src", dst = tmp.path() + "/dst";
    QDir().mkpath(src + "/sub");
    QDir().mkpath(dst);
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(src + "/a.txt", "new");
    write(src + "/sub/b.txt", "deep");
    write(dst + "/a.txt", "old");

    EXPECT_TRUE(Utils::copyDirectoryRecursive(src, dst));
    QFile a(dst + "/a.txt"), b(dst + "/sub/b.txt");
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "new");
    EXPECT_EQ(b.readAll(), "deep");

    EXPECT_FALSE(Utils::copyDirectoryRecursive(tmp.path() + "/nothing", dst));
}

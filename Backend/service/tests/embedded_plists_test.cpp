#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "test_limits.h"

// The launchd job and bundle information can be read back from the daemon's file.
namespace {
QString section(const QString& name) {
    QTemporaryDir dir;
    const QString out = dir.path() + "/section";
    QProcess objcopy;
    objcopy.start("objcopy", {"-O", "binary", "--only-section=" + name, KESTRAVA_DAEMON, out});
    if (!objcopy.waitForFinished(test_limits::scaled(30000)) || objcopy.exitCode() != 0) return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
}  // namespace

TEST(EmbeddedPlists, LaunchdJobAndBundleInformation) {
    const QString launchd = section("__launchd_plist");
    EXPECT_TRUE(launchd.contains("<key>Label</key>\n\t<string>K7ZQ2WXB5D.Kestrava.helper</string>"))
        << launchd.toStdString();
    EXPECT_TRUE(launchd.contains("<key>KeepAlive</key>\n\t<true/>"));

    const QString info = section("__info_plist");
    EXPECT_TRUE(info.contains("<key>CFBundleShortVersionString</key>\n\t<string>0.8.30</string>"))
        << info.toStdString();
    EXPECT_TRUE(info.contains("<key>CFBundleVersion</key>\n\t<string>30</string>"));
    EXPECT_TRUE(info.contains("<key>CFBundleIdentifier</key>\n\t<string>K7ZQ2WXB5D.Kestrava.helper</string>"));
    EXPECT_TRUE(info.contains("identifier \"K7ZQ2WXB5D.Kestrava\""));
    EXPECT_TRUE(info.contains("certificate leaf[subject.OU] = K7ZQ2WXB5D"));
}

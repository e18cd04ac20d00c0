// The real client program as an ordinary user in the sandbox, under a
// virtual X display: the service offers 1.0.33.0 at start-up, a person clicks
// Install (xdotool, through X), and the program puts the new bundle in place
// and ends with 0.
#include <gtest/gtest.h>

#include <pwd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <cstdlib>
#include <memory>

#include "api_test_support.h"
#include "app_build_settings.h"
#include "https_peer.h"
#include "update_fixtures.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using updatefx::sh;
using updatefx::snapshot;

const char kUser[] = "kvclick";
const QString kInstalled = QStringLiteral("/Applications/Kestrava.app");
const QString kFixtures = QStringLiteral("/tmp/click-fx");
const QString kIdentity = QStringLiteral(KESTRAVA_SIGNING_DIR);
const QString kImagePath = QStringLiteral("/Kestrava.dmg");

// Runs a tool of the test's on the display; its output in out.
bool tool(const QString& program, const QStringList& args, const QString& display, QByteArray* out = nullptr) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

// An X window dump (xwd, 32 bits a pixel as Xvfb's 24-bit screen has) as an
// image; null for any other form.
QImage fromXwd(const QByteArray& dump) {
    const auto field = [&](int i) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(dump.constData()) + 4 * i);
    };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                  blueMask = field(16), colours = field(19);
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if (bitsPerPixel != 32 || width == 0 || height == 0 || bytesPerLine < width * 4 ||
        start + qint64(bytesPerLine) * height > dump.size())
        return {};
    const auto shiftOf = [](quint32 mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++s;
        return s;
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(dump.constData() + start + qint64(y) * bytesPerLine);
        for (quint32 x = 0; x < width; ++x) {
            const quint32 v = byteOrder == 0 ? qFromLittleEndian<quint32>(row + 4 * x)
                                             : qFromBigEndian<quint32>(row + 4 * x);
            image.setPixel(int(x), int(y),
                           qRgb(int((v & redMask) >> shiftOf(redMask)), int((v & greenMask) >> shiftOf(greenMask)),
                                int((v & blueMask) >> shiftOf(blueMask))));
        }
    }
    return image;
}

class UpdateClick : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs the client program: only in the sandbox";
        apitest::app();
        ASSERT_TRUE(sh(QStringLiteral("id %1 >/dev/null 2>&1 || useradd -m -G admin %1").arg(kUser)));
        const passwd* pw = ::getpwnam(kUser);
        ASSERT_NE(pw, nullptr);
        home_ = QString::fromLocal8Bit(pw->pw_dir);

        // The package as installed, the user's to replace.
        ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' /Applications/Kestrava.app && mkdir -p -m 755 '%1' /Applications && "
                                      "cp -a '%2' /Applications/ && chown -R %3: /Applications")
                           .arg(kFixtures, QStringLiteral(KESTRAVA_BUNDLE_DIR), kUser)));

        // The service's content host is the tests' peer, trusted through the
        // client's extra CA setting.
        const QString cdn = QString::fromLatin1(vpn::build::kCdnHost);
        const QString certs = apitest::dir(QStringLiteral("certs-update-click"));
        ASSERT_TRUE(testpeer::ensureCerts(certs, {cdn}));
        ASSERT_TRUE(QFile::copy(certs + "/ca.pem", kFixtures + "/ca.pem"));
        ASSERT_TRUE(testpeer::pointHostsAt({cdn}, "127.0.0.1"));
        peer_ = std::make_unique<testpeer::HttpsPeer>(apitest::dir(QStringLiteral("update-click")), certs);
        testpeer::PeerOptions options;
        options.httpsPort = 443;
        ASSERT_TRUE(peer_->start(options));

        // A sealed 1.0.33.0 with a file of its own, as a disk image.
        const QString top = kFixtures + "/image";
        newApp_ = updatefx::makeApp(top, "1.0.33.0", kIdentity, {{"Contents/Resources/new-only.txt", "new\n"}});
        ASSERT_FALSE(newApp_.isEmpty());
        ASSERT_TRUE(updatefx::seal(newApp_, kIdentity));
        ASSERT_TRUE(updatefx::makeImage(top, kFixtures + "/Kestrava.dmg"));
        QFile image(kFixtures + "/Kestrava.dmg");
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        peer_->route(kImagePath, QJsonObject{{"body_b64", QString::fromLatin1(image.readAll().toBase64())}});

        const QByteArray plain = QStringLiteral(R"({"data":{"macos":{"cdn":{"version":"1.0.33.0","version_int":1,)"
                                                R"("url":"https://%1%2"}}}})")
                                     .arg(cdn, kImagePath)
                                     .toUtf8();
        peer_->route(QStringLiteral("/update/kestrava/v1/versions.json"),
                     QJsonObject{{"body", QString::fromLatin1(apitest::manifest(plain, apitest::buildKey("manifest_key")))}});
    }

    void TearDown() override {
        if (client_ && client_->state() != QProcess::NotRunning) {
            client_->kill();
            client_->waitForFinished();
        }
        peer_.reset();
    }

    // The installed program as the user, under a virtual X display that lets
    // any local client in (the user and the test's xdotool). Its display
    // name is written to a file first.
    void startClient() {
        QStringList env = {"PATH=/usr/bin:/bin", "HOME=" + home_, "USER=" + QString(kUser), "DISPLAY=$DISPLAY",
                           "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software",
                           "KESTRAVA_EXTRA_CA=" + kFixtures + "/ca.pem", "KESTRAVA_TEST_BOX_ANSWERS=",
                           "KESTRAVA_TEST_ITEM_POSITIONS=update_install_button"};
        for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(keep);
            if (!value) continue;
            // The X keyboard library hands strndup an unterminated name, which
            // strict string checks report (see tests/rig/xvfb-test).
            QString text = QString::fromLocal8Bit(value);
            if (QLatin1String(keep) == QLatin1String("ASAN_OPTIONS"))
                text.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
            env << QString("%1=%2").arg(keep, text);
        }
        QString line = QStringLiteral("echo \"$DISPLAY\" > '%1/display' && exec runuser -u %2 -- env -i").arg(kFixtures, kUser);
        for (const QString& e : env) line += QStringLiteral(" \"%1\"").arg(e);
        line += " " + kInstalled + "/Contents/MacOS/Kestrava";
        client_ = std::make_unique<QProcess>();
        client_->setProcessChannelMode(QProcess::MergedChannels);
        client_->start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -ac", "/bin/bash", "-c", line});
        ASSERT_TRUE(client_->waitForStarted());
    }

    // Waits for the line "item NAME X Y W H" of the program's output; the
    // latest place it reported.
    QRect itemOnScreen(const QString& name) {
        const QRegularExpression re(QStringLiteral("^item %1 (\\d+) (\\d+) (\\d+) (\\d+)$").arg(name),
                                    QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120000 && client_->state() != QProcess::NotRunning) {
            client_->waitForReadyRead(500);
            output_ += client_->readAll();
            QRect latest;
            for (auto it = re.globalMatch(QString::fromUtf8(output_)); it.hasNext();) {
                const auto m = it.next();
                latest = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
            }
            if (latest.isValid()) return latest;
        }
        return {};
    }

    // What the peer was asked, for failures.
    QString requested() const {
        QString out;
        for (const auto& r : peer_->requests()) out += QStringLiteral("\nrequested %1 %2").arg(r.method, r.target);
        QByteArray logs;
        sh(QStringLiteral("find '%1' -name '*.log' -exec tail -n 60 {} +").arg(home_), &logs);
        return out + '\n' + QString::fromUtf8(logs);
    }

    QString display() const {
        QFile f(kFixtures + "/display");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

    QString home_;
    QString newApp_;
    QByteArray output_;
    std::unique_ptr<testpeer::HttpsPeer> peer_;
    std::unique_ptr<QProcess> client_;
};

TEST_F(UpdateClick, InstallClickedInTheWindowAtStartUpInstallsTheNewBundle) {
    const QByteArray expected = snapshot(newApp_);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_NO_FATAL_FAILURE(startClient());

    // The update window shows at start-up with its Install button.
    const QRect install = itemOnScreen(QStringLiteral("update_install_button"));
    ASSERT_TRUE(install.isValid()) << output_.toStdString() << requested().toStdString();
    const QString x11 = display();
    ASSERT_FALSE(x11.isEmpty());
    for (const auto& r : peer_->requests()) EXPECT_NE(r.path, kImagePath) << "downloaded before the click";

    // The pointer over the button, as a person's; it follows while the window
    // settles, until the place it is over is the latest one reported. The
    // window under it is the update window, pictured as shown.
    QRect over = install;
    for (QRect seen; seen != over;) {
        seen = over;
        const QPoint centre = over.center();
        ASSERT_TRUE(tool("xdotool", {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}, x11));
        over = itemOnScreen(QStringLiteral("update_install_button"));
        ASSERT_TRUE(over.isValid());
    }
    QByteArray location;
    ASSERT_TRUE(tool("xdotool", {"getmouselocation", "--shell"}, x11, &location));
    const auto window = QRegularExpression(QStringLiteral("^WINDOW=(\\d+)$"), QRegularExpression::MultilineOption)
                            .match(QString::fromUtf8(location));
    ASSERT_TRUE(window.hasMatch()) << location.toStdString();
    const QString dump = kFixtures + "/window.xwd";
    ASSERT_TRUE(tool("xwd", {"-silent", "-id", window.captured(1), "-out", dump}, x11));
    QFile xwd(dump);
    ASSERT_TRUE(xwd.open(QIODevice::ReadOnly));
    const QImage shot = fromXwd(xwd.readAll());
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), install.width());
    QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-click-eng.png")));

    ASSERT_TRUE(tool("xdotool", {"click", "1"}, x11));

    // The download, the installation and the quit.
    ASSERT_TRUE(client_->waitForFinished(240000)) << "the program did not end after Install";
    output_ += client_->readAll();
    EXPECT_EQ(client_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client_->exitCode(), 0) << output_.toStdString();
    int fetched = 0;
    for (const auto& r : peer_->requests()) fetched += r.path == kImagePath ? 1 : 0;
    EXPECT_EQ(fetched, 1);

    EXPECT_EQ(snapshot(kInstalled), expected);
    EXPECT_EQ(QDir(QStringLiteral("/Volumes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(QDir(QStringLiteral("/Applications"))
                  .entryList({QStringLiteral(".Kestrava.update-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

}  // namespace

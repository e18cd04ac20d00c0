// The real client program as an ordinary user in the sandbox, under a
// virtual X display: the service offers 1.0.33.0 at start-up, a person clicks
// Install (xdotool, through X), and the program puts the new bundle in place
// and ends with 0.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "api_test_support.h"
#include "app_build_settings.h"
#include "display_test_support.h"
#include "test_limits.h"
#include "https_peer.h"
#include "update_fixtures.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using displaytest::runOnDisplay;
using updatefx::sh;
using updatefx::snapshot;

const char kUser[] = "kvclick";
const QString kInstalled = QStringLiteral("/Applications/Kestrava.app");
const QString kFixtures = QStringLiteral("/tmp/click-fx");
const QString kIdentity = QStringLiteral(KESTRAVA_SIGNING_DIR);
const QString kImagePath = QStringLiteral("/Kestrava.dmg");
const QString kManifestPath = QStringLiteral("/update/kestrava/v1/versions.json");
// An image served at about 160 kB/s takes minutes.
constexpr int kSlowImageBytes = 32 << 20;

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
        // A folder per test: tests of this file may run at once.
        const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        peer_ = std::make_unique<testpeer::HttpsPeer>(apitest::dir(QStringLiteral("update-click-") + test), certs);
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
        peer_->route(kManifestPath,
                     QJsonObject{
                         {"body", QString::fromLatin1(apitest::manifest(plain, apitest::buildKey("manifest_key")))}});
    }

    void TearDown() override {
        stopClient();
        peer_.reset();
    }

    // The program, its display and all they started: one process group.
    void stopClient() {
        if (!client_ || client_->state() == QProcess::NotRunning) return;
        ::kill(-static_cast<pid_t>(client_->processId()), SIGKILL);
        client_->waitForFinished();
    }

    // The installed program as the user, under a virtual X display that lets
    // any local client in (the user and the test's xdotool). Its display
    // name is written to a file first. With composited, a compositing manager
    // (xcompmgr, as a desktop runs one) draws the display's windows.
    void startClient(const QStringList& more = {"KESTRAVA_TEST_ITEM_POSITIONS=update_install_button"},
                     bool composited = false) {
        QStringList env = {"PATH=/usr/bin:/bin",
                           "HOME=" + home_,
                           "USER=" + QString(kUser),
                           "DISPLAY=$DISPLAY",
                           "QT_QPA_PLATFORM=xcb",
                           "QT_QUICK_BACKEND=software",
                           "KESTRAVA_EXTRA_CA=" + kFixtures + "/ca.pem",
                           "KESTRAVA_TEST_BOX_ANSWERS="};
        env += more;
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
        QString line = QStringLiteral("echo \"$DISPLAY\" > '%1/display' && %2 exec runuser -u %3 -- env -i")
                           .arg(kFixtures, composited ? QStringLiteral("{ xcompmgr & } &&") : QString(), kUser);
        for (const QString& e : env) line += QStringLiteral(" \"%1\"").arg(e);
        line += " " + kInstalled + "/Contents/MacOS/Kestrava";
        client_ = std::make_unique<QProcess>();
        client_->setProcessChannelMode(QProcess::MergedChannels);
        client_->start("setsid",
                       {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -ac", "/bin/bash", "-c", line});
        ASSERT_TRUE(client_->waitForStarted());
    }

    // Waits for the line "item NAME X Y W H" of the program's output; the
    // latest place it reported.
    QRect itemOnScreen(const QString& name) {
        const QRegularExpression re(QStringLiteral("^item %1 (\\d+) (\\d+) (\\d+) (\\d+)$").arg(name),
                                    QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < test_limits::scaled(120000) && client_->state() != QProcess::NotRunning) {
            client_->waitForReadyRead(500);
            output_ += client_->readAll();
            QRect latest;
            for (auto it = re.globalMatch(QString::fromUtf8(output_)); it.hasNext();) {
                const auto m = it.next();
                latest = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                               m.captured(4).toInt());
            }
            if (latest.isValid()) return latest;
        }
        return {};
    }

    // Waits for a line of the program's output that begins past `from` (a
    // size of output_ taken before); its match, or none once the wait ends.
    QRegularExpressionMatch lineAfter(int from, const QString& pattern, int ms = 60000) {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        for (;;) {
            output_ += client_->readAll();
            const QRegularExpressionMatch m = re.match(QString::fromUtf8(output_.mid(from)));
            if (m.hasMatch() || t.elapsed() > test_limits::scaled(ms) || client_->state() == QProcess::NotRunning)
                return m;
            client_->waitForReadyRead(200);
        }
    }

    // Waits for condition while the program runs, within a scaled minute.
    bool waitUntil(const std::function<bool()>& condition) {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > test_limits::scaled(60000) || client_->state() != QProcess::Running) return false;
            client_->waitForReadyRead(100);
            output_ += client_->readAll();
        }
        return true;
    }

    // The information boxes the program asked for so far ("box 0 TITLE: TEXT").
    int boxesAsked() {
        output_ += client_->readAll();
        return QString::fromUtf8(output_).count(
            QRegularExpression(QStringLiteral("^box 0 "), QRegularExpression::MultilineOption));
    }

    int manifestRequests() const {
        int n = 0;
        for (const auto& r : peer_->requests()) n += r.path == kManifestPath ? 1 : 0;
        return n;
    }

    // What the peer was asked, for failures.
    QString requested() const {
        QString out;
        for (const auto& r : peer_->requests()) out += QStringLiteral("\nrequested %1 %2").arg(r.method, r.target);
        QByteArray logs;
        sh(QStringLiteral("find '%1' -name '*.log' -exec tail -n 60 {} +").arg(home_), &logs);
        return out + '\n' + QString::fromUtf8(logs);
    }

    // Update images anywhere in the user's reach.
    QByteArray imagesLeft() const {
        QByteArray found;
        sh(QStringLiteral("find /tmp /var /private '%1' -path '*/zorvikupdate/*' 2>/dev/null; true").arg(home_),
           &found);
        return found;
    }

    QString display() const {
        QFile f(kFixtures + "/display");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

    // Moves the pointer over an item, as a person's, following it while the
    // window settles until the place it is over is the latest one reported;
    // the X window under it.
    QString pointAt(const QString& name, const QString& x11) {
        QRect over = itemOnScreen(name);
        EXPECT_TRUE(over.isValid()) << output_.toStdString() << requested().toStdString();
        for (QRect seen; over.isValid() && seen != over;) {
            seen = over;
            const QPoint centre = over.center();
            EXPECT_TRUE(runOnDisplay("xdotool",
                                     {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())},
                                     x11));
            over = itemOnScreen(name);
        }
        QByteArray location;
        EXPECT_TRUE(runOnDisplay("xdotool", {"getmouselocation", "--shell"}, x11, &location));
        const auto window = QRegularExpression(QStringLiteral("^WINDOW=(\\d+)$"), QRegularExpression::MultilineOption)
                                .match(QString::fromUtf8(location));
        return window.hasMatch() ? window.captured(1) : QString();
    }

    // A picture of an X window (or "-root") as the screen shows it.
    QImage picture(const QString& window, const QString& x11) {
        return displaytest::pictureOnDisplay(window, x11, kFixtures + "/window.xwd");
    }

    void quitDuringADownload(bool composited);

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

    // The window under the pointer is the update window, pictured as shown.
    const QString window = pointAt(QStringLiteral("update_install_button"), x11);
    ASSERT_FALSE(window.isEmpty());
    const QImage shot = picture(window, x11);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), install.width());
    QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-click-eng.png")));

    ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));

    // The download, the installation and the quit.
    ASSERT_TRUE(client_->waitForFinished(test_limits::scaled(240000))) << "the program did not end after Install";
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
                  .entryList({QStringLiteral(".Kestrava.update-*")},
                             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    EXPECT_EQ(imagesLeft(), QByteArray());
}

using displaytest::inkShown;

// A refused download is told in a box that the screen shows, in both
// languages, as a box raised at start-up is.
TEST_F(UpdateClick, ARefusedImageIsToldInABoxDrawnOnTheScreen) {
    // An error page where the image should be: the attach refuses it.
    peer_->route(kImagePath, QJsonObject{{"body", "<html><body>Not here</body></html>"}});
    const QString pictures = kFixtures + "/pictures";
    QStringList told;
    for (const auto& [language, locale] : {std::pair{"eng", "en_US.UTF-8"}, std::pair{"rus", "ru_RU.UTF-8"}}) {
        SCOPED_TRACE(language);
        // A first start each time: the language comes from the locale, not
        // from the last run's settings.
        ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' '%2/.config/Kestrava' && mkdir -m 1777 '%1'").arg(pictures, home_)));
        ASSERT_NO_FATAL_FAILURE(startClient({"KESTRAVA_TEST_ITEM_POSITIONS=update_install_button,messageText",
                                             "KESTRAVA_TEST_ITEM_PICTURES=" + pictures, "KESTRAVA_TEST_BOXES_SHOWN=1",
                                             QStringLiteral("LANG=%1").arg(QLatin1String(locale))}));
        ASSERT_TRUE(itemOnScreen(QStringLiteral("update_install_button")).isValid()) << output_.toStdString();
        const QString x11 = display();
        ASSERT_FALSE(x11.isEmpty());
        ASSERT_FALSE(pointAt(QStringLiteral("update_install_button"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));

        // The box's text as its window renders it, and where it is on the screen.
        const QRect text = itemOnScreen(QStringLiteral("messageText"));
        ASSERT_TRUE(text.isValid()) << output_.toStdString() << requested().toStdString();
        const auto box = QRegularExpression(QStringLiteral("^box 1 Kestrava: (.*) \\(shown\\)$"),
                                            QRegularExpression::MultilineOption)
                             .match(QString::fromUtf8(output_));
        ASSERT_TRUE(box.hasMatch()) << output_.toStdString();
        told << box.captured(1);
        QImage reference;
        ASSERT_TRUE(reference.load(pictures + "/messageText.png"));
        ASSERT_EQ(reference.size(), text.size());
        EXPECT_EQ(imagesLeft(), QByteArray()) << "the refused image is removed before the box";

        // The screen shows that text where the box is, once the box has drawn.
        QImage screen;
        double shown = 0;
        QElapsedTimer t;
        t.start();
        while (shown < 0.9 && t.elapsed() < test_limits::scaled(60000) && client_->state() == QProcess::Running) {
            screen = picture(QStringLiteral("-root"), x11);
            shown = screen.isNull() ? 0 : inkShown(reference, screen, text.topLeft());
            if (shown < 0.9) client_->waitForReadyRead(200);
        }
        ASSERT_FALSE(screen.isNull()) << "running " << (client_->state() == QProcess::Running) << '\n'
                                      << output_.toStdString();
        QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
        EXPECT_TRUE(screen.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-refused-%1.png").arg(language)));
        EXPECT_GE(shown, 0.9) << "the box's text is not on the screen";
        stopClient();
        output_.clear();
    }
    ASSERT_EQ(told.size(), 2);
    EXPECT_NE(told[0], told[1]) << "told in one language only";
}

// The start-up question shown as it is: its text is on the screen where the
// box is.
TEST_F(UpdateClick, ABoxAtStartUpIsDrawnOnTheScreen) {
    const QString pictures = kFixtures + "/pictures";
    ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' && mkdir -m 1777 '%1'").arg(pictures)));
    ASSERT_NO_FATAL_FAILURE(startClient({"KESTRAVA_TEST_ITEM_POSITIONS=messageText",
                                         "KESTRAVA_TEST_ITEM_PICTURES=" + pictures, "KESTRAVA_TEST_BOXES_SHOWN=3"}));
    const QRect text = itemOnScreen(QStringLiteral("messageText"));
    ASSERT_TRUE(text.isValid()) << output_.toStdString();
    const QString x11 = display();
    QImage reference;
    ASSERT_TRUE(reference.load(pictures + "/messageText.png"));
    QImage screen;
    double shown = 0;
    QElapsedTimer t;
    t.start();
    while (shown < 0.9 && t.elapsed() < test_limits::scaled(60000) && client_->state() == QProcess::Running) {
        screen = picture(QStringLiteral("-root"), x11);
        shown = screen.isNull() ? 0 : inkShown(reference, screen, text.topLeft());
        if (shown < 0.9) client_->waitForReadyRead(200);
    }
    QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
    EXPECT_TRUE(screen.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-startup-box-eng.png")));
    EXPECT_GE(shown, 0.9) << "the box's text is not on the screen";
}

// Dock Quit while the update window shows a download under way: the quit
// question is drawn over the update window and stays on the screen while the
// download goes on beneath it (its progress bar, outside the box, moves), in
// both languages, with or without a compositing manager. Its buttons answer
// it where they are drawn: NO leaves the download running, YES after a second
// Dock Quit ends the program with 1.
void UpdateClick::quitDuringADownload(bool composited) {
    // An image that takes minutes: about 1 % every two seconds.
    peer_->route(kImagePath, QJsonObject{{"body_size", kSlowImageBytes},
                                         {"trickle", QJsonObject{{"chunk", 16384}, {"interval", 0.1}}}});
    const QString pictures = kFixtures + "/pictures";
    const QString channel = home_ + "/.cache/Kestrava-temp/K7ZQ2WXB5D.Kestrava.events/Kestrava";
    // Posted without waiting for the answer, which comes once the box is answered.
    std::vector<std::unique_ptr<QProcess>> posters;
    const auto dockQuit = [&channel, &posters] {
        posters.push_back(std::make_unique<QProcess>());
        posters.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        posters.back()->start(QString::fromLocal8Bit(POST_SYSTEM_EVENT), {"--socket", channel, "quit"});
        return posters.back()->waitForStarted();
    };
    QStringList told;
    for (const auto& [language, locale] : {std::pair{"eng", "en_US.UTF-8"}, std::pair{"rus", "ru_RU.UTF-8"}}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' '%2/.config/Kestrava' && mkdir -m 1777 '%1'").arg(pictures, home_)));
        ASSERT_NO_FATAL_FAILURE(
            startClient({"KESTRAVA_TEST_ITEM_POSITIONS=update_install_button,update_progress,messageText,YES,NO",
                         "KESTRAVA_TEST_ITEM_PICTURES=" + pictures, "KESTRAVA_TEST_BOXES_SHOWN=3",
                         QStringLiteral("LANG=%1").arg(QLatin1String(locale))},
                        composited));

        // The start's question about the missing helper, answered NO by a click.
        ASSERT_TRUE(lineAfter(0, QStringLiteral("^box 3 .* \\(shown\\)$"), 120000).hasMatch()) << output_.toStdString();
        const QString x11 = display();
        ASSERT_FALSE(x11.isEmpty());
        if (composited) {
            ASSERT_TRUE(waitUntil([&x11] { return displaytest::compositorRunning(x11); })) << "no compositing manager";
        }
        int from = output_.size();
        ASSERT_FALSE(pointAt(QStringLiteral("NO"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        ASSERT_TRUE(lineAfter(from, QStringLiteral("^gone NO$")).hasMatch()) << output_.toStdString();

        // Install: the download runs into the image file.
        ASSERT_TRUE(itemOnScreen(QStringLiteral("update_install_button")).isValid()) << output_.toStdString();
        const QString updateWindow = pointAt(QStringLiteral("update_install_button"), x11);
        ASSERT_FALSE(updateWindow.isEmpty());
        from = output_.size();
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        ASSERT_TRUE(lineAfter(from, QStringLiteral("^item update_progress ")).hasMatch())
            << output_.toStdString() << requested().toStdString();
        const QFileInfo image(home_ + "/.cache/Kestrava-temp/zorvikupdate/Kestrava.dmg");
        const auto received = [&image] {
            QFileInfo now(image);
            now.setCaching(false);
            return now.exists() ? now.size() : qint64(-1);
        };
        ASSERT_TRUE(waitUntil([&] { return received() > 0; })) << requested().toStdString();
        ASSERT_TRUE(runOnDisplay("xdotool", {"mousemove", "--sync", "0", "0"}, x11));

        // Dock Quit: the question, its text as the box renders it.
        from = output_.size();
        ASSERT_TRUE(dockQuit());
        const auto box = lineAfter(from, QStringLiteral("^box 3 (.*) \\(shown\\)$"));
        ASSERT_TRUE(box.hasMatch()) << output_.toStdString();
        told << box.captured(1);
        const auto textLine = lineAfter(from, QStringLiteral("^item messageText (\\d+) (\\d+) (\\d+) (\\d+)$"), 60000);
        ASSERT_TRUE(textLine.hasMatch()) << output_.toStdString();
        const QPoint textAt(textLine.captured(1).toInt(), textLine.captured(2).toInt());
        QImage reference;
        ASSERT_TRUE(reference.load(pictures + "/messageText.png"));

        // Once the download has moved on by 2 % (the update window has drawn
        // new progress since the box came), the screen shows the box's text.
        const qint64 atBox = received();
        bool movedOn = false;
        double shown = 0;
        QImage screen;
        QElapsedTimer t;
        t.start();
        while (!(movedOn && shown >= 0.9) && t.elapsed() < test_limits::scaled(90000) &&
               client_->state() == QProcess::Running) {
            client_->waitForReadyRead(200);
            movedOn = movedOn || received() >= atBox + kSlowImageBytes / 50;
            if (!movedOn) continue;
            screen = picture(QStringLiteral("-root"), x11);
            shown = screen.isNull() ? 0 : inkShown(reference, screen, textAt);
        }
        ASSERT_TRUE(movedOn) << "the download did not go on under the box";
        ASSERT_FALSE(screen.isNull());
        QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
        EXPECT_TRUE(screen.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-quit-box-%1%2.png")
                                    .arg(composited ? "composited-" : "", language)));
        EXPECT_GE(shown, 0.9) << "the quit question is not on the screen over the update window";

        // NO, clicked where the box shows it: the download goes on.
        from = output_.size();
        EXPECT_NE(pointAt(QStringLiteral("NO"), x11), updateWindow) << "the pointer is over the update window";
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        ASSERT_TRUE(lineAfter(from, QStringLiteral("^gone NO$")).hasMatch()) << output_.toStdString();
        const qint64 atNo = received();
        EXPECT_TRUE(waitUntil([&] { return received() > atNo; })) << "the download stopped after NO";
        EXPECT_FALSE(output_.mid(from).contains("gone update_progress")) << "the update window went after NO";

        // Dock Quit again, YES where the box shows it: the program ends with 1.
        from = output_.size();
        ASSERT_TRUE(dockQuit());
        ASSERT_TRUE(lineAfter(from, QStringLiteral("^item YES ")).hasMatch()) << output_.toStdString();
        EXPECT_NE(pointAt(QStringLiteral("YES"), x11), updateWindow) << "the pointer is over the update window";
        // The display may end with the program before the click's tool does.
        runOnDisplay("xdotool", {"click", "1"}, x11);
        ASSERT_TRUE(client_->waitForFinished(test_limits::scaled(60000))) << "YES did not end the program";
        output_ += client_->readAll();
        EXPECT_EQ(client_->exitCode(), 1) << output_.toStdString();
        // One box per Dock Quit, besides the start's question.
        EXPECT_EQ(QString::fromUtf8(output_).count(
                      QRegularExpression(QStringLiteral("^box 3 "), QRegularExpression::MultilineOption)),
                  3)
            << output_.toStdString();
        output_.clear();
        for (auto& poster : posters) {
            poster->kill();
            poster->waitForFinished();
        }
        posters.clear();
    }
    ASSERT_EQ(told.size(), 2);
    EXPECT_NE(told[0], told[1]) << "asked in one language only";
}

TEST_F(UpdateClick, QuitDuringADownloadIsAskedOverTheUpdateWindow) {
    quitDuringADownload(false);
}

TEST_F(UpdateClick, QuitDuringADownloadIsAskedOverTheUpdateWindowWithACompositor) {
    quitDuringADownload(true);
}

// About -> Check update with a content host that takes the request and never
// answers: the click returns at once, the button shows the check under way
// and takes no second click, other clicks act meanwhile, and once the host
// goes away one box comes, closed by one OK, in both languages. The check's
// wait is stretched past the test's own and ended by the test after the
// clicks were seen: the box is modal, so a box that came first (the request's
// own limit running out on a busy machine) would take the clicks meant for
// the window.
TEST_F(UpdateClick, CheckUpdateAgainstASilentHostIsOneCheckAndOneBox) {
    const QString pictures = kFixtures + "/pictures";
    QStringList told;
    for (const auto& [language, locale] : {std::pair{"eng", "en_US.UTF-8"}, std::pair{"rus", "ru_RU.UTF-8"}}) {
        SCOPED_TRACE(language);
        // The start's check is refused at once; every later request hangs.
        peer_->route(kManifestPath, QJsonArray{QJsonObject{{"status", 404}}, QJsonObject{{"silence", true}}});
        testpeer::PeerOptions options;
        options.httpsPort = 443;
        ASSERT_TRUE(peer_->start(options));
        ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' '%2/.config/Kestrava' && mkdir -m 1777 '%1'").arg(pictures, home_)));
        ASSERT_NO_FATAL_FAILURE(
            startClient({"KESTRAVA_TEST_ITEM_POSITIONS=about_button,support_button,update_button,supportText,OK,"
                         "messageText",
                         "KESTRAVA_TEST_ITEM_PICTURES=" + pictures, "KESTRAVA_TEST_BOXES_SHOWN=0",
                         "KESTRAVA_TEST_REQUEST_TIMEOUT_MS=" + QString::number(20 * test_limits::scaled(60000)),
                         QStringLiteral("LANG=%1").arg(QLatin1String(locale))}));
        ASSERT_TRUE(itemOnScreen(QStringLiteral("about_button")).isValid()) << output_.toStdString();
        ASSERT_TRUE(peer_->waitForRequests(1, test_limits::scaled(60000))) << requested().toStdString();
        const QString x11 = display();
        ASSERT_FALSE(x11.isEmpty());

        // The About page, its button as drawn before any check.
        ASSERT_FALSE(pointAt(QStringLiteral("about_button"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        const QRect button = itemOnScreen(QStringLiteral("update_button"));
        ASSERT_TRUE(button.isValid()) << output_.toStdString();
        QImage idle;
        ASSERT_TRUE(idle.load(pictures + "/update_button.png"));
        // A fractional place may round the two one pixel apart.
        ASSERT_LE(qAbs(idle.width() - button.width()) + qAbs(idle.height() - button.height()), 2);

        // Two clicks on Check update, the second while the first one's check runs.
        ASSERT_FALSE(pointAt(QStringLiteral("update_button"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        ASSERT_TRUE(peer_->waitForRequests(2, test_limits::scaled(30000))) << requested().toStdString();
        // The button no longer looks as it did: it tells of the check.
        QImage screen;
        double idleShown = 1;
        QElapsedTimer t;
        t.start();
        while (idleShown >= 0.6 && t.elapsed() < test_limits::scaled(30000) && boxesAsked() == 0) {
            screen = picture(QStringLiteral("-root"), x11);
            idleShown = screen.isNull() ? 1 : inkShown(idle, screen, button.topLeft());
        }
        ASSERT_FALSE(screen.isNull());
        QDir().mkpath(QStringLiteral(KESTRAVA_SCREENSHOT_DIR));
        EXPECT_TRUE(screen.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-check-running-%1.png").arg(language)));
        EXPECT_LT(idleShown, 0.6) << "the button does not show the check";
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));

        // Support acts at once, while the check still waits.
        const int beforeSupport = output_.size();
        ASSERT_FALSE(pointAt(QStringLiteral("support_button"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        EXPECT_TRUE(lineAfter(beforeSupport, QStringLiteral("^item supportText "), 30000).hasMatch())
            << "the Support click did nothing";
        const int beforeAbout = output_.size();
        ASSERT_FALSE(pointAt(QStringLiteral("about_button"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        EXPECT_TRUE(lineAfter(beforeAbout, QStringLiteral("^item update_button "), 30000).hasMatch())
            << "the About click did nothing";
        EXPECT_EQ(boxesAsked(), 0) << "a box came before the clicks above were seen";

        // The host goes away, which ends the check's wait: one box, its text on the screen.
        peer_->stop();
        const auto box = lineAfter(0, QStringLiteral("^box 0 (.*) \\(shown\\)$"), 120000);
        ASSERT_TRUE(box.hasMatch()) << output_.toStdString() << requested().toStdString();
        told << box.captured(1);
        const QRect text = itemOnScreen(QStringLiteral("messageText"));
        ASSERT_TRUE(text.isValid()) << output_.toStdString();
        QImage reference;
        ASSERT_TRUE(reference.load(pictures + "/messageText.png"));
        double shown = 0;
        t.restart();
        while (shown < 0.9 && t.elapsed() < test_limits::scaled(60000) && client_->state() == QProcess::Running) {
            screen = picture(QStringLiteral("-root"), x11);
            shown = screen.isNull() ? 0 : inkShown(reference, screen, text.topLeft());
        }
        EXPECT_TRUE(screen.save(QStringLiteral(KESTRAVA_SCREENSHOT_DIR "/update-check-box-%1.png").arg(language)));
        EXPECT_GE(shown, 0.9) << "the box's text is not on the screen";

        // One OK closes it; the button is as before and nothing else comes.
        const int beforeOk = output_.size();
        ASSERT_FALSE(pointAt(QStringLiteral("OK"), x11).isEmpty());
        ASSERT_TRUE(runOnDisplay("xdotool", {"click", "1"}, x11));
        EXPECT_TRUE(lineAfter(beforeOk, QStringLiteral("^gone OK$"), 30000).hasMatch()) << output_.toStdString();
        ASSERT_TRUE(runOnDisplay("xdotool", {"mousemove", "--sync", "0", "0"}, x11));
        idleShown = 0;
        t.restart();
        while (idleShown < 0.9 && t.elapsed() < test_limits::scaled(30000)) {
            screen = picture(QStringLiteral("-root"), x11);
            idleShown = screen.isNull() ? 0 : inkShown(idle, screen, button.topLeft());
        }
        EXPECT_GE(idleShown, 0.9) << "the button still shows a check";
        EXPECT_EQ(boxesAsked(), 1) << output_.toStdString();
        EXPECT_EQ(manifestRequests(), 2) << "the start's and one click's" << requested().toStdString();
        stopClient();
        output_.clear();
    }
    ASSERT_EQ(told.size(), 2);
    EXPECT_NE(told[0], told[1]) << "told in one language only";
}

}  // namespace

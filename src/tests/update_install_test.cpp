// Downloads and installations of a new version in the sandbox, the client
// running as an ordinary user: the HTTPS peer serves squashfs images of
// sealed bundles, the sandbox's hdiutil attaches them and ditto copies.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "common/global/application_paths.h"
#include "gui/ui_message/ui_message.h"
#include "gui/update/new_version_dialog.h"
#include "https_peer.h"
#include "memory_settings.h"
#include "app_build_settings.h"
#include "server_api.h"
#include "service_manager/service_manager.h"
#include "state/journal.h"
#include "test_limits.h"
#include "update_fake_api.h"
#include "update_fixtures.h"
#include "vpn_manager.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using updatefx::makeApp;
using updatefx::makeImage;
using updatefx::seal;
using updatefx::sh;
using updatefx::snapshot;

const QString kApplications = QStringLiteral("/Applications");
const QString kInstalled = QStringLiteral("/Applications/Kestrava.app");
const QString kFixtures = QStringLiteral("/tmp/update-fx");
const QString kIdentity = QStringLiteral(KESTRAVA_SIGNING_DIR);

// What one download through the dialog ended with.
struct Outcome {
    QList<double> progress;
    int finished = -1;  // the action of updateFininished
    int error = -1;     // the version of updateError
    int cause = -1;     // and its cause
    // While data arrived: the image file's size, its mode and its folder's.
    qint64 sizeSeen = -1;
    int fileMode = -1, folderMode = -1;
    bool imageLeft = false;
};

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs only in the sandbox";
        ASSERT_EQ(::geteuid(), 0u) << "one test per process: the client part runs as kvuser";
        apitest::app();
        ASSERT_TRUE(sh("id kvuser >/dev/null 2>&1 || useradd -M -G admin kvuser"));
        ASSERT_TRUE(sh(QStringLiteral("rm -rf '%1' && mkdir -p -m 755 '%1' /Applications").arg(kFixtures)));
        // The installed version, with a file the new one no longer has.
        ASSERT_FALSE(
            makeApp(kApplications, "1.0.32.6", kIdentity, {{"Contents/Resources/old-only.txt", "old\n"}}).isEmpty());
        ASSERT_TRUE(seal(kInstalled, kIdentity));
        ASSERT_TRUE(sh("chown -R kvuser: /Applications"));
        before_ = snapshot(kInstalled);
        ASSERT_FALSE(before_.isEmpty());

        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        certs_ = apitest::dir(QStringLiteral("certs-update-") + info->name());
        ASSERT_TRUE(testpeer::ensureCerts(certs_, {QStringLiteral("updates.example.test")}));
        peer_ = std::make_unique<testpeer::HttpsPeer>(apitest::dir(QStringLiteral("update-") + info->name()), certs_);
        ASSERT_TRUE(peer_->start());
        base_ = QStringLiteral("https://127.0.0.1:%1").arg(peer_->httpsPort());
    }

    // An image of a folder whose contents fill is given to make; served at
    // /NAME.dmg. Returns the image's path.
    QString serveImage(const QString& name, const std::function<void(const QString& top)>& fill) {
        const QString top = kFixtures + "/" + name;
        EXPECT_TRUE(QDir().mkpath(top));
        fill(top);
        const QString image = kFixtures + "/" + name + ".dmg";
        EXPECT_TRUE(makeImage(top, image));
        serveFile("/" + name + ".dmg", image);
        return image;
    }

    void serveFile(const QString& path, const QString& file) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        peer_->route(path, QJsonObject{{"body_b64", QString::fromLatin1(f.readAll().toBase64())}});
    }

    // The peer is root's: stop it as root.
    void TearDown() override {
        if (::geteuid() != 0) {
            ASSERT_EQ(::setresuid(0, 0, 0), 0);
        }
        peer_.reset();
    }

    // From here on the client's code and every program it starts run as
    // kvuser; only the saved user id stays root's, for the tear-down.
    void becomeUser() {
        const passwd* pw = ::getpwnam("kvuser");
        ASSERT_NE(pw, nullptr);
        // A private home, so each run of the client finds the same per-user
        // folder (and what an earlier, killed run left there).
        const QString home = QStringLiteral("/tmp/kvuser-home");
        ASSERT_TRUE(
            sh("mkdir -p -m 0700 " + home + " && chown kvuser: " + home + " && usermod -d " + home + " kvuser"));
        pw = ::getpwnam("kvuser");
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid), 0);
        ASSERT_EQ(::setresuid(pw->pw_uid, pw->pw_uid, 0), 0);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("HOME", home.toLocal8Bit().constData(), 1);
        global::ApplicationPaths::setPath(kInstalled + "/Contents/MacOS");
        ASSERT_TRUE(testpeer::trustTestCa(certs_ + "/ca.pem"));
    }

    // Offers 1.0.33.0 at url and runs the download and installation.
    Outcome download(const QString& url, bool cancelDuringTransfer = false) {
        FakeUpdateApi api;
        api.answer = FakeUpdateApi::offer(QStringLiteral("1.0.33.0"), url);
        MemorySettings settings;
        vpn::ServiceManager service;
        // The service manager points the paths at this program's folder.
        global::ApplicationPaths::setPath(kInstalled + "/Contents/MacOS");
        vpn::VpnManager manager(service, api, settings);
        NewVersionDialog dialog(manager);
        EXPECT_TRUE(dialog.checkUpdate());
        QFile::remove(NewVersionDialog::imageFilePath());
        Outcome out;
        bool cancelled = false;
        QObject::connect(&dialog, &NewVersionDialog::showDownloadProgress, [&](double f) {
            out.progress << f;
            const QFileInfo image(NewVersionDialog::imageFilePath());
            if (f != 0 && out.sizeSeen < 0 && image.exists()) {
                out.sizeSeen = image.size();
                out.fileMode = int(image.permissions());
                out.folderMode = int(QFileInfo(image.path()).permissions());
            }
            if (cancelDuringTransfer && f > 0 && !cancelled) {
                cancelled = true;
                dialog.onCancelInstall();
            }
        });
        QObject::connect(&dialog, &NewVersionDialog::updateFininished,
                         [&](NewVersionDialog::Actions a, bool) { out.finished = a; });
        QObject::connect(&dialog, &NewVersionDialog::updateError,
                         [&](NewVersionDialog::Version v, bool, NewVersionDialog::Refusal c) {
                             out.error = v;
                             out.cause = c;
                         });
        dialog.startDownload();
        out.imageLeft = QFileInfo::exists(NewVersionDialog::imageFilePath()) ||
                        QFileInfo::exists(QFileInfo(NewVersionDialog::imageFilePath()).path());
        return out;
    }

    // hdiutil's subcommands since the start.
    static QStringList hdiutilCalls() {
        QStringList out;
        for (const auto& call : fakemac::journal())
            if (call.tool == "hdiutil" && !call.args.empty()) out << QString::fromStdString(call.args.front());
        return out;
    }
    static QStringList volumes() {
        return QDir(QStringLiteral("/Volumes")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QStringList stagingFolders() {
        return QDir(kApplications)
            .entryList({QStringLiteral(".Kestrava.update-*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QByteArray before_;
    QString certs_;
    QString base_;
    std::unique_ptr<testpeer::HttpsPeer> peer_;
};

TEST_F(UpdateInstall, ANewerSealedVersionReplacesTheInstalledOne) {
    QString sealedApp;
    serveImage("new", [&](const QString& top) {
        sealedApp = makeApp(top, "1.0.33.0", kIdentity, {{"Contents/Resources/new-only.txt", "new\n"}});
        ASSERT_TRUE(seal(sealedApp, kIdentity));
    });
    const QByteArray expected = snapshot(sealedApp);
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    const Outcome out = download(base_ + "/new.dmg");
    EXPECT_EQ(out.finished, NewVersionDialog::DownloadEnded);
    EXPECT_EQ(out.error, -1);
    EXPECT_EQ(snapshot(kInstalled), expected);
    EXPECT_FALSE(QFile::exists(kInstalled + "/Contents/Resources/old-only.txt"));
    EXPECT_EQ(volumes(), QStringList());
    EXPECT_EQ(stagingFolders(), QStringList());
    EXPECT_EQ(hdiutilCalls(), (QStringList{"attach", "detach"}));
    // ditto as every macOS has it: a bundle from the volume and its copy, no
    // option (the sandbox's ditto refuses one a Mac's lacks).
    int copies = 0;
    for (const auto& call : fakemac::journal()) {
        if (call.tool != "ditto") continue;
        ++copies;
        ASSERT_EQ(call.args.size(), 2u);
        EXPECT_EQ(call.args[0].rfind("/Volumes/", 0), 0u) << call.args[0];
    }
    EXPECT_EQ(copies, 1);
    // Progress from 0 to the whole, never back.
    ASSERT_GE(out.progress.size(), 2);
    EXPECT_EQ(out.progress.first(), 0.0);
    EXPECT_EQ(out.progress.last(), 1.0);
    for (int i = 1; i < out.progress.size(); ++i) EXPECT_LE(out.progress.at(i - 1), out.progress.at(i));
    // The image went to the user's private folder as it arrived, and went
    // once installed.
    EXPECT_EQ(QFileInfo(QFileInfo(NewVersionDialog::imageFilePath()).path()).fileName(), "zorvikupdate");
    EXPECT_GT(out.sizeSeen, 0);
    EXPECT_EQ(out.fileMode & 0x0077, 0) << "group and others have no access";
    EXPECT_EQ(out.folderMode & 0x0077, 0);
    EXPECT_FALSE(out.imageLeft);
}

TEST_F(UpdateInstall, RefusedImagesLeaveTheInstalledBundle) {
    const QString otherCa = kFixtures + "/other-ca";
    ASSERT_TRUE(updatefx::run("bash", {KESTRAVA_IDENTITY_SCRIPT, otherCa, "Other"}));
    const auto app = [&](const char* version, const QString& identity,
                         const std::function<void(const QString& app)>& before = {},
                         const std::function<void(const QString& app)>& after = {}) {
        return [=](const QString& top) {
            const QString a = makeApp(top, version, identity);
            ASSERT_FALSE(a.isEmpty());
            if (before) before(a);
            ASSERT_TRUE(seal(a, identity));
            if (after) after(a);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const QString& top)> fill;  // null: a file, not an image
        QByteArray body;
        bool attaches;
    };
    const std::vector<Case> cases = {
        {"other-ca", app("1.0.33.0", otherCa), {}, true},
        {"changed-byte",
         app("1.0.33.0", kIdentity, {},
             [](const QString& a) {
                 ASSERT_TRUE(updatefx::write(a + "/Contents/Resources/version.txt", "1.0.33.1\n"));
             }),
         {},
         true},
        {"added-file",
         app("1.0.33.0", kIdentity, {},
             [](const QString& a) { ASSERT_TRUE(updatefx::write(a + "/Contents/Resources/extra.txt", "x\n")); }),
         {},
         true},
        {"link-out",
         [&](const QString& top) {
             ASSERT_TRUE(updatefx::write(top + "/outside.txt", "outside\n"));
             app("1.0.33.0", kIdentity, [](const QString& a) {
                 ASSERT_TRUE(QFile::link("../../../outside.txt", a + "/Contents/Resources/out"));
             })(top);
         },
         {},
         true},
        {"older", app("1.0.31", kIdentity), {}, true},
        {"same", app("1.0.32.6", kIdentity), {}, true},
        {"no-app", [](const QString& top) { ASSERT_TRUE(updatefx::write(top + "/Other.txt", "hello\n")); }, {}, true},
        {"html", nullptr, "<html><body>Not here</body></html>\n", false},
    };
    for (const Case& c : cases) {
        if (c.fill) {
            serveImage(c.name, c.fill);
        } else {
            peer_->route(QStringLiteral("/%1.dmg").arg(c.name), QJsonObject{{"body", QString::fromLatin1(c.body)}});
        }
    }
    // A cut-off download of a good image.
    const QString good = serveImage("good", app("1.0.33.0", kIdentity));
    QFile image(good);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray whole = image.readAll();
    peer_->route("/truncated.dmg",
                 QJsonObject{{"body_b64", QString::fromLatin1(whole.left(whole.size() / 2).toBase64())}});
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    QStringList names;
    for (const Case& c : cases) names << c.name;
    names << "truncated";
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const int callsBefore = hdiutilCalls().size();
        const Outcome out = download(base_ + "/" + name + ".dmg");
        EXPECT_EQ(out.error, NewVersionDialog::Optional);
        EXPECT_EQ(out.cause, NewVersionDialog::ImageRefused);
        EXPECT_EQ(out.finished, -1);
        EXPECT_FALSE(out.imageLeft);
        EXPECT_EQ(snapshot(kInstalled), before_);
        EXPECT_EQ(volumes(), QStringList());
        EXPECT_EQ(stagingFolders(), QStringList());
        const QStringList calls = hdiutilCalls().mid(callsBefore);
        const bool attaches = name != "html" && name != "truncated";
        EXPECT_EQ(calls, attaches ? (QStringList{"attach", "detach"}) : (QStringList{"attach"}));
    }
}

TEST_F(UpdateInstall, DownloadsThatCountAndThoseThatDoNot) {
    peer_->route("/unsized", QJsonObject{{"body_size", 20000},
                                         {"no_length", true},
                                         {"trickle", QJsonObject{{"chunk", 5000}, {"interval", 0.05}}}});
    peer_->route("/empty", QJsonObject{{"body", ""}});
    peer_->route("/missing", QJsonObject{{"status", 404}, {"body", "<html>404</html>"}});
    peer_->route("/moved", QJsonObject{{"redirect", base_ + "/empty"}});
    peer_->route("/big", QJsonObject{{"body_size", 5000}});
    peer_->route("/big-unsized", QJsonObject{{"body_size", 5000}, {"no_length", true}});
    peer_->route("/slow",
                 QJsonObject{{"body_size", 200000}, {"trickle", QJsonObject{{"chunk", 2000}, {"interval", 0.2}}}});
    peer_->route("/big-chunked", QJsonObject{{"body_size", 5000}, {"chunked", true}});
    peer_->route("/gzip", QJsonObject{{"gzip_of", 100000}});
    peer_->route("/gzip-chunked", QJsonObject{{"gzip_of", 100000}, {"chunked", true}});
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    struct Case {
        const char* name;
        QString url;
        bool cancel;
        int finished;
        int error;
        int cause;
        bool written;  // the image was complete (and hdiutil refused it)
        bool requested;
        qint64 limit;
    };
    const QString plain = QStringLiteral("http://127.0.0.1:%1/empty").arg(peer_->httpsPort());
    const Case cases[] = {
        {"no total", base_ + "/unsized", false, -1, NewVersionDialog::Optional, NewVersionDialog::ImageRefused, true,
         true, NewVersionDialog::kMaxImageBytes},
        {"zero total", base_ + "/empty", false, -1, NewVersionDialog::Optional, NewVersionDialog::ImageRefused, true,
         true, NewVersionDialog::kMaxImageBytes},
        {"cancel while trickling", base_ + "/slow", true, NewVersionDialog::DownloadEnded, -1, -1, false, true,
         NewVersionDialog::kMaxImageBytes},
        {"404", base_ + "/missing", false, -1, NewVersionDialog::Optional, NewVersionDialog::DownloadFailed, false,
         true, NewVersionDialog::kMaxImageBytes},
        {"redirect", base_ + "/moved", false, -1, NewVersionDialog::Optional, NewVersionDialog::Redirected, false, true,
         NewVersionDialog::kMaxImageBytes},
        {"http address", plain, false, -1, NewVersionDialog::Optional, NewVersionDialog::DownloadFailed, false, false,
         NewVersionDialog::kMaxImageBytes},
        {"announced too large", base_ + "/big", false, -1, NewVersionDialog::Optional, NewVersionDialog::TooLarge,
         false, true, 4000},
        {"streamed too large", base_ + "/big-unsized", false, -1, NewVersionDialog::Optional,
         NewVersionDialog::TooLarge, false, true, 4000},
        {"chunked too large", base_ + "/big-chunked", false, -1, NewVersionDialog::Optional, NewVersionDialog::TooLarge,
         false, true, 4000},
        {"gzip", base_ + "/gzip", false, -1, NewVersionDialog::Optional, NewVersionDialog::Compressed, false, true,
         NewVersionDialog::kMaxImageBytes},
        {"gzip chunked", base_ + "/gzip-chunked", false, -1, NewVersionDialog::Optional, NewVersionDialog::Compressed,
         false, true, NewVersionDialog::kMaxImageBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int requestsBefore = peer_->requests().size();
        const int callsBefore = hdiutilCalls().size();
        NewVersionDialog::setMaxImageBytes_test(c.limit);
        const Outcome out = download(c.url, c.cancel);
        EXPECT_EQ(out.finished, c.finished);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.cause, c.cause);
        EXPECT_FALSE(out.imageLeft);
        EXPECT_EQ(hdiutilCalls().mid(callsBefore), c.written ? (QStringList{"attach"}) : (QStringList{}));
        const auto requests = peer_->requests();
        EXPECT_EQ(requests.size() > requestsBefore, c.requested);
        // Only the bytes as sent are asked for.
        if (requests.size() > requestsBefore) {
            EXPECT_EQ(requests.last().header("Accept-Encoding"), "identity");
        }
        ASSERT_FALSE(out.progress.isEmpty());
        EXPECT_EQ(out.progress.first(), 0.0);
        if (QLatin1String(c.name) == QLatin1String("no total")) {
            // The server gives no size: received over -1, below zero (the bar shows 0 %).
            EXPECT_TRUE(std::any_of(out.progress.begin(), out.progress.end(), [](double f) { return f < 0; }))
                << QStringList([&] {
                       QStringList l;
                       for (double f : out.progress) l << QString::number(f);
                       return l;
                   }())
                       .join(' ')
                       .toStdString();
        }
        if (QLatin1String(c.name) == QLatin1String("zero total")) {
            EXPECT_EQ(out.progress.last(), 1.0);
        }
    }
    EXPECT_EQ(snapshot(kInstalled), before_);
}

TEST_F(UpdateInstall, ServersTheClientDoesNotTrustAreAskedForNothing) {
    peer_->route("/Kestrava.dmg", QJsonObject{{"body_size", 5000}});
    struct Case {
        const char* name;
        testpeer::PeerCert cert;
    };
    const Case cases[] = {{"expired", testpeer::PeerCert::Expired},
                          {"another name", testpeer::PeerCert::WrongName},
                          {"unknown CA", testpeer::PeerCert::Untrusted}};
    std::vector<std::unique_ptr<testpeer::HttpsPeer>> peers;
    for (const Case& c : cases) {
        peers.push_back(
            std::make_unique<testpeer::HttpsPeer>(apitest::dir(QStringLiteral("update-untrusted-%1").arg(peers.size())),
                                                  certs_));
        peers.back()->route("/Kestrava.dmg", QJsonObject{{"body_size", 5000}});
        testpeer::HttpsPeer::Options options;
        options.cert = c.cert;
        ASSERT_TRUE(peers.back()->start(options)) << c.name;
    }
    // The peers are root's: stopped as root, however the test ends.
    struct AsRootAtTheEnd {
        ~AsRootAtTheEnd() { (void)::setresuid(0, 0, 0); }
    } asRoot;
    ASSERT_NO_FATAL_FAILURE(becomeUser());
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int callsBefore = hdiutilCalls().size();
        const Outcome out = download(QStringLiteral("https://127.0.0.1:%1/Kestrava.dmg").arg(peers[i]->httpsPort()));
        EXPECT_EQ(out.error, NewVersionDialog::Optional);
        EXPECT_EQ(out.cause, NewVersionDialog::UntrustedServer);
        EXPECT_FALSE(out.imageLeft);
        EXPECT_EQ(hdiutilCalls().mid(callsBefore), QStringList{});
        EXPECT_TRUE(peers[i]->requests().isEmpty());
    }
    // The same client, the trusted peer: the image comes (and the attach refuses it).
    const Outcome out = download(base_ + "/Kestrava.dmg");
    EXPECT_EQ(out.error, NewVersionDialog::Optional);
    EXPECT_EQ(peer_->requests().size(), 1);
}

// Runs the update driver (a client of its own) at url, trusting the CA file
// extraCa (none when empty) besides the system's store; its output.
QByteArray runDriver(const QString& extraCa, const QString& url) {
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("KESTRAVA_EXTRA_CA");
    if (!extraCa.isEmpty()) env.insert("KESTRAVA_EXTRA_CA", extraCa);
    // Freed blocks held back by the address checker would count as the client's.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64");
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(UPDATE_DRIVER), {kInstalled + "/Contents/MacOS", url});
    if (!client.waitForFinished(test_limits::scaled(600000))) client.kill();
    return client.readAllStandardOutput();
}

// A "NAME N kB" line of the driver's output, in bytes; -1 without one.
qint64 kilobytes(const QByteArray& output, const char* name) {
    const auto m = QRegularExpression(QStringLiteral("^%1 (\\d+) kB$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption)
                       .match(QString::fromUtf8(output));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

TEST_F(UpdateInstall, TheSystemStoreAndTheAddedCaAreTrustedTogether) {
    // The peer's other CA joins the sandbox's system store under its subject
    // hash, as OpenSSL looks it up; the test CA is added only through
    // KESTRAVA_EXTRA_CA.
    QByteArray hash;
    ASSERT_TRUE(updatefx::run("openssl", {"x509", "-hash", "-noout", "-in", certs_ + "/rogue-ca.pem"}, &hash));
    QString inStore;
    for (int i = 0; inStore.isEmpty() && i < 10; ++i) {
        const QString name = QStringLiteral("/etc/ssl/certs/%1.%2").arg(QString::fromLatin1(hash.trimmed())).arg(i);
        if (!QFileInfo::exists(name)) inStore = name;
    }
    ASSERT_TRUE(QFile::copy(certs_ + "/rogue-ca.pem", inStore)) << inStore.toStdString();
    testpeer::HttpsPeer systemSigned(apitest::dir(QStringLiteral("update-system-ca")), certs_);
    testpeer::HttpsPeer::Options options;
    options.cert = testpeer::PeerCert::Untrusted;
    ASSERT_TRUE(systemSigned.start(options));
    for (testpeer::HttpsPeer* p : {peer_.get(), &systemSigned})
        p->route("/Kestrava.dmg", QJsonObject{{"body_size", 5000}});
    struct AsRootAtTheEnd {
        ~AsRootAtTheEnd() { (void)::setresuid(0, 0, 0); }
    } asRoot;
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    struct Case {
        const char* name;
        bool added;  // KESTRAVA_EXTRA_CA names the test CA
        testpeer::HttpsPeer* peer;
        bool trusted;
    };
    const Case cases[] = {
        {"system store, nothing added", false, &systemSigned, true},
        {"system store beside an added CA", true, &systemSigned, true},
        {"added CA", true, peer_.get(), true},
        {"neither: the test CA not added", false, peer_.get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int requestsBefore = c.peer->requests().size();
        const QByteArray out = runDriver(c.added ? certs_ + "/ca.pem" : QString(),
                                         QStringLiteral("https://127.0.0.1:%1/Kestrava.dmg").arg(c.peer->httpsPort()));
        // A trusted server's body is fetched whole, then refused as no image.
        const int cause = c.trusted ? NewVersionDialog::ImageRefused : NewVersionDialog::UntrustedServer;
        EXPECT_TRUE(out.contains("\ncause " + QByteArray::number(cause) + '\n')) << out.toStdString();
        EXPECT_EQ(c.peer->requests().size() > requestsBefore, c.trusted);
    }
}

// Records the size of each image attached, then attaches as usual.
const char kSizingHdiutil[] = R"(#!/bin/bash
if [ "$1" = attach ]; then stat -c %s "${@: -1}" >> /tmp/update-marks/attached-sizes; fi
exec -a hdiutil /usr/bin/hdiutil.real "$@"
)";

TEST_F(UpdateInstall, TheClientsMemoryStaysBoundedWhateverTheBody) {
    const qint64 large = 300000000;
    peer_->route("/large.dmg", QJsonObject{{"body_size", large}});
    peer_->route("/chunked.dmg",
                 QJsonObject{{"body_size", double(NewVersionDialog::kMaxImageBytes * 3 / 2)}, {"chunked", true}});
    peer_->route("/bomb.dmg", QJsonObject{{"gzip_of", double(NewVersionDialog::kMaxImageBytes * 2)}});
    ASSERT_TRUE(sh("mkdir -p -m 1777 /tmp/update-marks && mv /usr/bin/hdiutil /usr/bin/hdiutil.real"));
    ASSERT_TRUE(updatefx::write("/usr/bin/hdiutil", kSizingHdiutil, true));
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    struct Case {
        const char* name;
        bool attached;  // whole, then refused by the attach
    };
    for (const Case& c : {Case{"large", true}, Case{"chunked", false}, Case{"bomb", false}}) {
        SCOPED_TRACE(c.name);
        const int callsBefore = hdiutilCalls().size();
        const QByteArray out = runDriver(certs_ + "/ca.pem", base_ + "/" + c.name + ".dmg");
        EXPECT_TRUE(out.contains("\nerror 2\n")) << out.toStdString();
        const qint64 before = kilobytes(out, "rss-before"), peak = kilobytes(out, "peak-rss");
        ASSERT_GT(before, 0) << out.toStdString();
        // Far below any of the bodies: the image is never held in memory.
        EXPECT_LT(peak - before, qint64(64) << 20) << "before " << before << ", peak " << peak;
        std::printf("%s: peak %lld MB over %lld MB before\n", c.name, (peak - before) >> 20, before >> 20);
        EXPECT_EQ(hdiutilCalls().mid(callsBefore), c.attached ? QStringList{"attach"} : QStringList{});
        const auto sent = peer_->events("sent");
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().value("complete").toBool(), c.attached) << "stopped at the bound";
        EXPECT_EQ(sh("find /tmp -path '*/zorvikupdate/*' | grep -q ."), false) << "no image left";
    }
    QFile sizes(QStringLiteral("/tmp/update-marks/attached-sizes"));
    ASSERT_TRUE(sizes.open(QIODevice::ReadOnly));
    EXPECT_EQ(sizes.readAll().trimmed(), QByteArray::number(large)) << "the whole image was on disk";
}

// A ditto held until the client is killed, then copying into the abandoned
// staging folder.
const char kHeldDitto[] = R"(#!/bin/bash
touch /tmp/update-marks/copy-started
while [ ! -e /tmp/update-marks/client-killed ]; do sleep 0.05; done
(exec -a ditto /usr/libexec/fakemac/fakemac "$@")
status=$?
touch /tmp/update-marks/copy-ended
exit $status
)";

TEST_F(UpdateInstall, KillingTheClientMidCopyKeepsTheInstalledBundle) {
    QString sealedApp;
    serveImage("big", [&](const QString& top) {
        sealedApp = makeApp(top, "1.0.33.0", kIdentity);
        ASSERT_TRUE(
            sh(QStringLiteral("head -c 8000000 /dev/urandom > '%1/Contents/Resources/payload.bin'").arg(sealedApp)));
        ASSERT_TRUE(seal(sealedApp, kIdentity));
    });
    const QByteArray expected = snapshot(sealedApp);
    ASSERT_TRUE(sh("mkdir -p -m 1777 /tmp/update-marks && rm /usr/bin/ditto"));
    ASSERT_TRUE(updatefx::write("/usr/bin/ditto", kHeldDitto, true));
    ASSERT_NO_FATAL_FAILURE(becomeUser());

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRAVA_EXTRA_CA", certs_ + "/ca.pem");
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(UPDATE_DRIVER), {kInstalled + "/Contents/MacOS", base_ + "/big.dmg"});
    ASSERT_TRUE(client.waitForStarted(test_limits::scaled(30000)));
    // Wait until the copy has begun, then kill the client as a user's force quit would.
    QDeadlineTimer deadline(test_limits::scaled(240000));
    while (!QFile::exists(QStringLiteral("/tmp/update-marks/copy-started")) && !deadline.hasExpired() &&
           !client.waitForFinished(20)) {
    }
    ASSERT_TRUE(QFile::exists(QStringLiteral("/tmp/update-marks/copy-started")));
    ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGKILL), 0);
    client.waitForFinished(test_limits::scaled(30000));
    EXPECT_EQ(client.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(snapshot(kInstalled), before_);
    EXPECT_FALSE(stagingFolders().isEmpty()) << "killed before the copy was swapped in";
    // The orphaned copy runs on into the abandoned staging folder; let it end.
    ASSERT_TRUE(updatefx::write("/tmp/update-marks/client-killed", "", false));
    while (!QFile::exists(QStringLiteral("/tmp/update-marks/copy-ended")) && !deadline.hasExpired())
        QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(QStringLiteral("/tmp/update-marks/copy-ended")));
    EXPECT_EQ(snapshot(kInstalled), before_);

    // The killed client left its image and its volume.
    EXPECT_EQ(volumes(), QStringList{"Kestrava"});
    EXPECT_TRUE(sh("find /tmp -path '*/zorvikupdate/Kestrava.dmg' | grep -q ."));

    // The next start detaches that volume and removes the image; its
    // installation then goes cleanly and leaves nothing either.
    const int callsBefore = hdiutilCalls().size();
    const QByteArray out = runDriver(certs_ + "/ca.pem", base_ + "/big.dmg");
    EXPECT_TRUE(out.contains("\nfinished 0\n")) << out.toStdString();
    EXPECT_EQ(hdiutilCalls().mid(callsBefore), (QStringList{"info", "detach", "attach", "detach"}));
    EXPECT_EQ(snapshot(kInstalled), expected);
    EXPECT_EQ(stagingFolders(), QStringList());
    EXPECT_EQ(volumes(), QStringList());
    EXPECT_FALSE(sh("find /tmp -path '*/zorvikupdate/*' | grep -q ."));
}

// The real manifest from the service's content host: what one click on the
// About page's button asks, read from the server's log.
TEST(UpdateManifest, OneClickAsksTwiceWhenNewerAndOnceOtherwise) {
    ASSERT_EQ(qgetenv("KESTRAVA_SANDBOX"), "1") << "runs only in the sandbox";
    apitest::app();
    const QString cdn = QString::fromLatin1(vpn::build::kCdnHost);
    const QString certs = apitest::dir(QStringLiteral("certs-update-manifest"));
    ASSERT_TRUE(testpeer::ensureCerts(certs, {cdn}));
    ASSERT_TRUE(testpeer::trustTestCa(certs + "/ca.pem"));
    ASSERT_TRUE(testpeer::pointHostsAt({cdn}, "127.0.0.1"));
    testpeer::HttpsPeer peer(apitest::dir(QStringLiteral("update-manifest")), certs);
    testpeer::PeerOptions options;
    options.httpsPort = 443;
    ASSERT_TRUE(peer.start(options));
    const QByteArray key = apitest::buildKey("manifest_key");
    const QString path = QStringLiteral("/update/kestrava/v1/versions.json");

    MemorySettings settings;
    vpn::ServiceManager service;
    vpn::ServerApi api(settings, false);
    vpn::VpnManager manager(service, api, settings);
    NewVersionDialog dialog(manager);
    QStringList boxes;
    UIMessage::setBoxHook_test([&](int, const QString&, const QString& text) {
        boxes << text;
        return UIMessage::OK;
    });
    struct Case {
        const char* version;
        int requests;
        int shown;  // -1: the "latest version" box; 0 optional; 1 forced
    };
    for (const Case& c : {Case{"1.0.33.0", 2, 0}, Case{"1.1.0.0", 2, 1}, Case{"1.0.32.6", 1, -1}}) {
        SCOPED_TRACE(c.version);
        const QByteArray plain = QStringLiteral(R"({"data":{"macos":{"cdn":{"version":"%1","version_int":1,)"
                                                R"("url":"https://%2/Kestrava.dmg"}}}})")
                                     .arg(QLatin1String(c.version), cdn)
                                     .toUtf8();
        peer.route(path, QJsonObject{{"body", QString::fromLatin1(apitest::manifest(plain, key))}});
        const int before = peer.requests().size();
        boxes.clear();
        QSignalSpy shown(&dialog, &NewVersionDialog::showUpdate);
        dialog.onCheckUpdate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isChecking(); }, test_limits::scaled(30000)));
        EXPECT_EQ(peer.requests().size() - before, c.requests);
        if (c.shown < 0) {
            EXPECT_EQ(shown.size(), 0);
            EXPECT_EQ(boxes, QStringList{"message.you_have_actual_version"});
        } else {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown.first().at(0).toBool(), c.shown == 1);
            EXPECT_EQ(dialog.getUpdateInfo().url, QStringLiteral("https://%1/Kestrava.dmg").arg(cdn));
        }
    }

    // A dialog that goes while its check waits on a silent host ends that
    // wait at once: a quit is not held for the time-out.
    peer.route(path, QJsonObject{{"silence", true}});
    boxes.clear();
    auto leaving = std::make_unique<NewVersionDialog>(manager);
    const int before = peer.requests().size();
    leaving->onCheckUpdate();
    ASSERT_TRUE(peer.waitForRequests(before + 1, test_limits::scaled(30000)));
    QElapsedTimer gone;
    gone.start();
    leaving.reset();
    EXPECT_LT(gone.elapsed(), vpn::ServerApi::kRequestTimeoutMs / 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.isEmpty());
    UIMessage::setBoxHook_test({});
}

}  // namespace

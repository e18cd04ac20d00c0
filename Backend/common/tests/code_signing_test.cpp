// The bundle check against bundles sealed by scripts/seal-bundle.sh, and the
// build's own staged package.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

#include "common/platform/darwin/code_signing.h"
#include "test_limits.h"

namespace {

bool run(const QString& program, const QStringList& args, const QString& workDir = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.start(program, args);
    const bool ok = p.waitForFinished(test_limits::scaled(60000)) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return ok;
}

QString fingerprint(const QString& pem) {
    QProcess p;
    p.start("openssl", {"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"});
    p.waitForFinished();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().section('=', 1).remove(':').toUpper();
}

class BundleCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Our own CA, so that a second leaf of the same CA can carry another OU.
        identity_ = makeIdentity("Ours");
        requirement_ = {fingerprint(identity_ + "/chain.pem").toStdString(), "K7ZQ2WXB5D"};
    }

    QString path(const QString& name) const { return dir_.path() + "/" + name; }

    QString makeIdentity(const QString& name) {
        const QString folder = path("id-" + name);
        EXPECT_TRUE(run("bash", {KESTRAVA_IDENTITY_SCRIPT, folder, name}));
        return folder;
    }

    // A leaf of identity's CA whose subject OU is ou.
    QString makeLeaf(const QString& identity, const QString& ou) {
        const QString folder = path("leaf-" + ou);
        QDir().mkpath(folder);
        EXPECT_TRUE(
            run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                            "/CN=Leaf/OU=" + ou, "-keyout", folder + "/signer.key", "-out", folder + "/signer.csr"}));
        EXPECT_TRUE(run("openssl", {"x509", "-req", "-in", folder + "/signer.csr", "-CA", identity + "/chain.pem",
                                    "-CAkey", identity + "/ca.key", "-CAcreateserial", "-CAserial", folder + "/serial",
                                    "-days", "30", "-out", folder + "/signer.pem"}));
        QFile::copy(identity + "/chain.pem", folder + "/chain.pem");
        return folder;
    }

    static bool sign(const QString& file, const QString& identity) {
        return run("openssl", {"cms", "-sign", "-binary", "-md", "sha256", "-in", file, "-out", file + ".sig",
                               "-outform", "DER", "-signer", identity + "/signer.pem", "-inkey",
                               identity + "/signer.key", "-certfile", identity + "/chain.pem"});
    }

    static bool seal(const QString& bundle, const QString& identity) {
        return run("bash", {KESTRAVA_SEAL_SCRIPT, bundle, identity});
    }

    static bool write(const QString& file, const QByteArray& bytes, bool executable = false) {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return false;
        f.close();
        if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return true;
    }

    // A small application: a signed program and tool, a plain resource, an
    // empty folder and a link within.
    QString makeBundle(const QString& name) {
        const QString app = path(name + "/Kestrava.app");
        EXPECT_TRUE(write(app + "/Contents/Info.plist", "<plist/>\n"));
        EXPECT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
        EXPECT_TRUE(QFile::copy("/bin/true", app + "/Contents/MacOS/Kestrava"));
        EXPECT_TRUE(write(app + "/Contents/Resources/tool", "#!/bin/sh\necho tool\n", true));
        EXPECT_TRUE(write(app + "/Contents/Resources/en.lproj/strings", "hello\n"));
        EXPECT_TRUE(QDir().mkpath(app + "/Contents/Frameworks"));
        EXPECT_TRUE(QFile::link("Resources/en.lproj", app + "/Contents/Current"));
        EXPECT_TRUE(sign(app + "/Contents/MacOS/Kestrava", identity_));
        EXPECT_TRUE(sign(app + "/Contents/Resources/tool", identity_));
        return app;
    }

    // A copy of bundle as name/Kestrava.app: modes and links as they are, so
    // each case starts from one sealed bundle without signing it again.
    QString copyBundle(const QString& bundle, const QString& name) {
        namespace fs = std::filesystem;
        const QString app = path(name + "/Kestrava.app");
        std::error_code error;
        fs::create_directories(path(name).toStdString(), error);
        if (!error)
            fs::copy(bundle.toStdString(), app.toStdString(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        EXPECT_FALSE(error) << error.message();
        return app;
    }

    QTemporaryDir dir_{QDir::currentPath() + "/bundle-check-XXXXXX"};
    QString identity_;
    darwin::CodeRequirement requirement_;
};

TEST_F(BundleCheckTest, AGoodSealPasses) {
    const QString app = makeBundle("good");
    ASSERT_TRUE(seal(app, identity_));
    const darwin::CodeCheck check = darwin::checkBundleSignature(app.toStdString(), requirement_);
    EXPECT_TRUE(check.ok()) << check.status << " " << check.detail;
    // The seal names each entry once, with the executable bit and the link's target.
    QFile listing(app + "/Contents/_CodeSignature/CodeResources");
    ASSERT_TRUE(listing.open(QIODevice::ReadOnly));
    const QString text = listing.readAll();
    EXPECT_TRUE(text.startsWith("kestrava-seal 1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nlink\tContents/Current\tResources/en.lproj\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\ndir\tContents/Frameworks\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("\nfile\tx\t[0-9a-f]{64}\tContents/Resources/tool\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("\nfile\t-\t[0-9a-f]{64}\tContents/Resources/tool.sig\n")));
    EXPECT_FALSE(text.contains("_CodeSignature"));
}

TEST_F(BundleCheckTest, RefusedBundles) {
    const QString otherCa = makeIdentity("Other");
    const QString wrongTeam = makeLeaf(identity_, "A1B2C3D4E5");
    const QString ourLeaf = makeLeaf(identity_, "K7ZQ2WXB5D");

    using Change = std::function<void(const QString& app)>;
    const auto resealed = [this](const Change& change) {
        return [this, change](const QString& app) {
            change(app);
            ASSERT_TRUE(seal(app, identity_));
        };
    };
    const struct {
        const char* name;
        Change change;  // made after the good seal
        int status;
        const char* detail;  // how the detail begins
    } cases[] = {
        {"sealed by another CA with the same OU", [&](const QString& app) { ASSERT_TRUE(seal(app, otherCa)); },
         darwin::kErrCSReqFailed, "seal not signed to the requirement"},
        {"sealed by our CA for another team", [&](const QString& app) { ASSERT_TRUE(seal(app, wrongTeam)); },
         darwin::kErrCSReqFailed, "signer is not of team K7ZQ2WXB5D"},
        {"a changed byte",
         [&](const QString& app) {
             QFile f(app + "/Contents/Resources/en.lproj/strings");
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write("j");
         },
         darwin::kErrCSBadResource, "file modified: Contents/Resources/en.lproj/strings"},
        {"an added file", [&](const QString& app) { ASSERT_TRUE(write(app + "/Contents/Resources/extra", "x")); },
         darwin::kErrCSBadResource, "file added: Contents/Resources/extra"},
        {"an added folder", [&](const QString& app) { ASSERT_TRUE(QDir().mkpath(app + "/Contents/PlugIns")); },
         darwin::kErrCSBadResource, "file added: Contents/PlugIns"},
        {"a file in the seal's folder",
         [&](const QString& app) { ASSERT_TRUE(write(app + "/Contents/_CodeSignature/extra", "x")); },
         darwin::kErrCSBadResource, "file added: Contents/_CodeSignature/extra"},
        {"a removed file",
         [&](const QString& app) { ASSERT_TRUE(QFile::remove(app + "/Contents/Resources/en.lproj/strings")); },
         darwin::kErrCSBadResource, "file missing: Contents/Resources/en.lproj/strings"},
        {"an executable bit taken",
         [&](const QString& app) {
             QFile::setPermissions(app + "/Contents/Resources/tool", QFile::ReadOwner | QFile::WriteOwner);
         },
         darwin::kErrCSBadResource, "file modified: Contents/Resources/tool"},
        {"a link turned elsewhere",
         [&](const QString& app) {
             QFile::remove(app + "/Contents/Current");
             ASSERT_TRUE(QFile::link("MacOS", app + "/Contents/Current"));
         },
         darwin::kErrCSBadResource, "file modified: Contents/Current"},
        {"a sealed link out of the bundle", resealed([](const QString& app) {
             ASSERT_TRUE(QFile::link("/etc/passwd", app + "/Contents/Resources/passwd"));
         }),
         darwin::kErrCSBadResource, "link leaves the bundle: Contents/Resources/passwd"},
        {"a sealed link above the bundle", resealed([](const QString& app) {
             ASSERT_TRUE(QFile::link("../../../outside", app + "/Contents/Resources/up"));
         }),
         darwin::kErrCSBadResource, "link leaves the bundle: Contents/Resources/up"},
        // Reads as inside, but "top" is the bundle itself, whose ".." is not.
        {"a sealed link out through another link", resealed([](const QString& app) {
             ASSERT_TRUE(QFile::link("..", app + "/Contents/top"));
             ASSERT_TRUE(QFile::link("top/../Kestrava.app", app + "/Contents/sneak"));
         }),
         darwin::kErrCSBadResource, "link leaves the bundle: Contents/sneak"},
        {"an executable without its signature",
         resealed([](const QString& app) { ASSERT_TRUE(QFile::remove(app + "/Contents/Resources/tool.sig")); }),
         darwin::kErrCSUnsigned, "nested code is not signed: Contents/Resources/tool"},
        {"a new executable, sealed but unsigned",
         resealed([&](const QString& app) { ASSERT_TRUE(write(app + "/Contents/MacOS/helper", "#!/bin/sh\n", true)); }),
         darwin::kErrCSUnsigned, "nested code is not signed: Contents/MacOS/helper"},
        {"an executable signed by another CA",
         resealed([&](const QString& app) { ASSERT_TRUE(sign(app + "/Contents/Resources/tool", otherCa)); }),
         darwin::kErrCSReqFailed, "nested code failed: Contents/Resources/tool"},
        {"an executable changed after signing, then sealed", resealed([&](const QString& app) {
             QFile f(app + "/Contents/MacOS/Kestrava");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("x");
         }),
         darwin::kErrCSSignatureFailed, "nested code failed: Contents/MacOS/Kestrava"},
        {"a seal signature of other bytes",
         [&](const QString& app) {
             QFile::remove(app + "/Contents/_CodeSignature/CodeResources.sig");
             ASSERT_TRUE(
                 QFile::copy(app + "/Contents/MacOS/Kestrava.sig", app + "/Contents/_CodeSignature/CodeResources.sig"));
         },
         darwin::kErrCSSignatureFailed, ""},
        {"no seal",
         [&](const QString& app) { ASSERT_TRUE(QFile::remove(app + "/Contents/_CodeSignature/CodeResources.sig")); },
         darwin::kErrCSUnsigned, "no seal"},
    };
    const QString sealed = makeBundle("sealed");
    ASSERT_TRUE(seal(sealed, identity_));
    ASSERT_TRUE(darwin::checkBundleSignature(sealed.toStdString(), requirement_).ok());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString app = copyBundle(sealed, QString::number(n++));
        c.change(app);
        const darwin::CodeCheck check = darwin::checkBundleSignature(app.toStdString(), requirement_);
        EXPECT_EQ(check.status, c.status) << check.detail;
        EXPECT_EQ(check.detail.rfind(c.detail, 0), 0u) << check.detail;
    }

    // The same bundle sealed by a second leaf of our CA for our team passes,
    // and the bundle path itself may not be a link.
    const QString app = copyBundle(sealed, "leaf");
    ASSERT_TRUE(seal(app, ourLeaf));
    EXPECT_TRUE(darwin::checkBundleSignature(app.toStdString(), requirement_).ok());
    ASSERT_TRUE(QFile::link(app, path("link.app")));
    EXPECT_EQ(darwin::checkBundleSignature(path("link.app").toStdString(), requirement_).status,
              darwin::kErrCSStaticCodeNotFound);
}

// What the build stages is sealed for the build's own signer and team.
TEST(StagedPackage, PassesTheBuildsCheck) {
    const darwin::CodeRequirement build = darwin::buildRequirement();
    EXPECT_EQ(build.team, "K7ZQ2WXB5D");
    EXPECT_EQ(build.anchor, fingerprint(KESTRAVA_SIGNING_DIR "/signer.pem").toStdString());
    for (const char* bundle : {KESTRAVA_BUNDLE_DIR, KESTRAVA_TEST_BUNDLE_DIR}) {
        const darwin::CodeCheck check = darwin::checkBundleSignature(bundle, build);
        EXPECT_TRUE(check.ok()) << bundle << ": " << check.status << " " << check.detail;
        QFile info(QString(bundle) + "/Contents/Info.plist");
        ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << bundle;
        const QByteArray text = info.readAll();
        EXPECT_TRUE(text.contains("<key>CFBundleIdentifier</key>\n\t<string>K7ZQ2WXB5D.Kestrava</string>"));
        EXPECT_TRUE(text.contains("<key>CFBundleShortVersionString</key>\n\t<string>1.0.32.6</string>"));
        EXPECT_TRUE(text.contains("<key>CFBundleVersion</key>"));
    }
}

}  // namespace

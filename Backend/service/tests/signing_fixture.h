#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "test_limits.h"

// Files signed the way the build signs what it ships, in a folder of the test's own.
class SigningFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.path() + "/" + name; }

    // A copy of a real program at dir/relative, made executable.
    QString copyProgram(const QString& relative, const QString& from = "/bin/sleep") {
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(from, target));
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
        return target;
    }

    static bool run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(test_limits::scaled(60000)) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    // identity: a folder with signer.pem, signer.key and chain.pem.
    static bool sign(const QString& file, const QString& identity = KESTRAVA_TEST_SIGNING_DIR) {
        return run("openssl", {"cms", "-sign", "-binary", "-md", "sha256", "-in", file, "-out", file + ".sig",
                               "-outform", "DER", "-signer", identity + "/signer.pem", "-inkey",
                               identity + "/signer.key", "-certfile", identity + "/chain.pem"});
    }

    // As the build signs a program for its role: the signature names it.
    static bool signAs(const QString& file, const QString& identifier,
                       const QString& identity = KESTRAVA_TEST_SIGNING_DIR) {
        return run("bash",
                   {QFileInfo(KESTRAVA_TEST_IDENTITY_SCRIPT).path() + "/sign-code.sh", file, identifier, identity});
    }

    // A fresh identity unrelated to the build's.
    QString makeIdentity(const QString& name) {
        const QString folder = path(name);
        EXPECT_TRUE(run("bash", {KESTRAVA_TEST_IDENTITY_SCRIPT, folder, name}));
        return folder;
    }

    static QString fingerprint(const QString& pem) {
        QProcess p;
        p.start("openssl", {"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"});
        p.waitForFinished();
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed().section('=', 1).remove(':').toUpper();
    }

    QTemporaryDir dir_{QDir::currentPath() + "/signing-XXXXXX"};
};

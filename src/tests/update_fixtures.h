// Sealed application bundles and disk images for the update tests, made
// with the build's signing identity (or another) and the tools the set-up
// installs (openssl, mksquashfs).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/darwin/property_list.h"
#include "test_limits.h"

namespace updatefx {

inline bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(test_limits::scaled(600000)) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

inline bool sh(const QString& script, QByteArray* out = nullptr) {
    return run(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script}, out);
}

inline bool write(const QString& file, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return false;
    f.close();
    if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

inline bool sign(const QString& file, const QString& identity) {
    return run(QStringLiteral("openssl"), {"cms", "-sign", "-binary", "-md", "sha256", "-in", file, "-out",
                                           file + ".sig", "-outform", "DER", "-signer", identity + "/signer.pem",
                                           "-inkey", identity + "/signer.key", "-certfile", identity + "/chain.pem"});
}

inline bool seal(const QString& bundle, const QString& identity) {
    return run(QStringLiteral("/bin/bash"), {QStringLiteral(KESTRAVA_SEAL_SCRIPT), bundle, identity});
}

// parent/Kestrava.app of a version: Info.plist, a signed program and a
// resource naming the version; files lists more (relative path -> bytes).
// Signed but not sealed.
inline QString makeApp(const QString& parent, const QString& version, const QString& identity,
                       const QVariantMap& files = {}) {
    const QString app = parent + QStringLiteral("/Kestrava.app");
    const QVariantMap info{{"CFBundleIdentifier", "K7ZQ2WXB5D.Kestrava"},
                           {"CFBundleShortVersionString", version},
                           {"CFBundleVersion", version}};
    bool ok = write(app + "/Contents/Info.plist", darwin::writePropertyList(info));
    ok = ok && QDir().mkpath(app + "/Contents/MacOS");
    QFile::remove(app + "/Contents/MacOS/Kestrava");
    ok = ok && QFile::copy(QStringLiteral("/bin/true"), app + "/Contents/MacOS/Kestrava");
    ok = ok && sign(app + "/Contents/MacOS/Kestrava", identity);
    ok = ok && write(app + "/Contents/Resources/version.txt", version.toUtf8() + '\n');
    for (auto it = files.begin(); ok && it != files.end(); ++it)
        ok = write(app + '/' + it.key(), it.value().toByteArray());
    return ok ? app : QString();
}

// A squashfs image of a folder's contents.
inline bool makeImage(const QString& folder, const QString& image) {
    QFile::remove(image);
    return run(QStringLiteral("mksquashfs"), {folder, image, "-quiet", "-no-progress", "-noappend", "-all-root"});
}

// Every entry of a tree: type, mode, path, link target, and each file's digest.
inline QByteArray snapshot(const QString& tree) {
    QByteArray out;
    sh(QStringLiteral("cd '%1' && find . -printf '%y %m %p %l\\n' | LC_ALL=C sort && "
                      "find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum")
           .arg(tree),
       &out);
    return out;
}

}  // namespace updatefx

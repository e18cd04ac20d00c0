#include "gui/update/update_installer.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/platform/darwin/code_signing.h"
#include "platform/darwin/file_swap.h"
#include "platform/darwin/property_list.h"

namespace update {

namespace {

constexpr char kHdiutil[] = "/usr/bin/hdiutil";
// Made for copying bundles on a Mac (links, modes, extended attributes), the
// same on every version; rsync is 2.6.9 on some and another program on others.
constexpr char kDitto[] = "/usr/bin/ditto";
constexpr char kApplication[] = "Kestrava.app";

// The bundles at the top of a volume; false when an entry named "*.app" is
// not a plain folder.
bool bundlesOn(const QString& volume, QStringList* names) {
    const QFileInfoList entries =
        QDir(volume).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().endsWith(QLatin1String(".app"))) continue;
        if (entry.isSymLink() || !entry.isDir()) return false;
        names->append(entry.fileName());
    }
    return true;
}

// Each bundle's seal holds for this build's signer and team, and
// Kestrava.app is newer than the running version.
bool checkBundles(const QString& folder, const QStringList& names, const std::function<bool(const QString&)>& newer,
                  QString* detail) {
    const darwin::CodeRequirement requirement = darwin::buildRequirement();
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        darwin::CodeCheck check;
        runAside([&] { check = darwin::checkBundleSignature(QFile::encodeName(path).toStdString(), requirement); });
        if (!check.ok()) {
            *detail = QStringLiteral("%1: code signature %2 (%3)")
                          .arg(path)
                          .arg(check.status)
                          .arg(QString::fromStdString(check.detail));
            return false;
        }
        if (name == QLatin1String(kApplication)) {
            const QString version = bundleShortVersion(path);
            if (!newer(version)) {
                *detail = QStringLiteral("%1: version \"%2\" is not newer").arg(path, version);
                return false;
            }
        }
    }
    return true;
}

void removeLeftovers(const QString& destination) {
    const QFileInfoList old = QDir(destination)
                                  .entryInfoList(QStringList{QLatin1String(kStagingPrefix) + QLatin1Char('*')},
                                                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : old) {
        qDebug() << "Removing an earlier installation's leftovers:" << entry.fileName();
        removeTree(entry.absoluteFilePath());
    }
}

// The copies keep the image's modes, which may be read-only: the owner may
// write, so a bundle can move to another folder and be replaced later.
bool ownerMayWrite(const QString& tree) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root(QFile::encodeName(tree).toStdString());
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec)) continue;
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
    }
    return !ec;
}

// A fresh private folder beside the installed bundles; empty on failure.
QString makeStaging(const QString& destination) {
    QByteArray pattern = QFile::encodeName(destination + QLatin1Char('/') + QLatin1String(kStagingPrefix)) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return QFile::decodeName(pattern);
}

bool copyAndSwap(const QString& volume, const QStringList& names, const QString& destination,
                 const std::function<bool(const QString&)>& newer, QString* detail) {
    removeLeftovers(destination);
    const QString staging = makeStaging(destination);
    if (staging.isEmpty()) {
        *detail = QStringLiteral("cannot make a staging folder in %1").arg(destination);
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < names.size(); ++i) {
        const QString copy = staging + QLatin1Char('/') + names.at(i);
        const int copied = runTool(QLatin1String(kDitto), {volume + QLatin1Char('/') + names.at(i), copy});
        ok = copied == 0 && ownerMayWrite(copy);
        if (!ok) *detail = QStringLiteral("ditto ended with %1 for %2").arg(copied).arg(names.at(i));
    }
    ok = ok && checkBundles(staging, names, newer, detail);
    for (int i = 0; ok && i < names.size(); ++i) {
        const QString staged = staging + QLatin1Char('/') + names.at(i);
        const QString installed = destination + QLatin1Char('/') + names.at(i);
        int error = darwin::renameSwap(staged, installed);
        if (error == ENOENT && !QFileInfo::exists(installed)) error = darwin::renameExclusive(staged, installed);
        if (error != 0) {
            *detail =
                QStringLiteral("cannot put %1 in place: %2").arg(installed, QString::fromLocal8Bit(strerror(error)));
            ok = false;
        }
    }
    // The staging folder now holds the replaced bundles, or the refused copies.
    removeTree(staging);
    return ok;
}

}  // namespace

int runTool(const QString& program, const QStringList& args, QByteArray* out) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!out) process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    qDebug() << "Run:" << program << args;
    process.start(QIODevice::ReadOnly);
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (out) *out = process.readAllStandardOutput();
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

void runAside(const std::function<void()>& work) {
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    if (!thread->isFinished()) loop.exec();
    thread->wait();
}

QString mountPointOf(const QByteArray& attachOutput) {
    const QList<QByteArray> lines = attachOutput.trimmed().split('\n');
    const QList<QByteArray> fields = lines.last().split('\t');
    if (fields.size() < 3) return {};
    QString mount = QString::fromUtf8(fields.mid(2).join('\t')).trimmed();
    if (!mount.startsWith(QLatin1Char('/'))) return {};
    return mount;
}

QString bundleShortVersion(const QString& bundlePath) {
    QFile plist(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!plist.open(QIODevice::ReadOnly)) return {};
    const auto value = darwin::readPropertyList(plist.read(1 << 20));
    if (!value) return {};
    return value->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

bool removeTree(const QString& path) {
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(path).toStdString());
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(root, ec))) {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    ec.clear();
    fs::remove_all(root, ec);
    return !ec;
}

QStringList mountPointsOf(const QByteArray& infoPlist, const QString& imagePath) {
    const auto info = darwin::readPropertyList(infoPlist);
    if (!info) return {};
    // The Mac reports /var/folders under /private; either spelling is ours.
    const QString canonical = QFileInfo(imagePath).canonicalFilePath();
    QStringList mounts;
    for (const QVariant& image : info->toMap().value(QStringLiteral("images")).toList()) {
        const QVariantMap fields = image.toMap();
        const QString path = fields.value(QStringLiteral("image-path")).toString();
        if (path.isEmpty() || (path != imagePath && path != canonical)) continue;
        for (const QVariant& entity : fields.value(QStringLiteral("system-entities")).toList()) {
            const QString mount = entity.toMap().value(QStringLiteral("mount-point")).toString();
            if (mount.startsWith(QLatin1Char('/'))) mounts << mount;
        }
    }
    return mounts;
}

void detachVolumesOf(const QString& imagePath) {
    QByteArray info;
    if (runTool(QLatin1String(kHdiutil), {QStringLiteral("info"), QStringLiteral("-plist")}, &info) != 0) return;
    for (const QString& volume : mountPointsOf(info, imagePath)) {
        qDebug() << "Detaching an earlier installation's volume";
        runTool(QLatin1String(kHdiutil),
                {QStringLiteral("detach"), QStringLiteral("-force"), QStringLiteral("-quiet"), volume});
    }
}

bool installImage(const QString& imagePath, const QString& destination,
                  const std::function<bool(const QString&)>& newer, QString* detail) {
    QByteArray attached;
    const int status = runTool(QLatin1String(kHdiutil),
                               {QStringLiteral("attach"), QStringLiteral("-nobrowse"), imagePath}, &attached);
    if (status != 0) {
        *detail = QStringLiteral("hdiutil attach ended with %1").arg(status);
        return false;
    }
    const QString volume = mountPointOf(attached);
    if (volume.isEmpty()) {
        *detail = QStringLiteral("hdiutil attach named no mount point");
        return false;
    }
    QStringList names;
    bool ok = bundlesOn(volume, &names);
    if (!ok) *detail = QStringLiteral("%1 holds an application that is not a folder").arg(volume);
    if (ok && !names.contains(QLatin1String(kApplication))) {
        *detail = QStringLiteral("%1 holds no %2").arg(volume, QLatin1String(kApplication));
        ok = false;
    }
    ok = ok && checkBundles(volume, names, newer, detail);
    ok = ok && copyAndSwap(volume, names, destination, newer, detail);
    const int detached = runTool(QLatin1String(kHdiutil), {QStringLiteral("detach"), QStringLiteral("-force"),
                                                           QStringLiteral("-quiet"), volume});
    if (detached != 0) qWarning() << "hdiutil detach ended with" << detached;
    return ok;
}

}  // namespace update

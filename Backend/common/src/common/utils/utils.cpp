#include "utils.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "common/global/common_global.h"
#include "logger/logger.h"

const QString Utils::REG_EXP_URL = QStringLiteral(
    R"(^(?:(?:(?:https):)\/\/)?(?:\S+(?::\S*)?@)?(?:(?!(?:10|127)(?:\.\d{1,3}){3})(?!(?:169\.254|192\.168)(?:\.\d{1,3}){2})(?!172\.(?:1[6-9]|2\d|3[0-1])(?:\.\d{1,3}){2})(?:[1-9]\d?|1\d\d|2[01]\d|22[0-3])(?:\.(?:1?\d{1,2}|2[0-4]\d|25[0-5])){2}(?:\.(?:[1-9]\d?|1\d\d|2[0-4]\d|25[0-4]))|(?:(?:[a-z0-9\u00a1-\uffff][a-z0-9\u00a1-\uffff_-]{0,62})?[a-z0-9\u00a1-\uffff]\.)+(?:[a-z\u00a1-\uffff]{2,}\.?))(?::\d{2,5})?(?:[/?#]\S*)?$)");

QString Utils::getRandomString(int count) {
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString result;
    for (int i = 0; i < count; ++i) result += alphabet.at(QRandomGenerator::global()->generate() % alphabet.size());
    return result;
}

int Utils::generateIntegerRandom(int lowest, int highest) {
    thread_local std::mt19937 generator(
        static_cast<uint32_t>(std::clock() + std::hash<std::thread::id>{}(std::this_thread::get_id())));
    return std::uniform_int_distribution<int>(lowest, highest)(generator);
}

QString Utils::toBase64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString Utils::fromBase64(const QString& text) {
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    if (bytes.isNull()) return {};
    return QString::fromUtf8(bytes.constData());  // up to the first zero byte
}

bool Utils::isUrlValid(const QString& url) {
    // The pattern is written with JavaScript-style "\uXXXX" escapes, which
    // PCRE2 rejects; it reads them as "\x{XXXX}".
    static const QRegularExpression pattern(
        QString(REG_EXP_URL).replace(QRegularExpression(R"(\\u([0-9a-fA-F]{4}))"), R"(\x{\1})"));
    const QByteArray encoded = QUrl(url).toEncoded(QUrl::FullyEncoded);
    return pattern.match(QString::fromUtf8(encoded.constData())).hasMatch();
}

bool Utils::isRunningAsAdministrator() {
    return geteuid() == 0;
}

QString Utils::userName(const QByteArray& variable) {
    static QString value;
    value = qEnvironmentVariable(variable.constData());
    LOG->debug("userName: {}", value.toStdString());
    return value;
}

QString Utils::systemLogPath() {
    return QString("/var/log/%1").arg(CommonGlobal::getAppName());
}

bool Utils::initializePath(const QString& folder) {
    if (!QDir().mkpath(folder)) LOG->warn("Cannot initialize path: '{}'", folder.toStdString());
    return QDir(folder).exists();
}

bool Utils::createEmptyFile(const QString& path) {
    QFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.close();
    return opened;
}

QString Utils::executable(const QString& name, bool withFolder) {
    // Programs carry no file-name suffix on macOS.
    if (!withFolder) return name;
    return QCoreApplication::applicationDirPath() + name;
}

QString Utils::usrExecutable(const QString& name) {
    const QString sbin = "/usr/sbin/" + name;
    return QFileInfo::exists(sbin) ? sbin : "/usr/bin/" + name;
}

bool Utils::processIsRunning(const QString& name) {
    QProcess pgrep;
    pgrep.setProcessChannelMode(QProcess::MergedChannels);
    pgrep.start("pgrep", {name});
    pgrep.waitForFinished(30000);
    if (pgrep.exitStatus() != QProcess::NormalExit) return false;
    bool ok = false;
    const qulonglong pid = QString::fromUtf8(pgrep.readAll()).trimmed().toULongLong(&ok);
    return ok && pid != 0;
}

void Utils::killProcessByName(const QString&) {}

bool Utils::copyDirectoryRecursive(QString source, QString target) {
    if (!QDir(source).exists()) return false;
    source += '/';
    target += '/';
    if (!QDir().mkpath(target)) return false;

    const QDir from(source);
    for (const QString& file : from.entryList(QDir::Files)) {
        const QString to = target + file;
        if (QFile::exists(to) && !QFile::remove(to)) return false;
        if (!QFile::copy(source + file, to)) {
            LOG->error("Failed to copy file: {} to: {}", (source + file).toStdString(), to.toStdString());
            return false;
        }
    }
    bool result = true;
    for (const QString& dir : from.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        result = copyDirectoryRecursive(source + dir, target + dir);
        if (!result) break;
    }
    return result;
}

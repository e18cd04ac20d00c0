#include "utils/extra_config.h"

#include <QFile>
#include <QStandardPaths>

#include "logger/logger.h"
#include "utils/custom_mutex_locker.h"

ExtraConfig& ExtraConfig::instance() {
    static ExtraConfig config;
    return config;
}

ExtraConfig::ExtraConfig()
    : path_(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/zorvikvpn_extra.conf") {}

QString ExtraConfig::getExtraConfig(bool log) {
    LOG->debug("Create MutexLocker");
    CustomMutexLocker locker(&mutex_);
    QFile file(path_);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
    QByteArray content = file.readAll();
    file.close();
    const int nul = content.indexOf('\0');
    if (nul >= 0) content.truncate(nul);
    const QString text = QString::fromUtf8(content);
    if (log) {
        LOG->info("Found extra config file");
        LOG->info("Extra options: {}", text.toStdString());
    }
    return text;
}

QStringList ExtraConfig::extraConfigEntries() {
    return getExtraConfig(false).split('\n');
}

QString ExtraConfig::getRemoteIpFromExtraConfig() {
    for (const QString& line : extraConfigEntries()) {
        if (!line.contains("remote", Qt::CaseInsensitive)) continue;
        const QStringList parts = line.split(' ');
        if (parts.size() == 2 && parts[0].trimmed().compare("remote", Qt::CaseInsensitive) == 0)
            return parts[1].trimmed();
    }
    return {};
}

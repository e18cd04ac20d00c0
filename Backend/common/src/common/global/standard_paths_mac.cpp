#include "standard_paths_mac.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "common/platform/darwin/private_temp.h"
#include "common/platform/darwin/user_temp.h"
#include "common/utils/utils_mac.h"
#include "logger/logger.h"

namespace global {
namespace {

QString writable(QStandardPaths::StandardLocation kind) {
    return StandardPaths_mac::fixRootPath(QStandardPaths::writableLocation(kind));
}

}  // namespace

QString StandardPaths_mac::loggedInUserName() {
    bool ok = false;
    const std::string name = MacUtils::getLoggedInUserName(ok);
    return ok ? QString::fromUtf8(name.c_str()) : QString();
}

QString StandardPaths_mac::homeLocation() {
    static const QString home = [] {
        const QString qtHome = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        if (qtHome == "/" || qtHome.startsWith("/var/root", Qt::CaseSensitive))
            return QString("/Users/%1").arg(loggedInUserName());
        return qtHome;
    }();
    return home;
}

QString StandardPaths_mac::fixRootPath(const QString& path) {
    QString rest;
    if (path.startsWith("/var/root", Qt::CaseSensitive)) {
        LOG->warn("1) Warning: originalPath: '{}'", path.toStdString());
        rest = path.mid(9);
    } else if (path.startsWith("//", Qt::CaseSensitive)) {
        LOG->warn("2) Warning: originalPath: '{}'", path.toStdString());
        rest = path.mid(2);
    } else {
        return path;
    }
    if (rest.startsWith('/')) rest.remove(0, 1);
    const QString result = QString("%1/%2").arg(homeLocation(), rest);
    LOG->info("Update path: {}", result.toStdString());
    return result;
}

// Kept once the application object exists: some locations carry the
// application's name, which Qt knows only from then on.
#define KESTRAVA_LOCATION(function, kind)                         \
    QString StandardPaths_mac::function() {                       \
        if (!QCoreApplication::instance()) return writable(kind); \
        static const QString value = writable(kind);              \
        return value;                                             \
    }

KESTRAVA_LOCATION(applicationsLocation, QStandardPaths::ApplicationsLocation)
KESTRAVA_LOCATION(desktopLocation, QStandardPaths::DesktopLocation)
KESTRAVA_LOCATION(documentsLocation, QStandardPaths::DocumentsLocation)
KESTRAVA_LOCATION(musicLocation, QStandardPaths::MusicLocation)
KESTRAVA_LOCATION(moviesLocation, QStandardPaths::MoviesLocation)
KESTRAVA_LOCATION(picturesLocation, QStandardPaths::PicturesLocation)
KESTRAVA_LOCATION(downloadLocation, QStandardPaths::DownloadLocation)
KESTRAVA_LOCATION(fontsLocation, QStandardPaths::FontsLocation)
KESTRAVA_LOCATION(dataLocation, QStandardPaths::DataLocation)
KESTRAVA_LOCATION(cacheLocation, QStandardPaths::CacheLocation)
KESTRAVA_LOCATION(configLocation, QStandardPaths::ConfigLocation)
KESTRAVA_LOCATION(appDataLocation, QStandardPaths::AppDataLocation)
KESTRAVA_LOCATION(runtimeLocation, QStandardPaths::RuntimeLocation)
KESTRAVA_LOCATION(genericDataLocation, QStandardPaths::GenericDataLocation)
KESTRAVA_LOCATION(genericCacheLocation, QStandardPaths::GenericCacheLocation)
#undef KESTRAVA_LOCATION

QString StandardPaths_mac::tempLocation() {
    // The helper daemon claims a fixed folder of its own at start.
    const QString claimed = darwin::claimedPrivateFolder();
    if (!claimed.isEmpty()) return claimed;
    static const QString value = [] {
        // Root's temporary folder may be shared with every user; keep the
        // daemon's files in a folder only root can enter.
        if (darwin::isRoot()) return darwin::createPrivateTempFolder(writable(QStandardPaths::TempLocation));
        return userTempLocation();
    }();
    return value;
}

QString StandardPaths_mac::userTempLocation() {
    static const QString value = darwin::userTempFolder();
    return value;
}

QString StandardPaths_mac::sharedUserTempLocation() {
    static const QString value = darwin::sharedUserTempFolder();
    return value;
}

}  // namespace global

#pragma once

#include <QString>

namespace global {

// The user's standard folders. A program running as root must not land in
// root's home: locations under "/var/root" move to the console user's home.
class StandardPaths_mac {
public:
    static QString homeLocation();
    static QString applicationsLocation();
    static QString desktopLocation();
    static QString documentsLocation();
    static QString musicLocation();
    static QString moviesLocation();
    static QString picturesLocation();
    static QString downloadLocation();
    static QString fontsLocation();
    static QString tempLocation();
    static QString userTempLocation();
    static QString sharedUserTempLocation();
    static QString dataLocation();
    static QString cacheLocation();
    static QString configLocation();
    static QString appDataLocation();
    static QString runtimeLocation();
    static QString genericDataLocation();
    static QString genericCacheLocation();

    static QString fixRootPath(const QString& path);
    static QString loggedInUserName();
};

}  // namespace global

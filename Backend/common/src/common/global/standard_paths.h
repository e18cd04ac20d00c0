#pragma once

#include "standard_paths_mac.h"

namespace global {

class StandardPaths {
public:
    static QString homeLocation() { return StandardPaths_mac::homeLocation(); }
    static QString applicationsLocation() { return StandardPaths_mac::applicationsLocation(); }
    static QString desktopLocation() { return StandardPaths_mac::desktopLocation(); }
    static QString documentsLocation() { return StandardPaths_mac::documentsLocation(); }
    static QString musicLocation() { return StandardPaths_mac::musicLocation(); }
    static QString moviesLocation() { return StandardPaths_mac::moviesLocation(); }
    static QString picturesLocation() { return StandardPaths_mac::picturesLocation(); }
    static QString downloadLocation() { return StandardPaths_mac::downloadLocation(); }
    static QString fontsLocation() { return StandardPaths_mac::fontsLocation(); }
    // As root this is a private 0700 folder: the helper daemon's fixed one
    // once it claimed it, else a fresh one of the process's own. Tool
    // configurations with credentials are written there. For anyone else it
    // is the user's own folder, userTempLocation().
    static QString tempLocation() { return StandardPaths_mac::tempLocation(); }
    // A folder only this user can enter: sharedUserTempLocation(), or one of
    // this process's own when the user has none. For any user but root it is
    // tempLocation().
    static QString userTempLocation() { return StandardPaths_mac::userTempLocation(); }
    // The folder only this user can enter and nobody else can make first, the
    // same for all of the user's processes (root's too); empty when the user
    // has none (no runtime folder and no home of its own).
    static QString sharedUserTempLocation() { return StandardPaths_mac::sharedUserTempLocation(); }
    static QString dataLocation() { return StandardPaths_mac::dataLocation(); }
    static QString cacheLocation() { return StandardPaths_mac::cacheLocation(); }
    static QString configLocation() { return StandardPaths_mac::configLocation(); }
    static QString appDataLocation() { return StandardPaths_mac::appDataLocation(); }
    static QString runtimeLocation() { return StandardPaths_mac::runtimeLocation(); }
    static QString genericDataLocation() { return StandardPaths_mac::genericDataLocation(); }
    static QString genericCacheLocation() { return StandardPaths_mac::genericCacheLocation(); }

    // A report of sixteen locations (the data location is not among them).
    static QString showAllLocation();
};

}  // namespace global

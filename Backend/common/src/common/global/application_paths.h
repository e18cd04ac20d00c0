#pragma once

#include <QString>

namespace global {

// Where the application package is and where its parts lie. The application
// directory is the folder of the (client's) executable, ".../Contents/MacOS".
class ApplicationPaths {
public:
    static void setPath(const QString& dir);
    static QString applicationDir();
    static const QString& appRootDir();
    static QString frameworksDir();
    static QString libraryDir();
    static QString plugInsDir();
    static QString resourcesDir();
    // The package folder `name` beside an application directory, e.g. ".../Contents/Resources".
    static QString siblingOf(const QString& applicationDir, const QString& name);
};

class ApplicationInfo {
public:
    static QString applicationName();
};

class ApplicationSettingPaths {
public:
    static QString configsDir();
};

}  // namespace global

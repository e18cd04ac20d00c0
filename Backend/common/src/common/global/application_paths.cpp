#include "application_paths.h"

#include <QCoreApplication>
#include <QMutex>

#include "common_global.h"
#include "standard_paths.h"

namespace global {
namespace {

QMutex g_dirLock;
QString g_applicationDir;

QString siblingOfApplicationDir(const QString& name) {
    return ApplicationPaths::siblingOf(ApplicationPaths::applicationDir(), name);
}

// A bundle folder is fixed at its first call, but an empty answer is never
// kept: a getter asked before setPath would otherwise stay empty for the life
// of the daemon, which then could never find its tools.
class BundleFolder {
public:
    explicit BundleFolder(const char* name) : name_(name) {}
    QString get() {
        QMutexLocker lock(&mutex_);
        if (value_.isEmpty()) value_ = siblingOfApplicationDir(name_);
        return value_;
    }

private:
    QMutex mutex_;
    const char* name_;
    QString value_;
};

}  // namespace

QString ApplicationPaths::siblingOf(const QString& applicationDir, const QString& name) {
    const int slash = applicationDir.lastIndexOf('/');
    if (slash < 0) return applicationDir;
    return applicationDir.left(slash) + "/" + name;
}

void ApplicationPaths::setPath(const QString& dir) {
    QMutexLocker lock(&g_dirLock);
    g_applicationDir = dir;
}

QString ApplicationPaths::applicationDir() {
    QMutexLocker lock(&g_dirLock);
    return g_applicationDir;
}

const QString& ApplicationPaths::appRootDir() {
    static const QString root = [] {
        const QString dir = applicationDir();
        const QString bundle = QString("%1.%2").arg(CommonGlobal::getAppName(), "app");
        const int at = dir.lastIndexOf(bundle, -1, Qt::CaseSensitive);
        if (at <= 0) return dir;
        return dir.left(at - 1);
    }();
    return root;
}

QString ApplicationPaths::frameworksDir() {
    static BundleFolder folder("Frameworks");
    return folder.get();
}

QString ApplicationPaths::libraryDir() {
    static BundleFolder folder("Library");
    return folder.get();
}

QString ApplicationPaths::plugInsDir() {
    static BundleFolder folder("PlugIns");
    return folder.get();
}

QString ApplicationPaths::resourcesDir() {
    static BundleFolder folder("Resources");
    return folder.get();
}

QString ApplicationInfo::applicationName() {
    static const QString name = QCoreApplication::applicationName();
    return name;
}

QString ApplicationSettingPaths::configsDir() {
    static const QString dir = StandardPaths::dataLocation() + "/configs";
    return dir;
}

}  // namespace global

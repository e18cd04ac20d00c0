#include "gui/controller/split_browse_app_controller.h"

#include <QDebug>

QVector<ApplicationInfo> SplitBrowseAppController::getInstalledApps() const {
    return {};
}

QStringList SplitBrowseAppController::getAppPaths() const {
    qDebug() << "SettingsController::getAppPaths";
    return {};
}

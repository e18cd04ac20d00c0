#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "gui/view/split_browse_app_model.h"

// Where the application picker would take the installed applications from.
// On this system it lists none.
class SplitBrowseAppController : public QObject {
    Q_OBJECT
public:
    SplitBrowseAppController() = default;

    QVector<ApplicationInfo> getInstalledApps() const;
    QStringList getAppPaths() const;
};

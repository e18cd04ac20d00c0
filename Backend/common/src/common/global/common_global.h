#pragma once

#include <QString>

// Build-time name and version of the running program.
namespace CommonGlobal {
QString getAppName();
QString getAppNameBuild();
QString getServiceVersion();
}  // namespace CommonGlobal

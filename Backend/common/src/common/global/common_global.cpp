#include "common_global.h"

#include "program_identity.h"

QString CommonGlobal::getAppName() {
    return QString::fromUtf8(program_identity::kAppName);
}

QString CommonGlobal::getAppNameBuild() {
    return getAppName();
}

QString CommonGlobal::getServiceVersion() {
    return QString::fromUtf8(program_identity::kVersion);
}

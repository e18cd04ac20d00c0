#include "resources.h"

#include <QtCore/QtGlobal>

// The bundles live in a static library: without these calls the linker may
// drop their registration. Q_INIT_RESOURCE only works outside a namespace.
static void initBundles() {
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(img);
    Q_INIT_RESOURCE(fonts);
}

static void cleanupBundles() {
    Q_CLEANUP_RESOURCE(fonts);
    Q_CLEANUP_RESOURCE(img);
    Q_CLEANUP_RESOURCE(qml);
}

namespace vpn {

void registerResources() {
    initBundles();
}

void unregisterResources() {
    cleanupBundles();
}

}  // namespace vpn

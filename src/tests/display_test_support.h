// Shared by the tests that draw under a virtual display.
#pragma once

#include <QByteArray>
#include <QList>

#include <dlfcn.h>
#include <link.h>

namespace displaytest {

// Mesa unloads its GL driver, and LLVM with it, before the leak check at exit;
// kept loaded, the driver's process-lifetime allocations keep their module
// names, which the leak suppressions match.
inline void keepGlDriverLoaded() {
    QList<QByteArray> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const QByteArray path(info->dlpi_name);
            if (path.contains("/dri/") || path.contains("libLLVM")) static_cast<QList<QByteArray>*>(out)->append(path);
            return 0;
        },
        &paths);
    for (const QByteArray& path : paths) dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace displaytest

// Shared by the tests that draw under a virtual display.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>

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

// A window's picture as X without a compositor shows it: whatever the window
// leaves see-through comes out black.
inline QImage asOnScreen(const QImage& grabbed) {
    QImage shown(grabbed.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, grabbed);
    return shown;
}

// The pixels a window leaves (partly) see-through.
inline int seeThroughPixels(const QImage& grabbed) {
    if (!grabbed.hasAlphaChannel()) return 0;
    const QImage argb = grabbed.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) count += qAlpha(argb.pixel(x, y)) < 255 ? 1 : 0;
    return count;
}

}  // namespace displaytest

// Shared by the tests that draw under a virtual display.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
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

// The share of the reference's ink (its pixels off its most common colour)
// that the screen shows too, at the same place; 0 for a reference of almost
// no ink.
inline double inkShown(const QImage& reference, const QImage& screen, const QPoint& at) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) ++counts[reference.pixel(x, y) & 0xffffff];
    QRgb background = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(background)) background = it.key();
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) <= 24 && qAbs(qGreen(a) - qGreen(b)) <= 24 && qAbs(qBlue(a) - qBlue(b)) <= 24;
    };
    int ink = 0, shown = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb r = reference.pixel(x, y);
            if (near(r, background)) continue;
            ++ink;
            const QPoint p = at + QPoint(x, y);
            if (screen.rect().contains(p) && near(screen.pixel(p), r)) ++shown;
        }
    }
    return ink < 50 ? 0.0 : double(shown) / ink;
}

}  // namespace displaytest

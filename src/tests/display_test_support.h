// Shared by the tests that draw under a virtual display.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtEndian>

#include <dlfcn.h>
#include <link.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "test_limits.h"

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

// An X window dump (xwd, true colour, 3 or 4 bytes a pixel) as an image;
// null for any other form.
inline QImage fromXwd(const QByteArray& dump) {
    const auto field = [&](int i) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(dump.constData()) + 4 * i);
    };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                  bitsPerPixel = field(11), bytesPerLine = field(12), redMask = field(14), greenMask = field(15),
                  blueMask = field(16), colours = field(19);
    const quint32 stride = bitsPerPixel / 8;
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if ((stride != 3 && stride != 4) || width == 0 || height == 0 || bytesPerLine < width * stride ||
        start + qint64(bytesPerLine) * height > dump.size())
        return {};
    const auto channel = [](quint32 v, quint32 mask) {
        if (!mask) return 0;
        while (!(mask & 1)) mask >>= 1, v >>= 1;
        return int(v & mask);
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(dump.constData() + start + qint64(y) * bytesPerLine);
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + stride * x;
            quint32 v = 0;
            for (quint32 b = 0; b < stride; ++b) v |= quint32(p[byteOrder == 0 ? b : stride - 1 - b]) << (8 * b);
            image.setPixel(int(x), int(y), qRgb(channel(v, redMask), channel(v, greenMask), channel(v, blueMask)));
        }
    }
    return image;
}

// Runs one of the test's X tools (xdotool, xwd) on the display; its
// standard output in out, its errors to the test's.
inline bool runOnDisplay(const QString& program, const QStringList& args, const QString& display,
                         QByteArray* out = nullptr) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    const bool ok = p.waitForFinished(test_limits::scaled(60000)) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
    if (out) *out = p.readAllStandardOutput();
    return ok;
}

// The whole screen as the display holds it, what a person sees: one image of
// the root window, the compositing manager's work included where one runs.
// Null when it cannot be taken.
inline QImage screenOnDisplay(const QString& display) {
    xcb_connection_t* x = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    QImage image;
    if (!xcb_connection_has_error(x)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(x,
                                                           xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0,
                                                                         0, screen->width_in_pixels,
                                                                         screen->height_in_pixels, ~0u),
                                                           nullptr);
        const int width = screen->width_in_pixels, height = screen->height_in_pixels;
        // A 24-bit screen comes as 32-bit words, lowest byte blue.
        if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) == width * height * 4) {
            image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
        }
        std::free(reply);
    }
    xcb_disconnect(x);
    return image;
}

// Whether a compositing manager draws the display's windows: it owns the
// selection _NET_WM_CM_S<screen>.
inline bool compositorRunning(const QString& display) {
    int number = 0;
    xcb_connection_t* x = xcb_connect(display.toLocal8Bit().constData(), &number);
    bool running = false;
    if (!xcb_connection_has_error(x)) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(number);
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, static_cast<uint16_t>(name.size()), name.constData()),
                                  nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, atom->atom), nullptr);
            running = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(x);
    return running;
}

// An X window as the display shows it ("-root": the whole screen), dumped
// through file for a window; null when it cannot be taken. The screen is not
// taken with xwd: where windows of several pixel formats are open (a 32-bit
// see-through window on a 24-bit screen) xwd puts its picture together from
// each window's own contents, past the compositing manager and the windows'
// order, so a box on top may be missing from it.
inline QImage pictureOnDisplay(const QString& window, const QString& display, const QString& file) {
    if (window == QLatin1String("-root")) return screenOnDisplay(display);
    QFile::remove(file);
    if (!runOnDisplay(QStringLiteral("xwd"),
                      {QStringLiteral("-silent"), QStringLiteral("-id"), window, QStringLiteral("-out"), file},
                      display))
        return {};
    QFile dump(file);
    return dump.open(QIODevice::ReadOnly) ? fromXwd(dump.readAll()) : QImage();
}

// Starts program as user under a virtual X display of its own that lets any
// local client in (the test's xdotool and xwd), the display's name written to
// displayFile first. The process is the session leader of everything it
// starts, so one signal to its group ends them all.
inline void startOnOwnDisplay(QProcess& process, QProcessEnvironment env, const QString& user,
                              const QString& displayFile, const QString& program) {
    // The X keyboard library hands strndup an unterminated name (see tests/rig/xvfb-test).
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS"))
                       .replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0")));
    QString line = QStringLiteral("echo \"$DISPLAY\" > '%1' && exec runuser -u %2 -- env -i DISPLAY=\"$DISPLAY\"")
                       .arg(displayFile, user);
    for (const QString& name : env.keys()) line += QStringLiteral(" '%1=%2'").arg(name, env.value(name));
    line += QStringLiteral(" '%1'").arg(program);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("setsid"), {QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
                                            QStringLiteral("-screen 0 1280x1024x24 -nolisten tcp -ac"),
                                            QStringLiteral("/bin/bash"), QStringLiteral("-c"), line});
}

}  // namespace displaytest

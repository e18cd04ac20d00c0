// The benchmark's yardstick: a bare QML window the size of the client's, with
// the same high-DPI setting and surface format (8-sample antialiasing) and
// nothing else.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setSamples(8);
    QSurfaceFormat::setDefaultFormat(format);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick 2.15
import QtQuick.Window 2.15
Window { width: 617; height: 500; visible: true; color: "white" })");
    if (engine.rootObjects().isEmpty()) return 1;
    // Announced as the client announces its own (KESTRAVA_TEST_FIRST_FRAME).
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            static std::atomic_bool said{false};
            if (!said.exchange(true)) {
                std::fprintf(stderr, "first frame\n");
                std::fflush(stderr);
            }
        },
        Qt::DirectConnection);
    return app.exec();
}

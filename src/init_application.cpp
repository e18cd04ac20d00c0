#include "init_application.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QUrl>

#include "app_build_settings.h"
#include "build_constants.h"
#include "app_logic.h"
#include "application/client_core_application.h"
#include "common/global/application_paths.h"

#ifdef KESTRAVA_TEST_HOOKS
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "start_probe.h"
#endif

namespace vpn {

#ifdef KESTRAVA_TEST_HOOKS
namespace {

// Walks the visual tree: a view's delegates have no QObject parent, so
// findChildren misses them.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (!root) return found;
    if (root->objectName() == name) found << root;
    for (QQuickItem* child : root->childItems()) found += itemsNamed(child, name);
    return found;
}

// For tests that click the program through X as a person would:
// KESTRAVA_TEST_ITEM_POSITIONS="name,..." prints "item NAME X Y W H" on
// standard error, in screen pixels, whenever an item of that object name shows
// in a visible window at a new place, and "gone NAME" when it no longer shows.
// With KESTRAVA_TEST_ITEM_PICTURES=DIR the item as its window renders it
// (not as the screen shows it) goes to DIR/NAME.png first.
void reportItemPositions(QObject* parent) {
    const QByteArray names = qgetenv("KESTRAVA_TEST_ITEM_POSITIONS");
    if (names.isEmpty()) return;
    const QString pictures = qEnvironmentVariable("KESTRAVA_TEST_ITEM_PICTURES");
    auto* timer = new QTimer(parent);
    auto last = std::make_shared<QHash<QString, QRect>>();
    QObject::connect(timer, &QTimer::timeout, [last, names, pictures] {
        for (const QByteArray& name : names.split(',')) {
            const QString key = QString::fromUtf8(name);
            QRect where;
            QQuickWindow* shownIn = nullptr;
            QRectF inScene;
            for (QWindow* w : QGuiApplication::topLevelWindows()) {
                auto* window = qobject_cast<QQuickWindow*>(w);
                if (!window || !window->isVisible() || !window->isExposed()) continue;
                for (QQuickItem* item : itemsNamed(window->contentItem(), key)) {
                    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) continue;
                    const QPointF scene = item->mapToScene(QPointF(0, 0));
                    const QPoint global = window->mapToGlobal(scene.toPoint());
                    const qreal ratio = window->devicePixelRatio();
                    where = QRect(qRound(global.x() * ratio), qRound(global.y() * ratio), qRound(item->width() * ratio),
                                  qRound(item->height() * ratio));
                    shownIn = window;
                    inScene = QRectF(scene * ratio, item->size() * ratio);
                }
            }
            if (where.isValid() && where != last->value(key)) {
                last->insert(key, where);
                if (!pictures.isEmpty() && shownIn)
                    shownIn->grabWindow().copy(inScene.toRect()).save(pictures + QLatin1Char('/') + key + ".png");
                std::fprintf(stderr, "item %s %d %d %d %d\n", name.constData(), where.x(), where.y(), where.width(),
                             where.height());
                std::fflush(stderr);
            } else if (!where.isValid() && last->contains(key)) {
                last->remove(key);
                std::fprintf(stderr, "gone %s\n", name.constData());
                std::fflush(stderr);
            }
        }
    });
    timer->start(100);
}

// For tests that use what X cannot reach (the tray's menu): with
// KESTRAVA_TEST_COMMANDS set, a line "trigger NAME" on standard input emits
// triggered() of the object the window's property NAME holds ("trayQuit").
void triggerOnCommands(QObject* window) {
    if (!window || qEnvironmentVariableIsEmpty("KESTRAVA_TEST_COMMANDS")) return;
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(notifier, &QSocketNotifier::activated, window, [notifier, pending, window] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending->append(chunk, static_cast<int>(n));
        for (int nl; (nl = pending->indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = pending->left(nl).trimmed().split(' ');
            pending->remove(0, nl + 1);
            if (words.size() != 2 || words[0] != "trigger") continue;
            if (auto* target = window->property(words[1].constData()).value<QObject*>())
                QMetaObject::invokeMethod(target, "triggered");
        }
    });
}

}  // namespace
#endif

int initApplication() {
    qDebug() << "Build type: QT_RELEASE";
    qDebug() << "App build type:" << build::kBuildType;
    qDebug() << "App version:" << build::kAppVersion;
    qDebug() << "App build date:" << build::kBuildDate;
    qDebug() << "App dir:" << global::ApplicationPaths::applicationDir();

    QDir plugIns = QFileInfo(QCoreApplication::applicationFilePath()).dir();
    if (plugIns.cd(QStringLiteral("../PlugIns"))) QCoreApplication::setLibraryPaths({plugIns.path()});

    // Qt::AA_EnableHighDpiScaling is set by main, before the application
    // object exists, which is when Qt reads it.

    // A Mac reads the version from the bundle's Info.plist; here it is set,
    // so the service sees the same User-Agent.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(build::kAppVersion));
    qApp->setProperty("AppBuildDate", QString::fromLatin1(build::kBuildDate));
    qApp->setProperty("ServiceVersion", QString::fromLatin1(build::kServiceVersion));

    QSurfaceFormat format;
    format.setSamples(8);
    QSurfaceFormat::setDefaultFormat(format);

    QQmlApplicationEngine engine;
    AppLogic logic(&engine, nullptr);
    if (logic.isUpdateModel()) {
        qWarning() << "Error update model";
        return 1;
    }
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
#ifdef KESTRAVA_TEST_HOOKS
    reportItemPositions(&engine);
    if (!engine.rootObjects().isEmpty()) triggerOnCommands(engine.rootObjects().first());
    if (!engine.rootObjects().isEmpty()) probeStart(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
#endif
    logic.startProgram();
    const int result = QApplication::exec();
    qDebug() << "app.exec:" << result;
    if (auto* app = qobject_cast<ClientCoreApplication*>(QCoreApplication::instance())) app->release();
    return result;
}

}  // namespace vpn

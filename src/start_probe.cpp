#include "start_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace vpn {

namespace {

void say(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = itemNamed(child, name)) return found;
    return nullptr;
}

}  // namespace

GuiWatchdog::GuiWatchdog(QObject* context) : beat_(new QTimer(context)) {
    clock_.start();
    QObject::connect(beat_, &QTimer::timeout, [this] { last_ = clock_.elapsed(); });
    beat_->start(10);
    last_ = clock_.elapsed();
    sampler_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; })) {
            const qint64 gap = clock_.elapsed() - last_.load();
            if (gap > max_) max_ = gap;
        }
    });
}

GuiWatchdog::~GuiWatchdog() {
    if (sampler_.joinable()) finish();
    delete beat_;
}

qint64 GuiWatchdog::finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    sampler_.join();
    if (beat_) beat_->stop();
    return max_;
}

void probeStart(QQuickWindow* window) {
    if (!window || !qEnvironmentVariableIsSet("KESTRAVA_TEST_FIRST_FRAME")) return;
    struct State {
        std::atomic_bool framed{false};
        std::atomic_bool splashSynced{false};  // the splash is in the scene being drawn
        std::atomic_bool splashSaid{false};
        std::atomic<qint64> framedAt{0};  // on clock, when the first frame was swapped
        std::shared_ptr<GuiWatchdog> watchdog;
        bool menuSaid = false;
        QElapsedTimer clock;
    };
    auto state = std::make_shared<State>();
    state->clock.start();
    QQuickItem* splash = itemNamed(window->contentItem(), QStringLiteral("SplashScreen"));
    // The GUI thread is held while the scene synchronises: reading items is safe.
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [state, splash = QPointer<QQuickItem>(splash)] { state->splashSynced = splash && splash->isVisible(); },
        Qt::DirectConnection);
    const bool watch = qEnvironmentVariableIsSet("KESTRAVA_TEST_GUI_WATCHDOG");
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, window, watch] {
            if (!state->framed.exchange(true)) {
                state->framedAt = state->clock.elapsed();
                say("first frame");
                if (watch)
                    QMetaObject::invokeMethod(
                        window, [state, window] { state->watchdog = std::make_shared<GuiWatchdog>(window); },
                        Qt::QueuedConnection);
            }
            if (state->splashSynced && !state->splashSaid.exchange(true)) say("splash drawn");
        },
        Qt::DirectConnection);
    // The menu is built after the first frame: each item put in the window is
    // watched until the menu shows.
    auto watchItem = [state](QQuickItem* item) {
        QObject::connect(item, &QQuickItem::visibleChanged, item, [state, item] {
            if (!item->isVisible() || item->objectName() != QLatin1String("MenuWindow") || state->menuSaid) return;
            state->menuSaid = true;
            say("menu shown");
            // Timed here rather than by the reader of these lines, whose reads a busy
            // machine may delay by more than the splash's margin.
            std::fprintf(stderr, "splash shown for %lld ms\n",
                         static_cast<long long>(state->clock.elapsed() - state->framedAt.load()));
            std::fflush(stderr);
            if (state->watchdog) {
                const qint64 stall = state->watchdog->finish();
                state->watchdog.reset();
                std::fprintf(stderr, "gui stall max %lld ms\n", static_cast<long long>(stall));
                std::fflush(stderr);
            }
        });
    };
    QQuickItem* content = window->contentItem();
    auto watched = std::make_shared<QSet<QQuickItem*>>();
    const auto watchNew = [content, watched, watchItem] {
        for (QQuickItem* child : content->childItems())
            if (!watched->contains(child)) {
                watched->insert(child);
                watchItem(child);
            }
    };
    watchNew();
    QObject::connect(content, &QQuickItem::childrenChanged, window, watchNew);
}

}  // namespace vpn

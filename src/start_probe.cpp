#include "start_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>

#include <atomic>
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

// The time in ns the calling thread has spent ready to run but not running
// (the second figure of its schedstat); -1 when the kernel does not say.
long long runDelayNs() {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long running = 0, waiting = 0;
    if (n <= 0 || std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return -1;
    return static_cast<long long>(waiting);
}

}  // namespace

GuiWatchdog::GuiWatchdog(QObject* context) : beat_(new QTimer(context)) {
    clock_.start();
    QObject::connect(beat_, &QTimer::timeout, [this] { beat(); });
    beat_->start(10);
    lastDelay_ = runDelayNs();
    last_ = clock_.elapsed();
}

GuiWatchdog::~GuiWatchdog() {
    delete beat_;
}

void GuiWatchdog::beat() {
    const long long delay = runDelayNs();
    const qint64 now = clock_.elapsed();
    qint64 gap = now - last_;
    if (lastDelay_ >= 0 && delay >= lastDelay_) gap -= static_cast<qint64>((delay - lastDelay_) / 1000000);
    gap -= leftOut_;
    leftOut_ = 0;
    if (gap > max_) max_ = gap;
    last_ = now;
    lastDelay_ = delay;
}

qint64 GuiWatchdog::finish() {
    if (!finished_) {
        finished_ = true;
        beat();
        if (beat_) beat_->stop();
    }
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

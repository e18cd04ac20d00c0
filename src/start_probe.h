#pragma once

#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class QObject;
class QQuickWindow;
class QTimer;

namespace vpn {

// Samples, on a thread of its own, how long ago the GUI thread last ran a
// 10 ms timer: the longest gap is its longest stall. Made on the GUI thread.
class GuiWatchdog {
public:
    explicit GuiWatchdog(QObject* context);
    ~GuiWatchdog();
    GuiWatchdog(const GuiWatchdog&) = delete;
    GuiWatchdog& operator=(const GuiWatchdog&) = delete;
    // The longest stall in milliseconds; the watch ends.
    qint64 finish();

private:
    QPointer<QTimer> beat_;
    QElapsedTimer clock_;
    std::atomic<qint64> last_{0};
    qint64 max_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread sampler_;
};

// For the start-up benchmark and tests (test builds only), on standard
// error, each once, in start-up order:
//   "first frame"            the window's first frame is swapped
//   "splash drawn"           the first swapped frame that shows the splash
//   "menu shown"             the splash has given way to the menu
//   "splash shown for N ms"  from the first frame to the menu, timed in the program
//   "gui stall max N ms"     the longest the GUI thread went without running
//                            its event loop between the first frame and the
//                            menu (with KESTRAVA_TEST_GUI_WATCHDOG set)
// Active when KESTRAVA_TEST_FIRST_FRAME is set.
void probeStart(QQuickWindow* window);

}  // namespace vpn

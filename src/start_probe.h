#pragma once

#include <QElapsedTimer>
#include <QPointer>

class QObject;
class QQuickWindow;
class QTimer;

namespace vpn {

// Times, at each run of a 10 ms timer on the GUI thread, how long the thread
// went without running its event loop: the longest is its longest stall.
// A gap counts the time the thread ran or waited on something, not the time
// it was ready to run while the machine's processors were busy with others
// (the scheduler's run delay for the thread, which the kernel adds up once
// the thread runs again), so a loaded machine does not pass for a stall of
// the code. Made and finished on the GUI thread.
class GuiWatchdog {
public:
    explicit GuiWatchdog(QObject* context);
    ~GuiWatchdog();
    GuiWatchdog(const GuiWatchdog&) = delete;
    GuiWatchdog& operator=(const GuiWatchdog&) = delete;
    // The longest stall in milliseconds; the watch ends.
    qint64 finish();
    // Leaves ms out of the stall under way: time spent in work that is not
    // the program's own (a graphics driver's).
    void leaveOut(qint64 ms) { leftOut_ += ms; }

private:
    void beat();

    QPointer<QTimer> beat_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    long long lastDelay_ = -1;  // the thread's run delay in ns at the last beat; -1 unknown
    qint64 max_ = 0;
    qint64 leftOut_ = 0;
    bool finished_ = false;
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

// A worker thread reads an int the GUI thread writes, with nothing ordering
// the two. ThreadSanitizer must report it with cmake/tsan-qt.supp in force,
// whatever runs the write: a plain call, a lambda slot or a member-function
// slot, each run by Qt's timer.
//   tsan_slot_race plain|lambda|member
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

int g_shared = 0;
// Relaxed: it tells the worker when to read, and orders nothing.
std::atomic<bool> g_written{false};

void write() {
    g_shared = 1;
    g_written.store(true, std::memory_order_relaxed);
}

}  // namespace

// Outside the anonymous namespace, as the receivers of our code are: with
// external linkage its frames carry Qt's full template names.
class Receiver : public QObject {
public:
    void onTimeout() { write(); }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : "";
    if (mode != "plain" && mode != "lambda" && mode != "member") {
        std::fprintf(stderr, "usage: tsan_slot_race plain|lambda|member\n");
        return 2;
    }
    std::thread reader([] {
        while (!g_written.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        [[maybe_unused]] volatile int seen = g_shared;
    });
    Receiver receiver;
    QTimer timer;
    timer.setSingleShot(true);
    if (mode == "plain")
        write();
    else if (mode == "lambda")
        QObject::connect(&timer, &QTimer::timeout, [] { write(); });
    else
        QObject::connect(&timer, &QTimer::timeout, &receiver, &Receiver::onTimeout);
    QObject::connect(&timer, &QTimer::timeout, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    timer.start(0);
    app.exec();
    reader.join();
    return 0;
}

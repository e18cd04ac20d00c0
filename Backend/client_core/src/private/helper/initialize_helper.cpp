#include "helper/initialize_helper.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

#include "common/utils/enum_name.h"
#include "helper/helper_checks_pause.h"
#include "logger/logger.h"

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

// What the check did before it posted its result happens before what the GUI
// thread does once the result arrives or the check thread was waited for: Qt's
// event queue and QThread::wait order them, with locks ThreadSanitizer cannot
// see in the uninstrumented Qt.
void checkPosts([[maybe_unused]] void* loop) {
#ifdef __SANITIZE_THREAD__
    __tsan_release(loop);
#endif
}
void checkArrived([[maybe_unused]] void* loop) {
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(loop);
#endif
}

// Lines repeated on every tick are written at most once per 2 s each.
class Throttle {
public:
    bool due() {
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t last = last_.load();
        if (now - last < kIntervalNs) return false;
        return last_.compare_exchange_strong(last, now);
    }

private:
    static constexpr int64_t kIntervalNs = 2000000000;
    std::atomic<int64_t> last_{0};
};

Throttle g_stateLine;
Throttle g_installLine;
Throttle g_connectLine;

std::string stateName(vpn::HelperState state) {
    return std::string(enum_name::name(state));
}

void finish(QTimer* timer) {
    if (!timer) return;
    timer->stop();
    timer->deleteLater();
}

}  // namespace

InitializeHelper::InitializeHelper(QObject* parent, IHelper* helper) : QObject(parent), helper_(helper) {
    LOG->assert_(helper_ != nullptr, "helper_ == nullptr");
}

InitializeHelper::~InitializeHelper() {
    // The check reads helper_ and posts to this object: it ends first.
    if (check_) {
        check_->wait();
        checkArrived(this);
        delete check_;
    }
    stop_ = true;
    if (helper_) helper_->stopHelper();
    printHelperVersion();
}

void InitializeHelper::start() {
    QTimer::singleShot(0, this, &InitializeHelper::handleHelperInit);
}

void InitializeHelper::stop() {
    // Stays set until a tick consumes it, even one of a later loop.
    stop_ = true;
    if (helper_) helper_->stopHelper();
    printHelperVersion();
}

void InitializeHelper::printHelperVersion() {
    if (!helper_) return;
    const QString version = helper_->getHelperVersion();
    if (!version.isEmpty()) LOG->info("Helper version: {}", version.toStdString());
}

void InitializeHelper::handleHelperInit() {
    if (helper_ && helper_->currentState() == vpn::HelperState::Connected) {
        LOG->info("Halvenor helper connected ok");
        printHelperVersion();
        emit helperChecked(true);
        return;
    }
    startControlTimer(10);
}

void InitializeHelper::startControlTimer(int intervalMs) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &InitializeHelper::onTimerControlHelper);
    timer->start(intervalMs);
}

void InitializeHelper::onTimerControlHelper() {
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!helper_) {
        finish(timer);
        return;
    }
    const vpn::HelperState state = helper_->currentState();
    if (stop_) {
        stop_ = false;
        finish(timer);
        printHelperVersion();
        return;
    }
    if (g_stateLine.due()) LOG->debug("Halvenor current state: {}", stateName(state));

    switch (state) {
        case vpn::HelperState::Init:
            finish(timer);
            if (g_installLine.due()) LOG->warn("Failed to install helper");
            startAttempt();
            break;
        case vpn::HelperState::Connected:
            LOG->info("Halvenor helper connected ok");
            finish(timer);
            printHelperVersion();
            break;
        case vpn::HelperState::FailedConnect:
        case vpn::HelperState::InstallFailed:
            finish(timer);
            if (g_connectLine.due()) LOG->warn("Halvenor helper connect failed");
            startAttempt();
            break;
        case vpn::HelperState::UserCanceled:
            finish(timer);
            LOG->warn("Failed to install helper (user canceled)");
            break;
        default:
            // Left running: the state is not one the loop knows how to act on.
            LOG->assert_(false, LogHelper::LogProxy::safe_format("Unknown current state: {}", stateName(state)));
            break;
    }
}

void InitializeHelper::startAttempt() {
    if (check_) return;
    if (HelperChecksPause::active()) {
        startControlTimer(500);
        return;
    }
    IHelper* helper = helper_;
    check_ = QThread::create([this, helper] {
        const bool passed = helper->checkBeforeStart();
        checkPosts(this);
        QMetaObject::invokeMethod(
            this,
            [this, passed] {
                checkArrived(this);
                onChecked(passed);
            },
            Qt::QueuedConnection);
    });
    check_->start();
}

void InitializeHelper::onChecked(bool passed) {
    check_->wait();
    delete check_;
    check_ = nullptr;
    if (stop_) {
        stop_ = false;
        return;
    }
    emit helperChecked(passed);
    if (passed && helper_->startAfterCheck()) return;
    LOG->error("Error start helper");
    startControlTimer(500);
}

#pragma once

// What the helper link's tests share: a Qt application, the link with its
// daemon checks answered by the test, and a receiver of the link's signals
// that plays the service manager's part.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "helper/helper_mac.h"
#include "helper/initialize_helper.h"
#include "logger/log_helper.h"
#include "test_limits.h"

namespace link_test {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "Kestrava";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = [] {
        auto* a = new QCoreApplication(argc, argv);
        qRegisterMetaType<vpn::HelperState>("vpn::HelperState");
        qRegisterMetaType<ServiceCommunication::CmdAnswer>("ServiceCommunication::CmdAnswer");
        return a;
    }();
    return *instance;
}

// Runs the event loop until done() holds or a generous deadline passes.
inline bool spinUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > test_limits::scaled(ms)) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The installed daemon's checks belong to the installation; here the daemon
// is started by the test, so the check is the test's to answer.
class TestLink : public Helper_mac {
public:
    bool checkHelper() override { return checkPasses; }
    bool checkPasses = true;
};

// The service manager's side: queued receivers on the GUI thread, and a new
// start-up loop whenever the link says it failed.
class ServiceManagerRole : public QObject {
public:
    ServiceManagerRole(IHelper* link, InitializeHelper* loop) {
        connect(
            link, &IHelper::initializeHelper, this,
            [this](vpn::HelperState state) { record("initializeHelper " + std::to_string(static_cast<int>(state))); },
            Qt::QueuedConnection);
        connect(
            link, &IHelper::failedConnectToHelper, this,
            [this, loop] {
                record("failedConnectToHelper");
                if (loop && restartOnFailure) loop->start();
            },
            Qt::QueuedConnection);
        connect(
            link, &IHelper::crashConnectVPN, this,
            [this](ServiceCommunication::CmdAnswer answer) {
                std::lock_guard<std::mutex> lock(mutex_);
                notices_.push_back(answer);
                events_.push_back("crashConnectVPN " + std::to_string(answer.cmdId));
            },
            Qt::QueuedConnection);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<ServiceCommunication::CmdAnswer> notices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    int count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events()) n += e == event ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
        notices_.clear();
    }

    bool restartOnFailure = true;
    static constexpr const char* kConnected = "initializeHelper 1";
    static constexpr const char* kFailed = "initializeHelper 2";
    static constexpr const char* kFailedToConnect = "failedConnectToHelper";

private:
    void record(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<ServiceCommunication::CmdAnswer> notices_;
};

#ifdef KESTRAVA_TEST_HOOKS
// What the code logs, from any thread; read it through texts().
class LogCapture {
public:
    LogCapture() {
        clear();
        log_capture::setHook(&LogCapture::record);
    }
    ~LogCapture() { log_capture::setHook(nullptr); }

    static std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    static int count(const std::string& text) {
        int n = 0;
        for (const auto& t : texts()) n += t == text ? 1 : 0;
        return n;
    }
    static void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void record(const log_capture::Line& line) {
        std::lock_guard<std::mutex> lock(mutex());
        store().push_back(line.text);
    }
};
#endif

}  // namespace link_test

// The server's reactions to system events and its termination path.
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "commands/process_command.h"
#include "common/platform/darwin/private_temp.h"
#include "logger/logger.h"
#include "service_mac.h"

namespace {
// The clean-up from system events runs on the service thread, so it never
// overlaps a handler or a disconnect clean-up there; the caller waits for it
// (the system must not sleep before the tunnel is down).
void cleanUpOnServiceThread(boost::asio::io_context& loop, ProcessCommand& dispatcher) {
    if (loop.stopped()) {
        dispatcher.onClientAppDisconnected();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    boost::asio::post(loop, [&dispatcher, done] {
        dispatcher.onClientAppDisconnected();
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        LOG->error("Clean-up on the service thread did not finish in time");
}
}  // namespace

void Service_mac::connectSystemEvents() {
    struct Reaction {
        boost::signals2::signal<void()>& event;
        const char* name;
        bool cleanUp;
        bool sleep = false;
    };
    const Reaction reactions[] = {
        {notifier_.earlySystemCanSleep, "earlySystemCanSleep", false},
        {notifier_.systemWillNotSleepVetoed, "systemWillNotSleepVetoed", false},
        {notifier_.systemWillEnterSleep, "systemWillEnterSleep", true, true},
        {notifier_.earlySystemWakeUpNotification, "earlySystemWakeUpNotification", false},
        {notifier_.systemFullyAwakeNotification, "systemFullyAwakeNotification", false},
        {notifier_.earlyRestartRequestInitiated, "earlyRestartRequestInitiated", false},
        {notifier_.restartRequestConfirmed, "restartRequestConfirmed", true},
        {notifier_.earlyShutdownRequestInitiated, "earlyShutdownRequestInitiated", false},
        {notifier_.shutdownRequestConfirmed, "shutdownRequestConfirmed", true},
        {notifier_.earlyLogoutRequestInitiated, "earlyLogoutRequestInitiated", false},
        {notifier_.logoutRequestConfirmed, "logoutRequestConfirmed", true},
        {notifier_.shutdownRequestCancelledByUser, "shutdownRequestCancelledByUser", false},
    };
    for (const Reaction& r : reactions) {
        const std::string name = r.name;
        const bool cleanUp = r.cleanUp;
        const bool sleep = r.sleep;
        r.event.connect([this, name, cleanUp, sleep] {
            LOG->debug("{}", name);
            // Before the tools end: a client then reads their end as the
            // sleep's, not as a crash, whichever of us hears of the sleep first.
            if (sleep) noticeSleep();
            if (cleanUp) cleanUpOnServiceThread(ioContext_, *dispatcher_);
        });
    }
}

void Service_mac::noticeSleep() {
    std::vector<connection_ptr> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : notified_) clients.push_back(entry.second);
    }
    ServiceCommunication::CmdAnswer notice{};
    notice.exitCode = vpn::ExitCode::SystemSleep;
    // Side by side: a client that reads none of its notices holds up only
    // its own write, for the writer's bound at most.
    std::vector<std::thread> writers;
    writers.reserve(clients.size());
    for (const connection_ptr& client : clients)
        writers.emplace_back([this, client, notice] {
            if (!sendAnswerCmd(*client, notice)) LOG->warn("The sleep notice did not reach a client");
        });
    for (std::thread& writer : writers) writer.join();
}

void Service_mac::onHandlerSigterm(int code, const std::string& message, ISystemEventNotifier::OSPlatform platform) {
    LOG->error("Service terminated by system event");
    LOG->error("code: {}", code);
    LOG->error("message: {}", message);
    const char* platformName = platform == ISystemEventNotifier::OSPlatform::Windows ? "Windows"
                               : platform == ISystemEventNotifier::OSPlatform::Apple ? "Apple"
                                                                                     : "";
    LOG->error("platform: {}", platformName);
    // Clean up on the service thread first, then stop it: a clean-up racing
    // a handler there could leave tools or routes half torn down.
    cleanUpOnServiceThread(ioContext_, *dispatcher_);
    stop();
    darwin::releasePrivateFolder();
    ::_exit(1);
}

void Service_mac::crashHandlerApp() {
    dispatcher_->onClientAppDisconnected();
}

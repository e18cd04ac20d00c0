#include "app_kit.h"

#include <atomic>

#include "common/global/program_identity.h"
#include "event_channel.h"
#include "event_requests.h"
#include "logger/logger.h"
#include "run_loop.h"

namespace darwin::appkit {

bool DelegateClass::replaceMethod(ShouldTerminateMethod method) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool had = shouldTerminate_ != nullptr;
    shouldTerminate_ = method;
    return had;
}

bool DelegateClass::replaceMethod(ShouldHandleReopenMethod method) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool had = shouldHandleReopen_ != nullptr;
    shouldHandleReopen_ = method;
    return had;
}

ShouldTerminateMethod DelegateClass::shouldTerminate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shouldTerminate_;
}

ShouldHandleReopenMethod DelegateClass::shouldHandleReopen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shouldHandleReopen_;
}

std::shared_ptr<Delegate> Delegate::plainObject() {
    static DelegateClass plainClass("PlainObject");
    return std::make_shared<Delegate>(plainClass);
}

struct Application::Impl {
    mutable std::mutex mutex;
    std::shared_ptr<Delegate> delegate;
    EventChannel channel{RunLoop::main(), [](const std::string& request, EventChannel::Reply reply) {
                             handleEventRequest(request, RunLoop::main(), std::move(reply));
                         }};
};

namespace {
std::atomic<Application*> g_shared{nullptr};
}

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() = default;

Application& Application::sharedApplication() {
    // Like the system's, the application object lives until the process ends.
    static Application* app = [] {
        auto* created = new Application;
        g_shared.store(created);
        return created;
    }();
    return *app;
}

Application* Application::shared() {
    return g_shared.load();
}

void Application::setDelegate(std::shared_ptr<Delegate> delegate) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

Delegate* Application::delegate() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->delegate.get();
}

void Application::run() {
    if (!impl_->channel.isOpen()) {
        std::string error;
        if (!openEventChannel(defaultEventChannelPath(), &error)) LOG->error("No system events: {}", error);
    }
    RunLoop::main().reset();
    RunLoop::main().run();
}

void Application::terminate() {
    RunLoop::main().stop();
}

bool Application::openEventChannel(const std::string& path, std::string* error) {
    return impl_->channel.open(path, error);
}

void Application::closeEventChannel() {
    impl_->channel.close();
}

std::string Application::defaultEventChannelPath() {
    return EventChannel::defaultPath(program_identity::kAppName);
}

TerminateReply Application::requestTerminate(const ae::AppleEvent* event) {
    ae::CurrentEventScope scope(event);
    Delegate* d = delegate();
    ShouldTerminateMethod method = d ? d->delegateClass().shouldTerminate() : nullptr;
    const TerminateReply reply = method ? method(d, kShouldTerminate, this) : TerminateReply::Now;
    // The answer goes out before the loop ends, so the asker still hears it.
    if (reply == TerminateReply::Now) RunLoop::main().post([this] { terminate(); });
    return reply;
}

bool Application::requestReopen(const ae::AppleEvent& event, bool hasVisibleWindows) {
    ae::CurrentEventScope scope(&event);
    Delegate* d = delegate();
    ShouldHandleReopenMethod method = d ? d->delegateClass().shouldHandleReopen() : nullptr;
    return method ? method(d, kShouldHandleReopen, this, hasVisibleWindows) : true;
}

}  // namespace darwin::appkit

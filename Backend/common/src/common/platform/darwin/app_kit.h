#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "apple_event.h"

// The application object and its delegate: how the system asks a running
// application to quit or to reopen (Dock icon clicked).
namespace darwin::appkit {

enum class TerminateReply : int { Cancel = 0, Now = 1, Later = 2 };

class Application;

constexpr const char* kShouldTerminate = "applicationShouldTerminate:";
constexpr const char* kShouldHandleReopen = "applicationShouldHandleReopen:hasVisibleWindows:";

// Implementations of the two delegate methods: receiver, selector, then the method's own arguments.
using ShouldTerminateMethod = TerminateReply (*)(void* receiver, const char* selector, Application* sender);
using ShouldHandleReopenMethod = bool (*)(void* receiver, const char* selector, Application* sender,
                                          bool hasVisibleWindows);

// A delegate's class: which of the two methods it implements, and how.
class DelegateClass {
public:
    explicit DelegateClass(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // Replace the method's implementation; answer true when the class had
    // the method, false when it is added now.
    bool replaceMethod(ShouldTerminateMethod method);
    bool replaceMethod(ShouldHandleReopenMethod method);
    ShouldTerminateMethod shouldTerminate() const;
    ShouldHandleReopenMethod shouldHandleReopen() const;

private:
    std::string name_;
    mutable std::mutex mutex_;
    ShouldTerminateMethod shouldTerminate_ = nullptr;
    ShouldHandleReopenMethod shouldHandleReopen_ = nullptr;
};

class Delegate {
public:
    explicit Delegate(DelegateClass& delegateClass) : class_(delegateClass) {}
    // A plain object without either method.
    static std::shared_ptr<Delegate> plainObject();
    DelegateClass& delegateClass() const { return class_; }

private:
    DelegateClass& class_;
};

class Application {
public:
    // The process's application object, made at the first call.
    static Application& sharedApplication();
    // Null until sharedApplication() made it.
    static Application* shared();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void setDelegate(std::shared_ptr<Delegate> delegate);
    Delegate* delegate() const;

    // Runs the main run loop until terminate(). Unless a channel is open
    // already, opens the event channel at its default path first.
    void run();
    // Ends run() after the work at hand.
    void terminate();

    // Stand-in: the channel on which the system's events reach this process.
    bool openEventChannel(const std::string& path, std::string* error = nullptr);
    void closeEventChannel();
    static std::string defaultEventChannelPath();

    // Stand-in: the system's requests, on the main run loop's thread. The
    // event is the current Apple event while the delegate answers. Without a
    // delegate method, quitting goes ahead and a reopen is handled.
    TerminateReply requestTerminate(const ae::AppleEvent* event);
    bool requestReopen(const ae::AppleEvent& event, bool hasVisibleWindows);

    struct Impl;

private:
    Application();
    std::unique_ptr<Impl> impl_;
};

}  // namespace darwin::appkit

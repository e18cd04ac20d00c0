#include "system_event_notifier.h"

#include <algorithm>
#include <sstream>
#include <vector>

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include "logger/logger.h"
#include "macos/fatal_signal_relay.h"

std::atomic<SystemEventNotifier*> g_system_event_this_{nullptr};

namespace {

constexpr std::size_t kMaxFrames = 32;

// A backward-cpp trace over return addresses captured elsewhere.
class CapturedTrace : public backward::StackTrace {
public:
    void assign(void* const* addresses, std::size_t count) {
        _stacktrace.assign(addresses, addresses + count);
        skip_n_firsts(0);
    }
};

std::string stackTraceText() {
    backward::Printer printer;
    printer.snippet = true;
    printer.color_mode = backward::ColorMode::never;
    printer.address = true;
    printer.object = true;
    printer.inliner_context_size = 5;
    printer.trace_context_size = 7;
    std::ostringstream out;
    const fatal_signal::Frames fault = fatal_signal::faultFrames();
    if (fault.count == 0) {
        backward::StackTrace trace;
        trace.load_here(kMaxFrames);
        printer.print(trace, out);  // most recent call last
        return out.str();
    }
    CapturedTrace trace;
    trace.assign(fault.addresses, std::min(fault.count, kMaxFrames));
    backward::TraceResolver resolver;
    resolver.load_stacktrace(trace);
    std::vector<backward::ResolvedTrace> resolved;
    for (std::size_t i = trace.size(); i > 0; --i) {
        backward::Trace frame = trace[i - 1];
        // Return addresses point after the call; the innermost frame is the faulting instruction itself.
        if (i > 1) frame.addr = static_cast<char*>(frame.addr) - 1;
        resolved.push_back(resolver.resolve(backward::ResolvedTrace(frame)));
    }
    printer.print(resolved.begin(), resolved.end(), out, static_cast<std::size_t>(fault.threadId));
    return out.str();
}

}  // namespace

SystemEventNotifier::SystemEventNotifier(bool allowIdleSleep) : SystemEventNotifier_mac(allowIdleSleep) {
    g_system_event_this_.store(this);
}

SystemEventNotifier::~SystemEventNotifier() {
    SystemEventNotifier* self = this;
    g_system_event_this_.compare_exchange_strong(self, nullptr);
}

void SystemEventNotifier::systemEventHandler(int code, const std::string& message, OSPlatform platform) {
    LOG->error("message: {}", message);
    std::string report = message;
    try {
        report += stackTraceText();
    } catch (const std::exception& e) {
        LOG->error("Failed to print stack trace: {}", e.what());
        report = message;
    }
    LOG->error("{}", report);
    SystemEventNotifier* self = g_system_event_this_.load();
    if (self && !self->handlerSigterm.empty()) self->handlerSigterm(code, report, platform);
}

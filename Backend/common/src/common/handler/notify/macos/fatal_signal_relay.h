#pragma once

#include <cstddef>
#include <initializer_list>

// Moves the report of a fatal or terminating signal out of signal context.
// The handler itself only notes the signal and wakes a reporter thread; that
// thread runs the reporter and then ends the process with exit code 1. A
// thread that faulted (or raised the signal itself) waits in the handler
// until the process ends, so its stack stays intact for the report. Every
// signal after the first ends the process at once with exit code 1.
namespace fatal_signal {

using Reporter = void (*)(int signo);

// Installs the handler for each signal (a signal that cannot be caught is
// skipped) and sets the reporter; later calls replace the reporter.
void install(std::initializer_list<int> signals, Reporter reporter);

// Return addresses of the thread that faulted, innermost first, starting at
// the faulting instruction; empty for a signal sent from outside.
struct Frames {
    void* const* addresses = nullptr;
    std::size_t count = 0;
    long threadId = 0;
};
Frames faultFrames();

}  // namespace fatal_signal

// A program that meets one fatal signal, for the notifier's report tests.
//   term         waits on the main run loop for a signal from outside
//   segv         faults on the main thread
//   segv-thread  faults on a second thread
//   abort        aborts
//   second       raises SIGTERM; a second signal arrives while the report runs

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "common/handler/notify/system_event_notifier.h"
#include "common/platform/darwin/run_loop.h"
#include "common/utils/enum_name.h"

// The address comes through a volatile so the compiler cannot see it is bad.
volatile std::uintptr_t g_badAddress = 16;

__attribute__((noinline)) void crashHere() {
    *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    SystemEventNotifier notifier(true);
    notifier.handlerSigterm.connect([&](int code, const std::string& message, ISystemEventNotifier::OSPlatform p) {
        std::cout << "REPORT " << code << " " << enum_name::name(p) << "\n" << message << std::endl;
        if (mode == "second") raise(SIGINT);
        std::cout << "END REPORT" << std::endl;
    });
    if (mode == "term") {
        std::cout << "ready" << std::endl;
        darwin::RunLoop::main().run();
    } else if (mode == "segv") {
        crashHere();
    } else if (mode == "segv-thread") {
        std::thread(crashHere).join();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "second") {
        raise(SIGTERM);
    }
    return 3;
}

#include "fatal_signal_relay.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace fatal_signal {

namespace {

constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackSize = 64 * 1024;

std::atomic<bool> g_handled{false};
std::atomic<Reporter> g_reporter{nullptr};
std::atomic<int> g_wakeFd{-1};
std::atomic<int> g_frameCount{0};
void* g_frames[kMaxFrames];
long g_faultThread = 0;
std::once_flag g_started;
alignas(16) char g_altStack[kAltStackSize];

void reporterLoop(int readFd) {
    int signo = 0;
    for (;;) {
        const ssize_t n = read(readFd, &signo, sizeof signo);
        if (n == static_cast<ssize_t>(sizeof signo)) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    if (Reporter reporter = g_reporter.load()) reporter(signo);
    std::fflush(nullptr);
    _exit(1);
}

void ensureAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    stack_t ours{};
    ours.ss_sp = g_altStack;
    ours.ss_size = sizeof g_altStack;
    sigaltstack(&ours, nullptr);
}

void start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    try {
        std::thread(reporterLoop, fds[0]).detach();
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    g_wakeFd.store(fds[1]);
    // A stack overflow can only be reported from a stack of its own.
    ensureAltStack();
    // The first call may load the unwinder; make that happen here, not in a handler.
    void* warmUp[2];
    backtrace(warmUp, 2);
}

// The signal comes from this thread's own doing: a fault, or raise()/abort().
bool raisedByThisThread(const siginfo_t* info) {
    return info->si_code > 0 || (info->si_code == SI_TKILL && info->si_pid == getpid());
}

void captureFrames(void* context) {
    int count = backtrace(g_frames, kMaxFrames);
#ifdef REG_RIP
    // Start at the faulting instruction, not at this handler.
    const auto* uc = static_cast<const ucontext_t*>(context);
    void* const faultAt = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
    for (int i = 0; i < count; ++i) {
        if (g_frames[i] != faultAt) continue;
        std::memmove(g_frames, g_frames + i, sizeof(void*) * static_cast<std::size_t>(count - i));
        count -= i;
        break;
    }
#else
    (void)context;
#endif
    g_faultThread = static_cast<long>(syscall(SYS_gettid));
    g_frameCount.store(count, std::memory_order_release);
}

// Signal context: only async-signal-safe calls below (backtrace has been
// warmed up, so it neither loads nor allocates).
void onSignal(int signo, siginfo_t* info, void* context) {
    if (g_handled.exchange(true)) _exit(1);
    const int savedErrno = errno;
    const int fd = g_wakeFd.load();
    if (fd < 0) _exit(1);
    const bool park = raisedByThisThread(info);
    if (park) captureFrames(context);
    if (write(fd, &signo, sizeof signo) != static_cast<ssize_t>(sizeof signo)) _exit(1);
    if (park) {
        // Returning would fault again (or let abort() finish); wait for the reporter's exit.
        for (;;) pause();
    }
    errno = savedErrno;
}

}  // namespace

void install(std::initializer_list<int> signals, Reporter reporter) {
    g_reporter.store(reporter);
    std::call_once(g_started, start);
    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signo : signals) sigaction(signo, &action, nullptr);
}

Frames faultFrames() {
    Frames frames;
    frames.count = static_cast<std::size_t>(g_frameCount.load(std::memory_order_acquire));
    frames.addresses = frames.count ? g_frames : nullptr;
    frames.threadId = g_faultThread;
    return frames;
}

}  // namespace fatal_signal

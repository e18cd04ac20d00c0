#include "run_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace darwin {

namespace {
// The wake-up descriptor is registered under id 0; sources under their own id.
constexpr RunLoop::SourceId kWakeId = 0;
constexpr int kMaxEvents = 16;
}  // namespace

RunLoop::RunLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
}

RunLoop::~RunLoop() {
    close(wakeFd_);
    close(epoll_);
}

RunLoop& RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake();
}

RunLoop::SourceId RunLoop::addSource(int fd, std::function<void()> onReadable) {
    std::lock_guard<std::mutex> lock(mutex_);
    const SourceId id = nextId_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    sources_[id] = Source{fd, std::make_shared<std::function<void()>>(std::move(onReadable))};
    return id;
}

void RunLoop::removeSource(SourceId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(id);
    if (it == sources_.end()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    sources_.erase(it);
}

void RunLoop::run() {
    while (!isStopped()) dispatch(-1);
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake();
}

bool RunLoop::isStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void RunLoop::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
}

int RunLoop::processPending() {
    return dispatch(0);
}

int RunLoop::dispatch(int timeoutMs) {
    epoll_event events[kMaxEvents];
    int ready = epoll_wait(epoll_, events, kMaxEvents, timeoutMs);
    if (ready < 0 && errno != EINTR) return 0;
    int ran = 0;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == kWakeId) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
            continue;
        }
        std::shared_ptr<std::function<void()>> callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = sources_.find(events[i].data.u64);
            if (it != sources_.end()) callback = it->second.callback;
        }
        if (callback) {
            (*callback)();
            ++ran;
        }
    }
    // Only the work queued before this turn runs now; work that it posts waits
    // for the next turn, so a loop that keeps posting cannot starve sources.
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work.swap(queue_);
    }
    for (auto& item : work) {
        item();
        ++ran;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queue_.empty()) wake();
    }
    return ran;
}

}  // namespace darwin

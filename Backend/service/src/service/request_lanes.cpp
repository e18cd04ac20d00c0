#include "request_lanes.h"

#include <chrono>
#include <system_error>

#include "logger/logger.h"

namespace {
// A lane's thread waits this long for the user's next request before it
// ends, so a burst of requests does not start a thread each.
constexpr auto kLinger = std::chrono::seconds(2);
}  // namespace

RequestLanes::~RequestLanes() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    idle_.wait(lock, [this] {
        for (const auto& lane : lanes_)
            if (lane.second.running) return false;
        return true;
    });
    for (auto& lane : lanes_)
        if (lane.second.thread.joinable()) lane.second.thread.join();
}

void RequestLanes::run(uid_t user, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lane& lane = lanes_[user];
        lane.queue.push_back(std::move(work));
        if (lane.running) {
            work_.notify_all();
            return;
        }
        // The lane's last thread has left its loop; it ends at once.
        if (lane.thread.joinable()) lane.thread.join();
        try {
            lane.thread = std::thread([this, user] { drain(user); });
            lane.running = true;
            return;
        } catch (const std::system_error& e) {
            LOG->warn("No thread for a request: {}", e.what());
            work = std::move(lane.queue.back());
            lane.queue.pop_back();
        }
    }
    work();  // served here rather than not at all
}

void RequestLanes::drain(uid_t user) {
    std::unique_lock<std::mutex> lock(mutex_);
    Lane& lane = lanes_[user];  // map nodes stay put
    for (;;) {
        if (lane.queue.empty() && !stopping_)
            work_.wait_for(lock, kLinger, [&] { return !lane.queue.empty() || stopping_; });
        if (lane.queue.empty()) {
            lane.running = false;
            idle_.notify_all();
            return;
        }
        std::function<void()> work = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // what it held goes before the next
        lock.lock();
    }
}

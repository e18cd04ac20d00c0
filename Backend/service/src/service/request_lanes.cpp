#include "request_lanes.h"

#include <system_error>

#include "logger/logger.h"

RequestLanes::~RequestLanes() {
    std::unique_lock<std::mutex> lock(mutex_);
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
        if (lane.running) return;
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
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Lane& lane = lanes_[user];
            if (lane.queue.empty()) {
                lane.running = false;
                idle_.notify_all();
                return;
            }
            work = std::move(lane.queue.front());
            lane.queue.pop_front();
        }
        work();
    }
}

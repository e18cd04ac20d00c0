#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Requests served off the service thread: each user's one at a time and in
// order, on a thread of that user's lane; different users' side by side. So
// no user's long request holds another user's, and one user has at most one
// large request in memory at a time.
class RequestLanes {
public:
    RequestLanes() = default;
    // Waits for the work under way and queued.
    ~RequestLanes();
    RequestLanes(const RequestLanes&) = delete;
    RequestLanes& operator=(const RequestLanes&) = delete;

    void run(uid_t user, std::function<void()> work);

private:
    struct Lane {
        std::deque<std::function<void()>> queue;
        std::thread thread;
        bool running = false;
    };
    void drain(uid_t user);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::condition_variable work_;
    bool stopping_ = false;
    std::map<uid_t, Lane> lanes_;
};

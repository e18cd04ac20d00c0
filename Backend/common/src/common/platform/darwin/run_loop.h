#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace darwin {

// The run loop on which system events reach the program. The daemon's main
// thread runs the main loop with run(); a program with an event loop of its
// own (the client's Qt loop) watches pollDescriptor() and calls
// processPending() whenever it becomes readable. Work runs on the thread that
// runs the loop, in the order it was posted.
class RunLoop {
public:
    using SourceId = std::uint64_t;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The process's main run loop.
    static RunLoop& main();

    // Any thread. Queues work for the loop's thread.
    void post(std::function<void()> work);

    // Any thread. Calls onReadable on the loop's thread while fd is readable;
    // 0 when the descriptor cannot be watched.
    SourceId addSource(int fd, std::function<void()> onReadable);
    // Any thread. Once it returns, the callback is not started again.
    void removeSource(SourceId id);

    // Runs until stop(). Answers at once when already stopped.
    void run();
    // Any thread. Makes run() return after the work at hand.
    void stop();
    bool isStopped() const;
    // Allows run() again after stop().
    void reset();

    // Runs what is ready without waiting; answers how many items ran.
    int processPending();
    // A descriptor that is readable whenever work or a source is ready.
    int pollDescriptor() const { return epoll_; }

private:
    int dispatch(int timeoutMs);
    void wake();

    int epoll_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    struct Source {
        int fd;
        std::shared_ptr<std::function<void()>> callback;
    };
    std::map<SourceId, Source> sources_;
    SourceId nextId_ = 1;
    bool stopped_ = false;
};

}  // namespace darwin

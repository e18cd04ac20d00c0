#pragma once

#include <map>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/darwin/process_info.h"

// Decides whether a connecting process is the system's own client: its
// executable lies at an accepted place in an application package and is
// validly signed by the expected signer.
class HelperSecurity {
public:
    static HelperSecurity& instance();

    bool verifyProcessId(int pid);
    bool verifyProcessIdImpl(int pid);
    void reset();
    // With a loop, a verdict learns of its process's end from the loop (the
    // process's end descriptor turning readable) instead of asking the system
    // at every request; nullptr: asked every time. The loop must run on the
    // thread that verifies, and outlive the verdicts (reset() drops them).
    void watchEndsOn(boost::asio::io_context* loop);

private:
    HelperSecurity() = default;
    enum WatchState { Watching, Ended, Failed };
    struct Verdict {
        darwin::ProcessHandle process;  // tells the process from a later one with the same id
        bool served;
        std::shared_ptr<WatchState> watchState;  // set by the loop's watch
        std::unique_ptr<boost::asio::posix::stream_descriptor> watch;
    };
    void watch(Verdict& verdict);
    bool stillLives(const Verdict& verdict) const;
    boost::asio::io_context* loop_ = nullptr;
    // Used only on the service thread.
    std::map<int, Verdict> verdicts_;
};

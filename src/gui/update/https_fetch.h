#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// One HTTPS GET whose body goes to a descriptor as it arrives, on the calling
// thread (a worker's: the transfer blocks until its end). Plain C++ so that
// the GUI thread only ever sees its counters.
namespace update {

struct FetchRequest {
    std::string url;
    // PEM of the CAs trusted besides the system's store, which the transfer
    // library reads itself (darwin::systemCaFolder()); may be empty.
    std::string extraCaPem;
    int64_t maxBytes = 0;
};

// Shared with the thread that waits: written by the transfer, read by anyone.
struct FetchCounters {
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> total{-1};  // -1 until (unless) the server announces it
    std::atomic<bool> stop{false};   // set from outside to end the transfer
};

// Called on the transfer's thread when the received share has moved enough
// to show (each percent, or each MiB without a total).
using FetchProgress = std::function<void(int64_t received, int64_t total)>;

enum class FetchEnd { Complete, Cancelled, Refused };

// The cause of a refusal, as the user is told it.
enum class FetchRefusal { Failed, Compressed, TooLarge, Redirected, Untrusted };

// Only https, a 200 answer and the identity encoding count; bytes are counted
// as they arrive and the transfer stops past maxBytes or once stop is set.
// Complete when the whole body was written; detail says why it was refused,
// cause (when given) which kind of refusal that was.
FetchEnd fetchToFile(const FetchRequest& request, int fd, FetchCounters& counters, const FetchProgress& progress,
                     std::string* detail, FetchRefusal* cause = nullptr);

}  // namespace update

#include "handler_lock.h"

#include <atomic>
#include <mutex>

namespace handler_lock {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::atomic<uint64_t> g_generation{0};
// How deep this thread holds the lock, and the clean-ups it has seen.
thread_local int t_depth = 0;
thread_local uint64_t t_seen = 0;
}  // namespace

Held::Held() {
    if (t_depth++ == 0) {
        lock().lock();
        t_seen = g_generation.load();
    }
}

Held::~Held() {
    if (--t_depth == 0) lock().unlock();
}

void cleanedUp() {
    t_seen = ++g_generation;
}

namespace detail {

Released::Released() : depth_(t_depth) {
    if (depth_ == 0) return;
    t_depth = 0;
    lock().unlock();
}

Released::~Released() {
    if (depth_ == 0) return;
    lock().lock();
    t_depth = depth_;
}

bool stillCurrent() {
    return t_depth == 0 || t_seen == g_generation.load();
}

}  // namespace detail
}  // namespace handler_lock

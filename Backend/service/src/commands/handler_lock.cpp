#include "handler_lock.h"

#include <atomic>
#include <map>
#include <mutex>

#include "process_command.h"

namespace handler_lock {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::atomic<uint64_t> g_generation{0};
// When everyone's, and each user's, work was last cleaned up; read and
// written under the lock.
uint64_t g_everyone = 0;
std::map<uid_t, uint64_t> g_users;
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
    t_seen = g_everyone = ++g_generation;
}

void cleanedUp(uid_t user) {
    t_seen = g_users[user] = ++g_generation;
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
    if (t_depth == 0) return true;
    const auto user = g_users.find(ProcessCommand::currentSender().uid);
    return g_everyone <= t_seen && (user == g_users.end() || user->second <= t_seen);
}

}  // namespace detail
}  // namespace handler_lock

#include "handler_lock.h"

#include <atomic>
#include <map>
#include <mutex>

#include "process_command.h"

#ifdef KESTRAVA_TEST_HOOKS
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "logger/logger.h"
#endif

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
thread_local const std::function<bool()>* t_recheck = nullptr;
thread_local bool t_kept = false;
#ifdef KESTRAVA_TEST_HOOKS
// Tests order one user's long work against another user's requests: while
// the file named by the user's uid lies in the folder KESTRAVA_TEST_HOLD_LONG_WORK
// names, that user's long work does not take the lock back.
void holdLongWork() {
    const char* folder = std::getenv("KESTRAVA_TEST_HOLD_LONG_WORK");
    if (!folder) return;
    const uid_t uid = ProcessCommand::currentSender().uid;
    const std::string gate = std::string(folder) + "/" + std::to_string(uid);
    struct stat st {};
    if (::stat(gate.c_str(), &st) != 0) return;
    LOG->warn("Long work of user {} held", uid);
    while (::stat(gate.c_str(), &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
#endif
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

Recheck::Recheck(std::function<bool()> stillAllowed) : stillAllowed_(std::move(stillAllowed)), outer_(t_recheck) {
    t_recheck = &stillAllowed_;
}

Recheck::~Recheck() {
    t_recheck = outer_;
}

Kept::Kept() : outer_(t_kept) {
    t_kept = true;
}

Kept::~Kept() {
    t_kept = outer_;
}

namespace detail {

Released::Released() : depth_(t_kept ? 0 : t_depth) {
    if (depth_ == 0) return;
    t_depth = 0;
    lock().unlock();
}

Released::~Released() {
    if (depth_ == 0) return;
#ifdef KESTRAVA_TEST_HOOKS
    holdLongWork();
#endif
    lock().lock();
    t_depth = depth_;
}

bool stillCurrent() {
    if (t_depth == 0) return true;
    const auto user = g_users.find(ProcessCommand::currentSender().uid);
    if (g_everyone > t_seen || (user != g_users.end() && user->second > t_seen)) return false;
    return !t_recheck || (*t_recheck)();
}

}  // namespace detail
}  // namespace handler_lock

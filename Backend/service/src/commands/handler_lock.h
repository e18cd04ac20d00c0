#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// Handlers and the clean-up change the daemon's state one at a time: each
// runs holding this lock, on whichever thread serves its request. A handler
// lets go of it only for self-contained long work (reading a profile, the
// files it names, copying and checking a tool, waiting for a tool to end),
// so other users' requests are served meanwhile.
namespace handler_lock {

// Holds the lock for its lifetime; nests on one thread.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Marks a clean-up (held by the caller): work under way that let go of the
// lock before it must not act on what it prepared.
void cleanedUp();
// The same for the work of one user's requests only.
void cleanedUp(uid_t user);

// For the request this thread handles: asked again each time its handler
// takes the lock back after long work, as what changed meanwhile may no
// longer let it go on (another user's tunnel came up). False drops the work
// as a clean-up does; the caller knows why.
class Recheck {
public:
    explicit Recheck(std::function<bool()> stillAllowed);
    ~Recheck();
    Recheck(const Recheck&) = delete;
    Recheck& operator=(const Recheck&) = delete;

private:
    std::function<bool()> stillAllowed_;
    const std::function<bool()>* outer_;
};

// For the clean-up of everyone: this thread keeps the lock through the
// waits below, so no request runs in the middle of it.
class Kept {
public:
    Kept();
    ~Kept();
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

private:
    bool outer_;
};

namespace detail {
// Lets go of the lock if this thread holds it; takes it again on destruction.
class Released {
public:
    Released();
    ~Released();
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    int depth_;
};
// False when this thread holds the lock and a clean-up of everyone or of
// the request's sender ran since it took it, or the request's recheck fails.
bool stillCurrent();
}  // namespace detail

// Runs work without the lock; nullopt when a clean-up of everyone or of the
// request's user ran meanwhile (the client it was for has gone), or the
// request's recheck fails, so the caller drops what it prepared.
template <class Work>
auto withoutLock(Work&& work) -> std::optional<decltype(work())> {
    std::optional<decltype(work())> result;
    {
        detail::Released released;
        result.emplace(std::forward<Work>(work)());
    }
    if (!detail::stillCurrent()) return std::nullopt;
    return result;
}

// Waits for a tool to end without the lock. What follows runs whatever
// happened meanwhile: it completes the stop the caller began, which only the
// caller still knows of (the tool has left the process runner's table).
template <class Wait>
void waitWithoutLock(Wait&& wait) {
    detail::Released released;
    std::forward<Wait>(wait)();
}

}  // namespace handler_lock

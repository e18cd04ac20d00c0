#include "helper_security.h"

#include "executable_signature.h"
#include "platform/darwin/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {
const char* const kAcceptedSuffixes[] = {"/Contents/MacOS/installer", "/Contents/MacOS/Kestrava"};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

HelperSecurity& HelperSecurity::instance() {
    static HelperSecurity security;
    return security;
}

// A verdict is reused only while the very process it was made for lives, so
// a process that later takes over the id never inherits it.
// The record is emptied at every accept and every connection end.
bool HelperSecurity::verifyProcessId(int pid) {
    const auto found = verdicts_.find(pid);
    if (found != verdicts_.end() && stillLives(found->second)) return found->second.served;
    return verifyProcessIdImpl(pid);
}

// A process can take over the id only once this one has ended and the
// system has handed out every other id since; the end turns the watched
// descriptor readable at once, and the loop sees it on its next turn, long
// before. A watch that failed leaves the question to the system.
bool HelperSecurity::stillLives(const Verdict& verdict) const {
    if (verdict.watch && *verdict.watchState == Watching) return true;
    if (verdict.watch && *verdict.watchState == Ended) return false;
    return verdict.process.isAlive();
}

bool HelperSecurity::verifyProcessIdImpl(int pid) {
    // Bound first: if the process ends while it is checked, the path read may
    // be a newcomer's with the same id, and the verdict must not stand.
    darwin::ProcessHandle process(pid);
    const std::string path = darwin::processExecutablePath(pid);
    if (path.empty()) return false;
    for (const char* suffix : kAcceptedSuffixes) {
        if (!endsWith(path, suffix)) continue;
        ExecutableSignature signature;
        const bool verdict = signature.verify(path) && process.isAlive();
        Verdict made{std::move(process), verdict, std::make_shared<WatchState>(Watching), nullptr};
        watch(made);
        verdicts_.insert_or_assign(pid, std::move(made));
        return verdict;
    }
    return false;
}

void HelperSecurity::reset() {
    verdicts_.clear();
}

void HelperSecurity::watch(Verdict& verdict) {
    const int end = loop_ ? ::fcntl(verdict.process.endDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (end < 0) return;
    try {
        verdict.watch = std::make_unique<boost::asio::posix::stream_descriptor>(*loop_, end);
    } catch (const boost::system::system_error&) {
        ::close(end);
        return;
    }
    verdict.watch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [state = verdict.watchState](const boost::system::error_code& error) {
                                  if (error == boost::asio::error::operation_aborted) return;
                                  *state = error ? Failed : Ended;
                              });
}

void HelperSecurity::watchEndsOn(boost::asio::io_context* loop) {
    verdicts_.clear();
    loop_ = loop;
}

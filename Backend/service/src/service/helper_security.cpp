#include "helper_security.h"

#include "executable_signature.h"
#include "platform/darwin/process_info.h"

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
    if (found != verdicts_.end() && found->second.process.isAlive()) return found->second.served;
    return verifyProcessIdImpl(pid);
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
        verdicts_.insert_or_assign(pid, Verdict{std::move(process), verdict});
        return verdict;
    }
    return false;
}

void HelperSecurity::reset() {
    verdicts_.clear();
}

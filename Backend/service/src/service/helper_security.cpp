#include "helper_security.h"

#include "executable_signature.h"
#include "platform/darwin/process_info.h"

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

// Always the full check: a verdict kept per pid could be inherited by
// another process that took the id over.
bool HelperSecurity::verifyProcessId(int pid) {
    return verifyProcessIdImpl(pid);
}

bool HelperSecurity::verifyProcessIdImpl(int pid) {
    const std::string path = darwin::processExecutablePath(pid);
    if (path.empty()) return false;
    for (const char* suffix : kAcceptedSuffixes) {
        if (!endsWith(path, suffix)) continue;
        ExecutableSignature signature;
        const bool verdict = signature.verify(path);
        verdicts_[pid] = verdict;
        return verdict;
    }
    return false;
}

void HelperSecurity::reset() {
    verdicts_.clear();
}

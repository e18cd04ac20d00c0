#include "pf_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utils/utils_mac.h"
#include "logger/logger.h"

namespace pf {

bool writeRuleFile(const std::string& path, const std::string& text) {
    // Never waits for a FIFO's reader nor truncates anything but a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    return closed && written == text.size();
}

namespace {
// pfctl's lines joined; only printable ASCII reaches an answer. A load's
// own complaint comes after its chatter (flushes, the -f warning): fromEnd
// keeps the end when it is cut.
std::string oneLine(const std::string& said, bool fromEnd = false) {
    constexpr size_t kMaxReason = 600;
    std::string line;
    bool lineStart = true;
    for (const char c : said) {
        if (c == '\n') {
            lineStart = true;
            continue;
        }
        if (lineStart && !line.empty()) line += "; ";
        lineStart = false;
        line += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (line.size() > kMaxReason)
        line = fromEnd ? "..." + line.substr(line.size() - kMaxReason) : line.substr(0, kMaxReason) + "...";
    if (line.empty()) line = "no message";
    return line;
}
}  // namespace

bool runPfctl(const std::vector<std::string>& args, std::string* output, const char* tolerated, std::string* failure) {
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    // A listing keeps standard output only; otherwise both streams, for the log.
    std::string said;
    const int status = output ? MacUtils::executeCommand("pfctl", args, output, false)
                              : MacUtils::executeCommand("pfctl", args, &said, true);
    if (output) said = *output;
    if (status == 0) return true;
    if (tolerated && said.find(tolerated) != std::string::npos && said.find("not loaded") == std::string::npos) {
        LOG->debug("pfctl {}: {}", joined, tolerated);
        return true;
    }
    LOG->error("pfctl {} failed ({}): {}", joined, status, said);
    if (failure) *failure = oneLine(said, true);
    return false;
}

bool pfctlTakes(const std::vector<std::string>& loadArgs, std::string& reason) {
    std::vector<std::string> args = {"-n", "-q"};
    args.insert(args.end(), loadArgs.begin(), loadArgs.end());
    std::string said;
    if (MacUtils::executeCommand("pfctl", args, &said, true) == 0) return true;
    LOG->warn("pfctl refuses the rules: {}", said);
    reason = oneLine(said);
    return false;
}

}  // namespace pf

#include "firewall_controller_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "common/utils/utils_mac.h"
#include "firewall/pf_files.h"
#include "logger/logger.h"
#include "split_tunneling/item_check.h"

namespace {
const char* const kExceptionTableHead = "table <zorvikvpn_split_tunnel_ips> persist { ";
const char* const kCannotWrite = "Could not open firewall rules for writing";
constexpr size_t kMaxFoundBytes = 64 * 1024;

// The text of a regular file of root's that only root may change, at most
// kMaxFoundBytes long; nothing otherwise.
std::optional<std::string> readRootsFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
        static_cast<size_t>(st.st_size) <= kMaxFoundBytes) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFoundBytes) text.append(buffer, n);
        if (n < 0 || text.size() > kMaxFoundBytes) text.clear();
    }
    ::close(fd);
    if (text.empty()) return std::nullopt;
    return text;
}

// True when the file is gone (or was never there).
bool removeFile(const char* path) {
    if (::unlink(path) == 0 || errno == ENOENT) return true;
    LOG->error("Could not remove {}", path);
    return false;
}
}  // namespace

FirewallControllerService& FirewallControllerService::instance() {
    static FirewallControllerService service;
    return service;
}

// The boot-time ruleset, when one was left on disk, is applied at first use.
// A daemon that ended without giving pf back left its note of pf as found,
// which still holds; its rule file is nobody's any more.
FirewallControllerService::FirewallControllerService() {
    if (MacUtils::isFileExists(pf::kBootFile)) {
        LOG->debug("Applying boot pfctl rules");
        pf::runPfctl({"-e", "-f", pf::kBootFile}, nullptr, "pf already enabled");
    }
    removeFile(pf::kRulesFile);
    takeEarlierNote();
}

// "enabled" or "disabled", then an anchor path a line; anything else is
// refused whole (and pf is noted afresh at the first change).
void FirewallControllerService::takeEarlierNote() {
    const std::optional<std::string> text = readRootsFile(pf::kFoundFile);
    if (!text) {
        removeFile(pf::kFoundFile);
        return;
    }
    std::istringstream lines(*text);
    std::string line;
    Found found;
    bool ok = static_cast<bool>(std::getline(lines, line)) && (line == "enabled" || line == "disabled");
    found.enabled = line == "enabled";
    while (ok && std::getline(lines, line)) {
        ok = itemcheck::isPfName(line, true);
        found.anchors.insert(line);
    }
    if (!ok) {
        LOG->error("The earlier note of pf as found is out of form: not used");
        removeFile(pf::kFoundFile);
        return;
    }
    LOG->info("pf was found {} by an earlier daemon and is not given back yet", found.enabled ? "enabled" : "disabled");
    found_ = std::move(found);
}

void FirewallControllerService::keepNote() {
    std::string text = found_->enabled ? "enabled\n" : "disabled\n";
    for (const std::string& name : found_->anchors) text += name + "\n";
    if (!pf::writeRuleFile(pf::kFoundFile, text)) LOG->error("Could not keep the note of pf as found");
}

void FirewallControllerService::forgetNote() {
    found_.reset();
    removeFile(pf::kFoundFile);
}

bool FirewallControllerService::enable(const std::string& rules, const std::string& table, const std::string& anchor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table.empty() && !anchor.empty() && !itemcheck::isPfName(anchor, true)) {
        LOG->warn("Refusing anchor name: {}", anchor);
        return false;
    }
    noteFound();
    if (!pf::writeRuleFile(pf::kRulesFile, rules)) {
        LOG->warn(kCannotWrite);
        return false;
    }
    bool ok = true;
    if (!table.empty()) {
        // Only the file's table definitions; the name itself is not needed.
        ok = pf::runPfctl({"-T", "load", "-f", pf::kRulesFile});
    } else if (!anchor.empty()) {
        loadedAnchors_.insert(anchor);
        ok = pf::runPfctl({"-a", anchor, "-f", pf::kRulesFile});
    } else {
        ok = pf::runPfctl({"-v", "-F", "all", "-f", pf::kRulesFile});
        ok = pf::runPfctl({"-e"}, nullptr, "pf already enabled") && ok;
        // The flush emptied the exception table.
        ok = loadExceptions() && ok;
    }
    rulesLoaded_ = true;
    return ok;
}

bool FirewallControllerService::setSplitTunnelExceptions(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    exceptions_ = itemcheck::keepValid(addresses, itemcheck::isTableAddress, "exception address");
    return !rulesLoaded_ || loadExceptions();
}

bool FirewallControllerService::loadExceptions() {
    if (!pf::writeRuleFile(pf::kExceptionsFile, exceptionTable(isConnected_, isActive_, mode_, exceptions_))) {
        LOG->warn(kCannotWrite);
        return false;
    }
    const bool ok = pf::runPfctl({"-T", "load", "-f", pf::kExceptionsFile});
    MacUtils::executeCommand("rm", {pf::kExceptionsFile}, nullptr, true);
    return ok;
}

// Empty unless split tunnelling is on with the tunnel up; everything but the
// listed addresses passes outside the tunnel in inclusive mode.
std::string FirewallControllerService::exceptionTable(bool isConnected, bool isActive, vpn::SplitTunnelingMode mode,
                                                      const std::vector<std::string>& addresses) {
    std::string line = kExceptionTableHead;
    if (isConnected && isActive) {
        if (mode != vpn::SplitTunnelingMode::Exclusive) {
            line += " 0/1 128/1";
        } else {
            for (const std::string& address : addresses) line += address + " ";
        }
    }
    return line + " }\n";
}

bool FirewallControllerService::getRules(const std::string& table, const std::string& anchor, std::string& output,
                                         std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    output.clear();
    reason.clear();
    if ((!table.empty() && !itemcheck::isPfName(table, false)) ||
        (!anchor.empty() && !itemcheck::isPfName(anchor, true))) {
        LOG->warn("Refusing table {} or anchor {}", table, anchor);
        reason = "the table or anchor name is not one pf takes";
        return false;
    }
    std::vector<std::string> args = {"-s", "rules"};
    if (!table.empty())
        args = {"-t", table, "-T", "show"};
    else if (!anchor.empty())
        args = {"-a", anchor, "-s", "rules"};
    if (pf::runPfctl(args, &output)) return true;
    // The listing keeps standard output only; pfctl says why on standard error.
    std::string said;
    MacUtils::executeCommand("pfctl", args, &said, true);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    const size_t lastLine = said.rfind('\n');
    reason = "pfctl could not list " + (table.empty() ? "the rules" : "the table " + table) + ": " +
             (said.empty() ? "no message" : said.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
    output.clear();
    return false;
}

bool FirewallControllerService::disable(bool keepPfEnabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    noteFound();
    bool ok = flushToSystem();
    if (!keepPfEnabled) ok = pf::runPfctl({"-d"}, nullptr, "pf not enabled") && ok;
    bool queryOk = false;
    const bool enabled = enabledNow(&queryOk);
    if (ok && queryOk && enabled == found_->enabled) forgetNote();
    return ok;
}

bool FirewallControllerService::changedSinceFound() {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_.has_value();
}

bool FirewallControllerService::giveBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!found_) return true;
    LOG->info("Giving pf back as found: {}", found_->enabled ? "enabled" : "disabled");
    bool ok = flushToSystem();
    if (found_->enabled)
        ok = pf::runPfctl({"-e"}, nullptr, "pf already enabled") && ok;
    else
        ok = pf::runPfctl({"-d"}, nullptr, "pf not enabled") && ok;
    // Kept when pf may still hold something of the daemon's: the next give-back aims at it again.
    if (ok) forgetNote();
    return ok;
}

// Every anchor by its path, as pfctl lists them one indented path a line.
std::set<std::string> FirewallControllerService::anchors() {
    std::string listing;
    std::set<std::string> names;
    if (!pf::runPfctl({"-v", "-s", "Anchors"}, &listing)) return names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string name = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (itemcheck::isPfName(name, true))
            names.insert(name);
        else
            LOG->warn("Leaving out anchor name: {}", name);
    }
    return names;
}

void FirewallControllerService::noteFound() {
    if (found_) return;
    Found found;
    bool queryOk = false;
    found.enabled = enabledNow(&queryOk);
    if (!queryOk) LOG->error("pf's state could not be read: noted as disabled");
    found.anchors = anchors();
    LOG->info("pf found {} with {} anchors", found.enabled ? "enabled" : "disabled", found.anchors.size());
    found_ = std::move(found);
    keepNote();
}

// The anchors the daemon loaded or its rules added are flushed first, then
// the main ruleset is replaced by the system's, whose loading brings back
// what it loads into anchors of its own. The rule file goes with them.
bool FirewallControllerService::flushToSystem() {
    const std::set<std::string> present = anchors();
    std::set<std::string> flush;
    for (const std::string& name : present)
        if (!found_ || !found_->anchors.count(name)) flush.insert(name);
    for (const std::string& name : loadedAnchors_)
        if (present.count(name)) flush.insert(name);
    bool ok = true;
    // Those further down first: pf drops a parent left empty only once nothing is below it.
    for (auto name = flush.rbegin(); name != flush.rend(); ++name) ok = pf::runPfctl({"-a", *name, "-F", "all"}) && ok;
    ok = pf::runPfctl({"-v", "-F", "all", "-f", pf::kSystemFile}) && ok;
    ok = removeFile(pf::kRulesFile) && ok;
    rulesLoaded_ = false;
    loadedAnchors_.clear();
    return ok;
}

bool FirewallControllerService::enabled(bool* queryOk) {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabledNow(queryOk);
}

bool FirewallControllerService::enabledNow(bool* queryOk) {
    std::string status;
    const int code = MacUtils::executeCommand("pfctl", {"-si"}, &status, true);
    if (queryOk) *queryOk = code == 0;
    if (code != 0) LOG->error("pfctl -si failed ({}): {}", code, status);
    return status.find("Status: Enabled") != std::string::npos;
}

void FirewallControllerService::setSplitTunnelingEnabled(bool isConnected, bool isActive,
                                                         vpn::SplitTunnelingMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    isConnected_ = isConnected;
    isActive_ = isActive;
    mode_ = mode;
    if (rulesLoaded_) loadExceptions();
}

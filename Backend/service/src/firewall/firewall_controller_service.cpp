#include "firewall_controller_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "common/ipc/pf_names.h"
#include "common/utils/utils_mac.h"
#include "firewall/pf_files.h"
#include "logger/logger.h"
#include "recovery/root_record.h"
#include "split_tunneling/item_check.h"

namespace {
const char* const kCannotWrite = "Could not open firewall rules for writing";
constexpr size_t kMaxFoundBytes = 64 * 1024;
// Far above any boot ruleset the daemon writes.
constexpr size_t kMaxBootBytes = 4 * 1024 * 1024;
const char* const kLoaded = "loaded ";
using pfnames::kSystemAnchor;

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

// The boot-time ruleset, when one was left on disk, is applied at first use;
// pfctl reads it only when it is the daemon's own regular file (a FIFO
// would hold pfctl, and the daemon with it). A daemon that ended without
// giving pf back left its note of pf as found, which still holds; its rule
// files are nobody's any more.
FirewallControllerService::FirewallControllerService() {
    const root_record::Read boot = root_record::read(pf::kBootFile, kMaxBootBytes);
    if (boot.status == root_record::Read::Taken) {
        LOG->debug("Applying boot pfctl rules");
        pf::runPfctl({"-e", "-f", pf::kBootFile}, nullptr, "pf already enabled");
    } else if (boot.status == root_record::Read::Refused) {
        root_record::setAside(pf::kBootFile, "The boot ruleset", boot.error);
    }
    removeFile(pf::kRulesFile);
    removeFile(pf::kCheckedFile);
    removeFile(pf::kExceptionsFile);
    takeEarlierNote();
}

// "enabled" or "disabled", then "loaded PATH" a line for each anchor the
// daemon loaded; anything else is refused whole (and pf is noted afresh at
// the first change).
void FirewallControllerService::takeEarlierNote() {
    const root_record::Read note = root_record::read(pf::kFoundFile, kMaxFoundBytes);
    if (note.status == root_record::Read::Missing) return;
    if (note.status == root_record::Read::Refused) {
        root_record::setAside(pf::kFoundFile, "The earlier note of pf as found", note.error);
        return;
    }
    std::istringstream lines(note.text);
    std::string line;
    Found found;
    bool ok = static_cast<bool>(std::getline(lines, line)) && (line == "enabled" || line == "disabled");
    found.enabled = line == "enabled";
    while (ok && std::getline(lines, line)) {
        const std::string name = line.substr(0, std::strlen(kLoaded)) == kLoaded ? line.substr(std::strlen(kLoaded))
                                                                                 : "";
        ok = itemcheck::isPfName(name, true);
        found.loaded.insert(name);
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
    for (const std::string& name : found_->loaded) text += kLoaded + name + "\n";
    if (!pf::writeRuleFile(pf::kFoundFile, text)) LOG->error("Could not keep the note of pf as found");
}

void FirewallControllerService::forgetNote() {
    found_.reset();
    removeFile(pf::kFoundFile);
}

bool FirewallControllerService::enable(const std::string& rules, const std::string& table, const std::string& anchor,
                                       std::string* refusal, std::string* failure, Fallback* fallback) {
    const Held held(*this);
    const pfnames::Target target = pfnames::targetOf(table, anchor);
    std::vector<std::string> load = {"-f", pf::kCheckedFile};
    if (target == pfnames::Target::Tables)
        load = {"-T", "load", "-f", pf::kCheckedFile};  // only the file's tables; the name is not needed
    else if (target == pfnames::Target::Anchor)
        load = {"-a", anchor, "-f", pf::kCheckedFile};
    // pfctl flushes the main ruleset before it reads the file: rules it
    // refuses would leave pf emptied. So it reads them first, and nothing
    // changes unless it takes them.
    std::string reason;
    if (!pf::writeRuleFile(pf::kCheckedFile, rules)) {
        LOG->warn(kCannotWrite);
        removeFile(pf::kCheckedFile);
        return false;
    }
    if (!pf::pfctlTakes(load, reason)) {
        removeFile(pf::kCheckedFile);
        if (refusal) *refusal = reason;
        return false;
    }
    if (::rename(pf::kCheckedFile, pf::kRulesFile) != 0) {
        LOG->warn("{}: {}", kCannotWrite, std::strerror(errno));
        removeFile(pf::kCheckedFile);
        return false;
    }
    load.back() = pf::kRulesFile;
    noteFound();
    noteLoading(target, anchor);
    const bool main = target == pfnames::Target::Ruleset;
    if (main) load.insert(load.begin(), {"-v", "-F", "all"});
    std::string said;
    bool ok = pf::runPfctl(load, nullptr, nullptr, &said);
    if (!ok && failure) *failure = said;
    // pfctl flushes before it loads: a load that fails after its reading
    // passed (a kernel limit, say) leaves pf emptied unless the earlier
    // ruleset goes back.
    if (main && !ok) {
        const Fallback restored = restoreMain();
        if (fallback) *fallback = restored;
    }
    if (main && ok) {
        mainRules_ = rules;
        ok = pf::runPfctl({"-e"}, nullptr, "pf already enabled") && ok;
        // The flush emptied the exception table.
        ok = loadExceptions() && ok;
    }
    rulesLoaded_ = true;
    return ok;
}

// The daemon's last main ruleset, or the system's when it has none loaded
// or that does not load again (pfctl flushed before each failed load); pf
// stays enabled or not as it was (a flush changes neither).
FirewallControllerService::Fallback FirewallControllerService::restoreMain() {
    if (mainRules_) {
        LOG->warn("The rules could not be loaded: the earlier ones go back");
        if (pf::writeRuleFile(pf::kRulesFile, *mainRules_) && pf::runPfctl({"-v", "-F", "all", "-f", pf::kRulesFile})) {
            loadExceptions();
            return Fallback::Earlier;
        }
        LOG->error("The earlier rules could not be loaded again: the system's ruleset goes back");
        mainRules_.reset();
    } else {
        LOG->warn("The rules could not be loaded: the system's ruleset goes back");
    }
    removeFile(pf::kRulesFile);
    if (pf::runPfctl({"-v", "-F", "all", "-f", pf::kSystemFile})) return Fallback::System;
    LOG->error("The system's ruleset could not be loaded either: pf holds no main ruleset");
    return Fallback::Nothing;
}

// The anchors a load may fill, noted before it (a daemon that dies in it
// leaves them named): the one an anchor request names; for a whole
// ruleset, the client's three (its inline blocks fill them; flushing one it
// only names takes nothing) and com.apple, which its load anchor line fills,
// unless that was there before (then it is the system's, which the system's
// ruleset loads again). A request's rules fill no other anchor (pf_request):
// every other anchor they name is pf's own, empty, and goes with the rules
// that name it. So one listing tells what to note, whatever the rules hold.
// A table load fills no anchor.
void FirewallControllerService::noteLoading(pfnames::Target target, const std::string& anchor) {
    std::set<std::string> filled;
    if (target == pfnames::Target::Anchor) filled.insert(anchor);
    if (target == pfnames::Target::Ruleset) {
        filled.insert(std::begin(pfnames::kAnchors), std::end(pfnames::kAnchors));
        const std::optional<std::set<std::string>> before = anchors();
        if (!before)
            LOG->error("pf's anchors could not be listed: {} is left as the system's", kSystemAnchor);
        else if (!before->count(kSystemAnchor))
            filled.insert(kSystemAnchor);
    }
    bool added = false;
    for (const std::string& name : filled) added = found_->loaded.insert(name).second || added;
    if (added) keepNote();
}

bool FirewallControllerService::setSplitTunnelExceptions(const std::vector<std::string>& addresses) {
    {
        std::lock_guard<std::mutex> split(splitMutex_);
        exceptions_ = itemcheck::keepValid(addresses, itemcheck::isTableAddress, "exception address");
    }
    return exceptionsChanged();
}

// The split-tunnel state is the caller's to change at once, also while a
// long load holds pf (the handler lock or a clean-up may be held here): the
// table is then loaded as that work lets go of pf, with the state as it
// stands by then.
bool FirewallControllerService::exceptionsChanged() {
    exceptionsStale_ = true;
    if (exceptionLoadsHeld_ > 0) return true;
    if (!mutex_.try_lock()) {
        LOG->debug("pf is busy: the exception table is loaded as its work ends");
        return true;
    }
    const bool ok = !exceptionsStale_.exchange(false) || !rulesLoaded_ || loadExceptions();
    release();
    return ok;
}

void FirewallControllerService::release() {
    for (;;) {
        if (exceptionsStale_.exchange(false) && rulesLoaded_) loadExceptions();
        mutex_.unlock();
        // A change that found pf held after the check above is loaded here.
        if (!exceptionsStale_ || !mutex_.try_lock()) return;
    }
}

bool FirewallControllerService::loadExceptions() {
    std::string table;
    {
        std::lock_guard<std::mutex> split(splitMutex_);
        table = exceptionTable(isConnected_, isActive_, mode_, exceptions_);
    }
    if (!pf::writeRuleFile(pf::kExceptionsFile, table)) {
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
    std::string line = std::string("table <") + pfnames::kSplitTunnelTable + "> persist { ";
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
    const Held held(*this);
    output.clear();
    reason.clear();
    const pfnames::Target target = pfnames::targetOf(table, anchor);
    std::vector<std::string> args = {"-s", "rules"};
    if (target == pfnames::Target::Tables)
        args = {"-t", table, "-T", "show"};
    else if (target == pfnames::Target::Anchor)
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
    const Held held(*this);
    noteFound();
    bool ok = flushToSystem();
    if (!keepPfEnabled) ok = pf::runPfctl({"-d"}, nullptr, "pf not enabled") && ok;
    bool queryOk = false;
    const bool enabled = enabledNow(&queryOk);
    if (ok && queryOk && enabled == found_->enabled) forgetNote();
    return ok;
}

bool FirewallControllerService::changedSinceFound() {
    const Held held(*this);
    return found_.has_value();
}

bool FirewallControllerService::giveBack() {
    const Held held(*this);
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

// Every anchor by its path, as pfctl lists them one indented path a line;
// nothing when pfctl gave no listing.
std::optional<std::set<std::string>> FirewallControllerService::anchors() {
    std::string listing;
    if (!pf::runPfctl({"-v", "-s", "Anchors"}, &listing)) return std::nullopt;
    std::set<std::string> names;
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
    LOG->info("pf found {}", found.enabled ? "enabled" : "disabled");
    found_ = std::move(found);
    keepNote();
}

// The anchors the daemon loaded (in this run or, by the note, in one that
// died) are flushed first, only those: every other anchor keeps its rules.
// Then the main ruleset is replaced by the system's, whose loading brings
// back what it loads into anchors of its own. The rule file goes with them.
bool FirewallControllerService::flushToSystem() {
    const std::optional<std::set<std::string>> present = anchors();
    std::set<std::string> kept;
    bool ok = true;
    // Those further down first: pf drops a parent left empty only once nothing is below it.
    for (auto name = found_->loaded.rbegin(); name != found_->loaded.rend(); ++name) {
        if (present && !present->count(*name)) continue;
        if (!pf::runPfctl({"-a", *name, "-F", "all"})) {
            kept.insert(*name);
            ok = false;
        }
    }
    ok = pf::runPfctl({"-v", "-F", "all", "-f", pf::kSystemFile}) && ok;
    ok = removeFile(pf::kRulesFile) && ok;
    rulesLoaded_ = false;
    mainRules_.reset();
    // What could not be flushed is aimed at again by the next give-back.
    if (kept != found_->loaded) {
        found_->loaded = std::move(kept);
        keepNote();
    }
    return ok;
}

bool FirewallControllerService::enabled(bool* queryOk) {
    const Held held(*this);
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
    {
        std::lock_guard<std::mutex> split(splitMutex_);
        isConnected_ = isConnected;
        isActive_ = isActive;
        mode_ = mode;
    }
    exceptionsChanged();
}

#include "firewall_controller_service.h"

#include "common/utils/utils_mac.h"
#include "firewall/pf_files.h"
#include "logger/logger.h"
#include "split_tunneling/item_check.h"

namespace {
const char* const kExceptionTableHead = "table <zorvikvpn_split_tunnel_ips> persist { ";
const char* const kCannotWrite = "Could not open firewall rules for writing";
}  // namespace

FirewallControllerService& FirewallControllerService::instance() {
    static FirewallControllerService service;
    return service;
}

// The boot-time ruleset, when one was left on disk, is applied at first use.
FirewallControllerService::FirewallControllerService() {
    if (MacUtils::isFileExists(pf::kBootFile)) {
        LOG->debug("Applying boot pfctl rules");
        pf::runPfctl({"-e", "-f", pf::kBootFile}, nullptr, "pf already enabled");
    }
}

bool FirewallControllerService::enable(const std::string& rules, const std::string& table, const std::string& anchor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table.empty() && !anchor.empty() && !itemcheck::isPfName(anchor, true)) {
        LOG->warn("Refusing anchor name: {}", anchor);
        return false;
    }
    if (!pf::writeRuleFile(pf::kRulesFile, rules)) {
        LOG->warn(kCannotWrite);
        return false;
    }
    bool ok = true;
    if (!table.empty()) {
        // Only the file's table definitions; the name itself is not needed.
        ok = pf::runPfctl({"-T", "load", "-f", pf::kRulesFile});
    } else if (!anchor.empty()) {
        ok = pf::runPfctl({"-a", anchor, "-f", pf::kRulesFile});
    } else {
        ok = pf::runPfctl({"-v", "-F", "all", "-f", pf::kRulesFile});
        ok = pf::runPfctl({"-e"}, nullptr, "pf already enabled") && ok;
        // The flush emptied the exception table.
        ok = loadExceptions(exceptions_) && ok;
    }
    rulesLoaded_ = true;
    return ok;
}

bool FirewallControllerService::setSplitTunnelExceptions(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadExceptions(addresses);
}

bool FirewallControllerService::loadExceptions(const std::vector<std::string>& addresses) {
    exceptions_ = itemcheck::keepValid(addresses, itemcheck::isTableAddress, "exception address");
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

bool FirewallControllerService::getRules(const std::string& table, const std::string& anchor, std::string& output) {
    std::lock_guard<std::mutex> lock(mutex_);
    output.clear();
    if ((!table.empty() && !itemcheck::isPfName(table, false)) ||
        (!anchor.empty() && !itemcheck::isPfName(anchor, true))) {
        LOG->warn("Refusing table {} or anchor {}", table, anchor);
        return false;
    }
    if (!table.empty()) return pf::runPfctl({"-t", table, "-T", "show"}, &output);
    if (anchor.empty()) return pf::runPfctl({"-s", "rules"}, &output);
    return pf::runPfctl({"-a", anchor, "-s", "rules"}, &output);
}

bool FirewallControllerService::disable(bool keepPfEnabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = pf::runPfctl({"-v", "-F", "all", "-f", pf::kSystemFile});
    if (!keepPfEnabled) ok = pf::runPfctl({"-d"}, nullptr, "pf not enabled") && ok;
    rulesLoaded_ = false;
    return ok;
}

bool FirewallControllerService::enabled(bool* queryOk) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    if (rulesLoaded_) loadExceptions(exceptions_);
}

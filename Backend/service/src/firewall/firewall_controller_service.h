#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/global/shared_types.h"

// The daemon's one contact with pf: writes the client's ruleset to a rule
// file and loads it with pfctl, shows rules and tables, tells whether pf is
// enabled, flushes back to the system's ruleset, and keeps the split-tunnel
// exception table filled. Every operation runs under one mutex: the service
// thread and the host-name resolver's thread both call it.
class FirewallControllerService {
public:
    static FirewallControllerService& instance();

    // Writes rules to the rule file and loads them: only its tables when
    // table is set, into anchor when that is set, else as the main ruleset
    // (which also enables pf). False when the file could not be written, a
    // name is not a plain pf name, or a pfctl step failed.
    bool enable(const std::string& rules, const std::string& table, const std::string& anchor);
    // Replaces the exception addresses and loads the table they give in the
    // current split-tunnel state. False when nothing could be loaded.
    bool setSplitTunnelExceptions(const std::vector<std::string>& addresses);
    // pfctl's listing of a table, an anchor's rules or all rules.
    bool getRules(const std::string& table, const std::string& anchor, std::string& output);
    // Flushes everything back to the system's ruleset; disables pf unless kept.
    bool disable(bool keepPfEnabled);
    // Whether pf reports itself enabled; queryOk tells whether pfctl answered.
    bool enabled(bool* queryOk = nullptr);
    void setSplitTunnelingEnabled(bool isConnected, bool isActive, vpn::SplitTunnelingMode mode);

    // The exception table's one line for a split-tunnel state.
    static std::string exceptionTable(bool isConnected, bool isActive, vpn::SplitTunnelingMode mode,
                                      const std::vector<std::string>& addresses);

    FirewallControllerService(const FirewallControllerService&) = delete;
    FirewallControllerService& operator=(const FirewallControllerService&) = delete;

private:
    FirewallControllerService();
    bool loadExceptions(const std::vector<std::string>& addresses);

    std::mutex mutex_;
    bool rulesLoaded_ = false;
    bool isConnected_ = false;
    bool isActive_ = false;
    vpn::SplitTunnelingMode mode_ = vpn::SplitTunnelingMode::Inclusive;
    std::vector<std::string> exceptions_;
};

#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/global/shared_types.h"
#include "common/ipc/pf_names.h"

// The daemon's one contact with pf: writes the client's ruleset to a rule
// file and loads it with pfctl, shows rules and tables, tells whether pf is
// enabled, flushes back to the system's ruleset, and keeps the split-tunnel
// exception table filled while the client's rules are loaded. Before its
// first change it notes pf as it found it (enabled or not), and then every
// anchor it loads, so that pf can be given back so without touching anyone
// else's anchors. Every operation runs under one mutex: the service thread
// and the host-name resolver's thread both call it. A split-tunnel change
// never waits for it: while a long load holds it, the exception table is
// loaded as that load ends.
class FirewallControllerService {
public:
    static FirewallControllerService& instance();

    // Writes rules to the rule file and loads them: only its tables when
    // table is set, into anchor when that is set, else as the main ruleset
    // (which also enables pf). The names are the client's own, as the
    // request check (pf_request) admits them. False when the file could not
    // be written or a pfctl step failed. Rules pfctl
    // refuses change nothing; refusal then holds its words. A main ruleset
    // that pfctl read but could not load gives way to the one before, or to
    // the system's when that does not load again either; failure then holds
    // what the load said, and fallback which ruleset pf holds now.
    enum class Fallback { None, Earlier, System, Nothing };
    bool enable(const std::string& rules, const std::string& table, const std::string& anchor,
                std::string* refusal = nullptr, std::string* failure = nullptr, Fallback* fallback = nullptr);
    // Replaces the exception addresses and, while the client's rules are
    // loaded, loads the table they give in the current split-tunnel state
    // (without them no rule reads it). False when it could not be loaded;
    // true when pf is busy and the table follows as its work ends.
    bool setSplitTunnelExceptions(const std::vector<std::string>& addresses);
    // pfctl's listing of a table, an anchor's rules or all rules (names as
    // for enable); when it fails, reason says why (pfctl's own words where
    // it gave them).
    bool getRules(const std::string& table, const std::string& anchor, std::string& output, std::string& reason);
    // Flushes everything of the daemon's back to the system's ruleset (the
    // rule file goes too); disables pf unless kept. Once pf is as found, the
    // note is forgotten.
    bool disable(bool keepPfEnabled);
    // Whether pf differs from how it was found: the daemon changed it and has
    // not given it back.
    bool changedSinceFound();
    // Everything of the daemon's flushed, the system's ruleset loaded and pf
    // enabled or disabled as found; the note is forgotten. Nothing to do when
    // pf is as found.
    bool giveBack();
    // While one lives, a split-tunnel change only notes the exception table
    // as due, no pfctl run: for a clean-up whose give-back flushes it next.
    class ExceptionLoadsHeld {
    public:
        ExceptionLoadsHeld() { ++instance().exceptionLoadsHeld_; }
        ~ExceptionLoadsHeld() { --instance().exceptionLoadsHeld_; }
        ExceptionLoadsHeld(const ExceptionLoadsHeld&) = delete;
        ExceptionLoadsHeld& operator=(const ExceptionLoadsHeld&) = delete;
    };
    // Whether pf reports itself enabled; queryOk tells whether pfctl answered.
    bool enabled(bool* queryOk = nullptr);
    void setSplitTunnelingEnabled(bool isConnected, bool isActive, vpn::SplitTunnelingMode mode);

    // The exception table's one line for a split-tunnel state.
    static std::string exceptionTable(bool isConnected, bool isActive, vpn::SplitTunnelingMode mode,
                                      const std::vector<std::string>& addresses);

    FirewallControllerService(const FirewallControllerService&) = delete;
    FirewallControllerService& operator=(const FirewallControllerService&) = delete;

private:
    // Holds mutex_; as it lets go, loads a split-tunnel change that came meanwhile.
    class Held {
    public:
        explicit Held(FirewallControllerService& service) : service_(service) { service_.mutex_.lock(); }
        ~Held() { service_.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        FirewallControllerService& service_;
    };

    FirewallControllerService();
    bool exceptionsChanged();
    void release();
    bool loadExceptions();
    std::optional<std::set<std::string>> anchors();
    void noteFound();
    void noteLoading(pfnames::Target target, const std::string& anchor);
    void takeEarlierNote();
    void keepNote();
    void forgetNote();
    bool flushToSystem();
    Fallback restoreMain();
    bool enabledNow(bool* queryOk);

    // pf before the daemon's first change since it was last given back, and
    // what the daemon loaded into it since.
    struct Found {
        bool enabled = false;
        std::set<std::string> loaded;  // anchors by their paths
    };

    std::mutex mutex_;
    // A split-tunnel change not loaded yet; set without mutex_.
    std::atomic<bool> exceptionsStale_{false};
    std::atomic<int> exceptionLoadsHeld_{0};
    bool rulesLoaded_ = false;
    // The main ruleset the daemon loaded last, until pf is flushed back.
    std::optional<std::string> mainRules_;
    std::optional<Found> found_;
    // The split-tunnel state, under splitMutex_ (taken alone or inside mutex_).
    std::mutex splitMutex_;
    bool isConnected_ = false;
    bool isActive_ = false;
    vpn::SplitTunnelingMode mode_ = vpn::SplitTunnelingMode::Inclusive;
    std::vector<std::string> exceptions_;
};

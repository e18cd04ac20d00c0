#pragma once

#include <string>

// Keeps a blocking pf ruleset on disk for the time after a restart, before
// the client sends rules of its own; the pf service loads it at first use.
// Called only from command handlers on the service thread.
class FirewallOnBootManager {
public:
    static FirewallOnBootManager& instance();

    // The addresses let through at boot, each followed by one blank.
    void setIpTable(const std::string& ipTable) { ipTable_ = ipTable; }
    const std::string& ipTable() const { return ipTable_; }

    bool setEnabled(bool enable, bool allowLanTraffic);
    // Writes the ruleset and turns the system's own pf job off; false when
    // the file could not be written.
    bool enable(bool allowLanTraffic);
    // Turns the system's pf job back on and removes the ruleset.
    bool disable();

    // The ruleset text for an address text.
    static std::string ruleset(const std::string& ipTable, bool allowLanTraffic);

private:
    FirewallOnBootManager() = default;
    std::string ipTable_;
};

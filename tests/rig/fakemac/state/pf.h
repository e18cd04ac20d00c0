#pragma once

#include <map>
#include <string>
#include <vector>

// The simulated packet filter that pfctl(8) drives: the enabled state, and per
// anchor ("" is the main ruleset) the loaded rules and tables.
namespace fakemac {

struct PfAnchor {
    std::vector<std::string> rules;                          // as loaded, one statement each
    std::vector<std::string> options;                        // "set ..." statements, as loaded
    std::map<std::string, std::vector<std::string>> tables;  // name -> addresses, as pfctl shows them
};

struct PfState {
    bool enabled = false;
    long enabledSince = 0;  // seconds since the epoch
    // Flushing states starts a new generation: connections pf passed before
    // are looked at afresh.
    long stateGeneration = 1;
    std::map<std::string, PfAnchor> anchors;
};

PfState pfState();
void savePfState(const PfState& state);

// For tests: the addresses of a table (empty when it does not exist), the
// rules of an anchor.
std::vector<std::string> pfTable(const std::string& name, const std::string& anchor = "");
std::vector<std::string> pfRules(const std::string& anchor = "");
bool pfEnabled();
// pf as a text to compare: on or off, and each anchor's options, rules and
// tables (with their addresses); no times, no anchor with none of them.
std::string pfText();

}  // namespace fakemac

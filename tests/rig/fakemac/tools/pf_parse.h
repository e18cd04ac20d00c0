#pragma once

#include <map>
#include <string>
#include <vector>

#include "state/pf.h"

// A small reader of pf.conf(5) text: enough of the grammar to load what a
// VPN client writes (options, macros, tables, scrub, pass/block rules,
// anchors with inline blocks) and to refuse what pfctl refuses.
namespace fakemac {

struct PfFile {
    // Relative anchor path ("" is the ruleset being loaded) -> its content.
    std::map<std::string, PfAnchor> anchors;
    // Where each anchor's rules stand ("FILE:LINE"), index by index.
    std::map<std::string, std::vector<std::string>> ruleLines;
    // And each anchor's options.
    std::map<std::string, std::vector<std::string>> optionLines;
    // Messages as pfctl prints them ("FILE:LINE: syntax error", ...); any
    // message means nothing may be loaded.
    std::vector<std::string> errors;
};

PfFile parsePfConf(const std::string& text, const std::string& fileName);

// A table entry as pfctl shows it ("10.0.0.0/8", "1.2.3.4", "0.0.0.0/1"),
// or empty when it is not an address or network.
std::string pfAddress(const std::string& text);

// Whether a statement translates (nat, rdr, binat, no nat/rdr, and their
// anchor rules): pfctl -s nat lists those, -s rules the others.
bool pfTranslation(const std::string& rule);
// A translation statement as pfctl -s nat prints it.
std::string pfTranslationShown(const std::string& rule);

}  // namespace fakemac

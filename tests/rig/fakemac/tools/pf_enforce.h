#pragma once

#include <string>

#include "state/pf.h"

// Makes the sandbox's network namespace filter packets as the simulated pf
// says, through Linux's nftables (the nft tool): pf's rules, anchors and
// tables become one nftables table, replaced whole at every change.
namespace fakemac {

// Empty when the statement (as pf_parse stores it) can be enforced, else
// why not, in pfctl's words.
std::string pfRuleRefusal(const std::string& rule);
// The same for an option ("set ...").
std::string pfOptionRefusal(const std::string& option);

// The nft script that replaces the sandbox's filter with the state's
// (removes it when pf is disabled); error is set, and the script empty,
// when some part cannot be enforced, enabled or not.
std::string pfNftScript(const PfState& state, std::string& error);

// Runs nft with a script (with checkOnly, nft -c: the kernel checks it and
// nothing changes); empty on success, else nft's message.
std::string runNft(const std::string& script, bool checkOnly = false);

}  // namespace fakemac

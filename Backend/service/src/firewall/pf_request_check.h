#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/ipc/pf_names.h"

// What a pf request from the socket may name. The client has three anchors
// and two tables of its own; every other anchor is root's or the system's
// (the application firewall's, AirDrop's), which the daemon must neither
// replace, flush nor show, and whose rules the user's give-back would lose.
// Each check answers why it refuses (the answer's error), nothing when the
// argument may be used.
namespace pf_request {

// The anchor a request loads or lists: one of the client's, or none.
std::optional<std::string> anchorRefusal(const std::string& anchor);

// The table a request loads or lists: one of the client's, or none.
std::optional<std::string> tableRefusal(const std::string& table);

// Where a rules text is loaded: only its tables, into one of the client's
// anchors, or as the whole main ruleset (pfnames::targetOf).
using Target = pfnames::Target;

// A rules text, read as pfctl reads pf.conf, admitted only in the grammar
// the client's own rules are written in (its kill switch, split tunnel and
// boot ruleset, and the lines of the system's /etc/pf.conf its ruleset
// keeps): set block-policy, fingerprints (the system's file) and skip;
// the client's tables; pass and block rules with direction, quick,
// interfaces, family, the client's protocols, hosts (any, no-route,
// urpf-failed, addresses, the client's tables) and ports, flags any, group,
// icmp-type echoreq and allow-opts; scrub with fragment reassemble; from
// the whole ruleset only, and each once, the evaluation of the client's
// anchors (an inline block fills only these) and of the system's anchor
// points, and com.apple loaded from its own file. An interface name, bare or
// quoted, is letters and digits, at most 15 bytes. A table request holds
// only tables, an anchor only pass and block rules: nothing inside the
// client's anchors evaluates an anchor. Anything else is refused with its
// line and the word where the reading stopped, and so is the line that takes
// the text past kMaxRules or kMaxTableEntries (below). The text is read
// where it stands, token by token: a check costs no memory beyond the text.
std::optional<std::string> rulesRefusal(const std::string& rules, Target target);

// What one rules text may make in pf, counted as pfctl expands it: a rule
// for every combination of its lists' items (interfaces, protocols, ports),
// and the entries of its tables. pf's default table-entries limit bounds the
// entries. pf sets no limit on rules; every rule lies in the kernel and a
// packet walks them in order, and the client's own rulesets make a few
// hundred, so a hundred thousand leaves them hundreds of times their room
// and still admits a text at the request's size bound whose lines are as
// long as the client's own (some 60 bytes each).
inline constexpr uint64_t kMaxRules = 100000;
inline constexpr uint64_t kMaxTableEntries = 200000;

}  // namespace pf_request

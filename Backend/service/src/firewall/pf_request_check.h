#pragma once

#include <optional>
#include <string>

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
// anchors, or as the whole main ruleset.
enum class Target { Tables, Anchor, Ruleset };

// A rules text, read as pfctl reads pf.conf, admitted only in the grammar
// the client's own rules are written in (its kill switch, split tunnel and
// boot ruleset, and the lines of the system's /etc/pf.conf its ruleset
// keeps): set block-policy, fingerprints (the system's file) and skip;
// the client's tables; pass and block rules with direction, quick,
// interfaces, family, the client's protocols, hosts (any, no-route,
// urpf-failed, addresses, the client's tables) and ports, flags any, group,
// icmp-type echoreq and allow-opts; scrub with fragment reassemble; anchor
// rules that only evaluate an anchor; the system's anchor points and
// com.apple loaded from its own file; an inline block only for the client's
// anchors, from the whole ruleset. An interface name, bare or quoted, is
// letters and digits, at most 15 bytes. A table request holds only tables,
// an anchor only pass, block and anchor rules. Anything else is refused with
// its line and the word where the reading stopped.
std::optional<std::string> rulesRefusal(const std::string& rules, Target target);

}  // namespace pf_request

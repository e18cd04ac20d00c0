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

// A rules text, read as pfctl reads pf.conf. It may define and use only the
// client's tables; fill (inline block) only the client's anchors, and only
// from the whole ruleset; load no anchor from a file but com.apple from the
// system's own (as /etc/pf.conf does); and have pfctl read no other file
// (no table file, no include, only the system's fingerprints); and
// translate no address or port (nat, rdr, binat); and send, copy or divert
// no packet to another interface, address or socket (route-to, reply-to,
// dup-to, fastroute, divert-to and the like). Whatever could hide a
// word from this reading is refused too: macros, backslashes, control
// bytes, quotes over lines, a quote inside a word. Anchor rules that only
// evaluate an anchor may name any, with no options but "all"; translation
// anchor rules only the system's "com.apple/*", from the whole ruleset.
std::optional<std::string> rulesRefusal(const std::string& rules, Target target);

}  // namespace pf_request

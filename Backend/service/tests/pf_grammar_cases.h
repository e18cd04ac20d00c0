#pragma once

// Cases for the daemon's pf rules check taken from texts the client and the
// daemon write themselves: the text passes whole, and a word of pf's that no
// rule of theirs holds, put at the end of any of its lines, is refused with
// that line and that word.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ipc/network_records.h"
#include "firewall/pf_request_check.h"

namespace pf_grammar_cases {

// pf's words for what the client's rules never do: translate, send elsewhere,
// mark, shape, queue, log, read files; and names no interface has.
inline const std::vector<std::string> kWordsNobodyWrote = {
    "af-to",         "nat-to",       "rdr-to",        "binat-to", "route-to", "reply-to", "dup-to",      "fastroute",
    "divert-to",     "divert-reply", "divert-packet", "dummynet", "dnpipe",   "dnqueue",  "tag",         "tagged",
    "rtable",        "queue",        "set",           "altq",     "max-mss",  "min-ttl",  "random-id",   "set-tos",
    "label",         "include",      "file",          "keep",     "log",      "user",     "probability", "os",
    "\"en0;flush\"", "'lo0\" # '",   "\"a b\""};

// Checks texts; each line is tried with the words once, in its place (the
// main ruleset, a table request, an anchor or an inline block).
class Checker {
public:
    // What went wrong with `text`, one line each; empty when nothing did.
    std::vector<std::string> check(const std::string& text, pf_request::Target target) {
        std::vector<std::string> faults;
        if (const auto refused = pf_request::rulesRefusal(text, target)) faults.push_back("refused: " + *refused);
        std::istringstream in(text);
        bool inBlock = false;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.empty() || line[0] == '#') continue;
            const bool closes = inBlock && line == "}";
            const bool opens = !inBlock && line.size() > 1 && line.compare(line.size() - 2, 2, " {") == 0;
            const pf_request::Target place = inBlock && !closes ? pf_request::Target::Anchor : target;
            inBlock = opens || (inBlock && !closes);
            if (!seen_.insert({static_cast<int>(place) * 2 + closes, line}).second) continue;
            for (const std::string& word : kWordsNobodyWrote) {
                // A closing brace in its block, anything else alone.
                const std::string opener = closes ? "anchor zorvikvpn_vpn_traffic all {\n" : "";
                const auto refused = pf_request::rulesRefusal(opener + line + " " + word + "\n", place);
                // A quoted text is shown by its content.
                const std::string shown = word[0] == '"' || word[0] == '\'' ? word.substr(1, word.size() - 2) : word;
                const std::string expected = std::string(ServiceCommunication::kPfRulesNotTheClients) + ": line " +
                                             (closes ? "2" : "1") + ": \"" + shown + "\"";
                if (!refused || refused->rfind(expected, 0) != 0)
                    faults.push_back("line " + std::to_string(number) + " + " + word + ": " +
                                     (refused ? *refused : "passed"));
            }
        }
        return faults;
    }

private:
    std::set<std::pair<int, std::string>> seen_;
};

}  // namespace pf_grammar_cases

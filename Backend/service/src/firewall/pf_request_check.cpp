#include "pf_request_check.h"

#include <cctype>
#include <set>
#include <vector>

#include "common/ipc/network_records.h"

namespace SC = ServiceCommunication;

namespace pf_request {

namespace {

const std::set<std::string> kOwnAnchors = {"zorvikvpn_vpn_traffic", "zorvikvpn_lan_traffic",
                                           "zorvikvpn_static_ports_traffic"};
const std::set<std::string> kOwnTables = {"zorvikvpn_ips", "zorvikvpn_split_tunnel_ips"};
// The rules pf knows an anchor by: each names one, and "anchor" may fill it.
const std::set<std::string> kAnchorRules = {"anchor",       "nat-anchor",   "rdr-anchor",
                                            "binat-anchor", "scrub-anchor", "dummynet-anchor"};
// The client's ruleset loads the system's own com.apple rules, as
// /etc/pf.conf does, and names the system's fingerprints.
const char* const kSystemAnchor = "com.apple";
const char* const kSystemAnchorFile = "/etc/pf.anchors/com.apple";
const char* const kSystemFingerprints = "/etc/pf.os";
// Rules that rewrite addresses or ports: on a Mac they would send what is
// meant for the machine's services or another user's to a port she listens
// on. Only the system's own translation anchors may be evaluated.
const std::set<std::string> kTranslations = {"nat", "rdr", "binat", "nat-to", "rdr-to", "binat-to"};
const std::set<std::string> kTranslationAnchors = {"nat-anchor", "rdr-anchor", "binat-anchor"};
const char* const kSystemTranslations = "com.apple/*";
// Rule options that hand packets to another interface, host or socket: in
// her anchor (which the main ruleset evaluates for all traffic) they would
// send, copy or divert every user's packets to a host she controls, past the
// tunnel. macOS's pfctl takes the first four; the divert ones are newer pf's.
const std::set<std::string> kRedirections = {"route-to",  "reply-to",     "dup-to",       "fastroute",
                                             "divert-to", "divert-reply", "divert-packet"};

struct Token {
    enum Kind { Word, Quoted, Punct, Newline } kind;
    std::string text;
    int line;
};

// pfctl's lexer: a word starts with a letter, digit, ':', '_' or '*' and runs
// on over letters, digits and punctuation other than these.
bool endsWord(char c) {
    return std::string("(){}<>!=/#,").find(c) != std::string::npos;
}
bool startsWord(unsigned char c) {
    return std::isalnum(c) || c == ':' || c == '_' || c == '*';
}
bool inWord(unsigned char c) {
    return std::isalnum(c) || (std::ispunct(c) && !endsWord(static_cast<char>(c)));
}

std::string at(int line, const std::string& what) {
    return std::string(SC::kPfRulesReachOthers) + ": line " + std::to_string(line) + ": " + what;
}

// A name for the answer, as long as it is printable and short.
std::string shown(const std::string& name) {
    if (name.empty() || name.size() > 100) return "(a name pf does not take)";
    for (const char c : name) {
        if (c < 0x20 || c > 0x7e) return "(a name pf does not take)";
    }
    return "\"" + name + "\"";
}

// The text as pfctl's tokens, or why it is refused: whatever could make
// pfctl read a word this reading does not see (a line continuation, a macro,
// a byte pfctl splits words at otherwise) is.
std::optional<std::string> tokenize(const std::string& text, std::vector<Token>& tokens) {
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            tokens.push_back({Token::Newline, "", line++});
            ++i;
        } else if (c == '\\') {
            return at(line, "a backslash");
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return at(line, "a control byte");
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '#') {
            // A comment, to the end of its line; pfctl would read on after a backslash.
            while (i < text.size() && text[i] != '\n') {
                const unsigned char d = static_cast<unsigned char>(text[i]);
                if (d == '\\') return at(line, "a backslash");
                if ((d < 0x20 && d != '\t') || d == 0x7f) return at(line, "a control byte");
                ++i;
            }
        } else if (c == '"' || c == '\'') {
            const size_t end = text.find_first_of(std::string(1, static_cast<char>(c)) + "\n\\", i + 1);
            if (end == std::string::npos || text[end] != static_cast<char>(c))
                return at(line, "a quoted text not closed on its line");
            const std::string quoted = text.substr(i + 1, end - i - 1);
            for (const char q : quoted) {
                if ((static_cast<unsigned char>(q) < 0x20 && q != '\t') || q == 0x7f) return at(line, "a control byte");
                if (q == '$') return at(line, "a macro");
            }
            tokens.push_back({Token::Quoted, quoted, line});
            i = end + 1;
        } else if (c == '$') {
            return at(line, "a macro");
        } else if (c >= 0x80) {
            return at(line, "a byte outside ASCII");
        } else if (startsWord(c)) {
            size_t end = i;
            while (end < text.size() && inWord(static_cast<unsigned char>(text[end]))) {
                if (text[end] == '$') return at(line, "a macro");
                if (text[end] == '\\') return at(line, "a backslash");
                // pfctl keeps it in the word: anchor"x" is no keyword, and a
                // reader that split it there would see another text.
                if (text[end] == '"' || text[end] == '\'') return at(line, "a quote inside a word");
                ++end;
            }
            tokens.push_back({Token::Word, text.substr(i, end - i), line});
            i = end;
        } else {
            tokens.push_back({Token::Punct, std::string(1, static_cast<char>(c)), line});
            ++i;
        }
    }
    return std::nullopt;
}

bool is(const std::vector<Token>& tokens, size_t i, Token::Kind kind, const char* text = nullptr) {
    return i < tokens.size() && tokens[i].kind == kind && (!text || tokens[i].text == text);
}
bool isName(const std::vector<Token>& tokens, size_t i) {
    return is(tokens, i, Token::Word) || is(tokens, i, Token::Quoted);
}
bool endsLine(const std::vector<Token>& tokens, size_t i) {
    return i >= tokens.size() || tokens[i].kind == Token::Newline;
}

}  // namespace

std::optional<std::string> anchorRefusal(const std::string& anchor) {
    if (anchor.empty() || kOwnAnchors.count(anchor)) return std::nullopt;
    return std::string(SC::kPfAnchorNotTheClients);
}

std::optional<std::string> tableRefusal(const std::string& table) {
    if (table.empty() || kOwnTables.count(table)) return std::nullopt;
    return std::string(SC::kPfTableNotTheClients);
}

std::optional<std::string> rulesRefusal(const std::string& rules, Target target) {
    std::vector<Token> tokens;
    if (auto refused = tokenize(rules, tokens)) return refused;
    // Inside one of the client's anchors' inline blocks, and how deep in
    // lists within it (only a list's braces may stand there).
    bool inBlock = false;
    int lists = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Punct) {
            if (t.text == "{" && inBlock) {
                ++lists;
            } else if (t.text == "}" && inBlock) {
                if (lists > 0)
                    --lists;
                else
                    inBlock = false;
            } else if (t.text == "<" && isName(tokens, i + 1) && is(tokens, i + 2, Token::Punct, ">")) {
                // <name>: a table, defined or used.
                if (!kOwnTables.count(tokens[i + 1].text)) return at(t.line, "the table " + shown(tokens[i + 1].text));
                i += 2;
            }
            continue;
        }
        if (t.kind != Token::Word) continue;
        if (t.text == "load") {
            const bool systems = is(tokens, i + 1, Token::Word, "anchor") && isName(tokens, i + 2) &&
                                 tokens[i + 2].text == kSystemAnchor && is(tokens, i + 3, Token::Word, "from") &&
                                 is(tokens, i + 4, Token::Quoted, kSystemAnchorFile) && endsLine(tokens, i + 5);
            if (!systems || target != Target::Ruleset || inBlock)
                return at(t.line, "a load of an anchor from a file (only com.apple's own, by the whole ruleset)");
            i += 4;
        } else if (kAnchorRules.count(t.text)) {
            if (!isName(tokens, i + 1)) return at(t.line, "an anchor rule without a name");
            const std::string& name = tokens[i + 1].text;
            size_t next = i + 2;
            if (is(tokens, next, Token::Word, "all")) ++next;
            if (endsLine(tokens, next)) {
                // Only evaluates the anchor: its rules stay whoever's they are.
                // Translations only from the system's, from the main ruleset.
                if (kTranslationAnchors.count(t.text) &&
                    (name != kSystemTranslations || target != Target::Ruleset || inBlock))
                    return at(t.line, "a translation anchor other than the system's: " + t.text + " " + shown(name));
                i = next - 1;
                continue;
            }
            if (!is(tokens, next, Token::Punct, "{") || !endsLine(tokens, next + 1))
                return at(t.line, "an anchor rule with options: " + t.text + " " + shown(name));
            if (t.text != "anchor" || target != Target::Ruleset || inBlock || !kOwnAnchors.count(name))
                return at(t.line, "an inline block for " + t.text + " " + shown(name));
            inBlock = true;
            lists = 0;
            i = next;
        } else if (t.text == "table") {
            if (!is(tokens, i + 1, Token::Punct, "<")) return at(t.line, "a table without its <name>");
        } else if (kTranslations.count(t.text)) {
            return at(t.line, "a rule that translates addresses or ports (" + t.text + ")");
        } else if (kRedirections.count(t.text)) {
            return at(t.line, "a rule that sends packets to another interface, address or socket (" + t.text + ")");
        } else if (t.text == "file") {
            return at(t.line, "a table read from a file");
        } else if (t.text == "include") {
            return at(t.line, "an included file");
        } else if (t.text == "fingerprints") {
            if (!is(tokens, i + 1, Token::Quoted, kSystemFingerprints))
                return at(t.line, "a fingerprints file other than the system's");
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace pf_request

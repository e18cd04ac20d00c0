#include "pf_request_check.h"

#include <cctype>
#include <set>
#include <vector>

#include "common/ipc/network_records.h"
#include "split_tunneling/item_check.h"

namespace SC = ServiceCommunication;

namespace pf_request {

namespace {

const std::set<std::string> kOwnAnchors = {"zorvikvpn_vpn_traffic", "zorvikvpn_lan_traffic",
                                           "zorvikvpn_static_ports_traffic"};
const std::set<std::string> kOwnTables = {"zorvikvpn_ips", "zorvikvpn_split_tunnel_ips"};
// The lines of the system's /etc/pf.conf that the client's ruleset keeps:
// its anchor points, evaluated from the main ruleset, and its own anchor
// loaded from its own file.
const std::set<std::string> kSystemAnchorRules = {"scrub-anchor", "nat-anchor", "rdr-anchor", "dummynet-anchor"};
const char* const kSystemAnchors = "com.apple/*";
const char* const kSystemAnchor = "com.apple";
const char* const kSystemAnchorFile = "/etc/pf.anchors/com.apple";
const char* const kSystemFingerprints = "/etc/pf.os";
// The values the client's rules give these words.
const std::set<std::string> kBlockPolicies = {"drop", "return"};
const std::set<std::string> kProtocols = {"tcp", "udp", "icmp", "igmp", "esp", "gre"};
const std::set<std::string> kHostWords = {"any", "no-route", "urpf-failed"};
const std::set<std::string> kIcmpTypes = {"echoreq"};

struct Token {
    enum Kind { Word, Quoted, Punct, Newline } kind;
    std::string text;
    int line;
};

// Thrown at the first place the text leaves the grammar; caught below.
struct Refused {
    std::string why;
};

std::string at(int line, const std::string& what) {
    return std::string(SC::kPfRulesNotTheClients) + ": line " + std::to_string(line) + ": " + what;
}

// pfctl's lexer: a word starts with a letter, digit, ':', '_' or '*' and runs
// on over letters, digits and punctuation other than these (quotes too).
bool endsWord(char c) {
    return std::string("(){}<>!=/#,").find(c) != std::string::npos;
}
bool startsWord(unsigned char c) {
    return std::isalnum(c) || c == ':' || c == '_' || c == '*';
}
bool inWord(unsigned char c) {
    return std::isalnum(c) || (std::ispunct(c) && !endsWord(static_cast<char>(c)));
}
bool controlByte(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
}

// The text as pfctl's tokens, or why not: the grammar's words are printable
// ASCII on one line each; a backslash (which joins lines in pfctl's reading)
// and a macro are none of them.
std::optional<std::string> tokenize(const std::string& text, std::vector<Token>& tokens) {
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            tokens.push_back({Token::Newline, "", line++});
            ++i;
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '\\') {
            return at(line, "a backslash");
        } else if (controlByte(c)) {
            return at(line, "a control byte");
        } else if (c >= 0x80) {
            return at(line, "a byte outside ASCII");
        } else if (c == '$') {
            return at(line, "a macro");
        } else if (c == '#') {
            for (; i < text.size() && text[i] != '\n'; ++i) {
                if (text[i] == '\\') return at(line, "a backslash");
                if (controlByte(static_cast<unsigned char>(text[i]))) return at(line, "a control byte");
            }
        } else if (c == '"' || c == '\'') {
            const size_t end = text.find_first_of(std::string(1, static_cast<char>(c)) + "\n", i + 1);
            if (end == std::string::npos || text[end] != static_cast<char>(c))
                return at(line, "a quoted text not closed on its line");
            const std::string quoted = text.substr(i + 1, end - i - 1);
            for (const char q : quoted) {
                if (q == '\\') return at(line, "a backslash");
                if (controlByte(static_cast<unsigned char>(q))) return at(line, "a control byte");
                if (static_cast<unsigned char>(q) >= 0x80) return at(line, "a byte outside ASCII");
            }
            tokens.push_back({Token::Quoted, quoted, line});
            i = end + 1;
        } else if (startsWord(c)) {
            size_t end = i;
            for (; end < text.size() && inWord(static_cast<unsigned char>(text[end])); ++end) {
                if (text[end] == '\\') return at(line, "a backslash");
            }
            tokens.push_back({Token::Word, text.substr(i, end - i), line});
            i = end;
        } else {
            // pfctl's two-byte operators, so that "<name>=" is not read as "<name>".
            static const std::set<std::string> pairs = {"->", "!=", "<>", "<=", "><", ">="};
            const size_t length = pairs.count(text.substr(i, 2)) ? 2 : 1;
            tokens.push_back({Token::Punct, text.substr(i, length), line});
            i += length;
        }
    }
    return std::nullopt;
}

bool isAnchorName(const std::string& name) {
    if (name.empty() || name.size() > 1023) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("_-./*").find(c) == std::string::npos)
            return false;
    }
    return true;
}

bool isNumber(const std::string& text, size_t digits, unsigned long max) {
    return !text.empty() && text.size() <= digits && text.find_first_not_of("0123456789") == std::string::npos &&
           std::stoul(text) <= max;
}

// An address or network as the client writes them: IPv4 whole or as pfctl's
// short network ("0/1", "10/8"), IPv6 whole, each with a prefix length or not.
bool isAddress(const std::string& text) {
    if (text.find(':') != std::string::npos) return itemcheck::isTableAddress(text);
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (slash != std::string::npos && !isNumber(text.substr(slash + 1), 2, 32)) return false;
    size_t parts = 0;
    for (size_t start = 0; start <= address.size(); ++parts) {
        const size_t dot = std::min(address.find('.', start), address.size());
        if (!isNumber(address.substr(start, dot - start), 3, 255)) return false;
        start = dot + 1;
    }
    return parts == 4 || (parts < 4 && slash != std::string::npos);
}

bool isGroupName(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// One line's tokens, read from the left; each refusal names the line and
// the token it stopped at.
class Line {
public:
    Line(const std::vector<Token>& tokens, size_t begin, size_t end)
        : tokens_(tokens), at_(begin), end_(end), number_(tokens[begin].line) {}

    int number() const { return number_; }
    bool atEnd() const { return at_ == end_; }
    bool word(const char* text) { return take(Token::Word, text); }
    bool punct(const char* text) { return take(Token::Punct, text); }
    void expectWord(const char* text) {
        if (!word(text)) refuse(std::string("where the client's rules have \"") + text + "\"");
    }
    void expectPunct(const char* text) {
        if (!punct(text)) refuse(std::string("where the client's rules have \"") + text + "\"");
    }
    void expectEnd() {
        if (!atEnd()) refuse("not in the client's rules here");
    }
    // A word from a set the client's rules take here.
    const std::string& oneOf(const std::set<std::string>& words, const char* what) {
        if (atEnd() || tokens_[at_].kind != Token::Word || !words.count(tokens_[at_].text))
            refuse(std::string("not ") + what);
        return tokens_[at_++].text;
    }
    // A name, bare or quoted, with the shape `ok` asks for.
    const std::string& name(bool (*ok)(const std::string&), const char* what) {
        if (atEnd() || (tokens_[at_].kind != Token::Word && tokens_[at_].kind != Token::Quoted) ||
            !ok(tokens_[at_].text))
            refuse(std::string("not ") + what);
        return tokens_[at_++].text;
    }
    // A bare word followed, unspaced or not, by "/" and a word: pfctl's
    // lexer ends a word at "/".
    std::string wordWithPrefix() {
        if (atEnd() || tokens_[at_].kind != Token::Word) return "";
        std::string text = tokens_[at_++].text;
        if (punct("/")) {
            if (atEnd() || tokens_[at_].kind != Token::Word) refuse("not a prefix length");
            text += "/" + tokens_[at_++].text;
        }
        return text;
    }
    // Back to `mark`, so a refusal names that token.
    size_t mark() const { return at_; }
    [[noreturn]] void refuseAt(size_t mark, const std::string& why) {
        at_ = mark;
        refuse(why);
    }
    [[noreturn]] void refuse(const std::string& why) const {
        std::string shown = "the line's end";
        if (!atEnd()) {
            const std::string& text = tokens_[at_].text;
            shown = "\"" + (text.size() > 100 ? text.substr(0, 100) + "..." : text) + "\"";
        }
        throw Refused{at(number_, shown + ": " + why)};
    }

private:
    bool take(Token::Kind kind, const char* text) {
        if (atEnd() || tokens_[at_].kind != kind || tokens_[at_].text != text) return false;
        ++at_;
        return true;
    }

    const std::vector<Token>& tokens_;
    size_t at_;
    size_t end_;
    int number_;
};

bool protocolName(const std::string& text) {
    return kProtocols.count(text) > 0;
}
bool portNumber(const std::string& text) {
    return isNumber(text, 5, 65535);
}

// ITEM, or "{ ITEM [,] ITEM ... }" on the line.
void oneOrList(Line& l, bool (*ok)(const std::string&), const char* what) {
    if (!l.punct("{")) {
        l.name(ok, what);
        return;
    }
    do {
        l.name(ok, what);
        l.punct(",");
    } while (!l.punct("}"));
}

void interfaces(Line& l) {
    oneOrList(l, itemcheck::isInterfaceName, "an interface name (letters and digits, at most 15)");
}

// "any", "no-route", "urpf-failed", one of the client's tables, or an address.
void host(Line& l) {
    const size_t mark = l.mark();
    if (l.punct("<")) {
        l.name([](const std::string& t) { return kOwnTables.count(t) > 0; }, "one of the client's tables");
        l.expectPunct(">");
        return;
    }
    for (const std::string& w : kHostWords) {
        if (l.word(w.c_str())) return;
    }
    if (!isAddress(l.wordWithPrefix())) l.refuseAt(mark, "not an address, a network, a client's table or any");
}

void port(Line& l) {
    if (l.word("port")) {
        l.punct("=");
        oneOrList(l, portNumber, "a port number");
    }
}

// "all", or "from HOST [port P]" and "to HOST [port P]", each or both.
void hosts(Line& l) {
    if (l.word("all")) return;
    if (l.word("from")) {
        host(l);
        port(l);
    }
    if (l.word("to")) {
        host(l);
        port(l);
    }
}

// What the client's pass, block and scrub rules say of the packet after
// its direction (and quick), in pf's order: [on IF] [inet|inet6] [proto P] [hosts].
void packets(Line& l) {
    if (l.word("on")) interfaces(l);
    if (!l.word("inet")) l.word("inet6");
    if (l.word("proto"))
        oneOrList(l, protocolName, "a protocol of the client's rules (tcp, udp, icmp, igmp, esp, gre)");
    hosts(l);
}

void direction(Line& l) {
    if (!l.word("in")) l.word("out");
}

// pass or block [in|out] [quick] [packets] [flags any] [group G] [icmp-type T] [allow-opts].
void filterRule(Line& l) {
    direction(l);
    l.word("quick");
    packets(l);
    while (!l.atEnd()) {
        if (l.word("flags")) {
            l.expectWord("any");
        } else if (l.word("group")) {
            l.name(isGroupName, "a group name");
        } else if (l.word("icmp-type")) {
            l.oneOf(kIcmpTypes, "an icmp type of the client's rules");
        } else if (!l.word("allow-opts")) {
            l.refuse("not in the client's rules here");
        }
    }
}

// Where a line stands: a table request, the main ruleset, or an anchor's
// rules (sent into it, or in an inline block of the main ruleset).
enum class Place { Tables, Main, Anchor };

void tableLine(Line& l) {
    l.expectPunct("<");
    l.name([](const std::string& t) { return kOwnTables.count(t) > 0; }, "one of the client's tables");
    l.expectPunct(">");
    l.word("persist");
    if (l.punct("{")) {
        while (!l.punct("}")) {
            const size_t mark = l.mark();
            if (!isAddress(l.wordWithPrefix())) l.refuseAt(mark, "not an address or a network");
            l.punct(",");
        }
    }
    l.expectEnd();
}

// Returns true when the line opens an inline block.
bool anchorLine(Line& l, Place place) {
    const size_t mark = l.mark();
    const std::string name = l.name(isAnchorName, "an anchor name");
    l.word("all");
    if (l.atEnd()) return false;
    if (!l.punct("{")) l.refuse("not in the client's rules here: an anchor rule only evaluates the anchor");
    l.expectEnd();
    if (place != Place::Main || !kOwnAnchors.count(name))
        l.refuseAt(mark, "an inline block fills only the client's anchors, from the whole ruleset");
    return true;
}

void setLine(Line& l) {
    if (l.word("block-policy")) {
        l.oneOf(kBlockPolicies, "a block policy of the client's rules (drop, return)");
    } else if (l.word("fingerprints")) {
        l.name([](const std::string& t) { return t == kSystemFingerprints; }, "the system's fingerprints file");
    } else if (l.word("skip")) {
        l.expectWord("on");
        interfaces(l);
    } else {
        l.refuse("not an option the client's rules set (block-policy, fingerprints, skip)");
    }
    l.expectEnd();
}

// Returns true when the line opens an inline block.
bool ruleLine(Line& l, Place place) {
    const size_t mark = l.mark();
    if (place == Place::Tables) {
        if (!l.word("table")) l.refuse("not a table: a table request holds only the client's tables");
        tableLine(l);
        return false;
    }
    if (l.word("pass") || l.word("block")) {
        filterRule(l);
        return false;
    }
    if (l.word("anchor")) return anchorLine(l, place);
    if (place == Place::Anchor) l.refuse("not a rule of the client's anchors (pass, block, anchor)");
    if (l.word("table")) {
        tableLine(l);
    } else if (l.word("set")) {
        setLine(l);
    } else if (l.word("scrub")) {
        direction(l);
        packets(l);
        if (l.word("fragment")) l.expectWord("reassemble");
        l.expectEnd();
    } else if (l.word("load")) {
        l.expectWord("anchor");
        l.name([](const std::string& t) { return t == kSystemAnchor; }, "the system's anchor");
        l.expectWord("from");
        l.name([](const std::string& t) { return t == kSystemAnchorFile; }, "the system's anchor file");
        l.expectEnd();
    } else {
        for (const std::string& rule : kSystemAnchorRules) {
            if (!l.word(rule.c_str())) continue;
            l.name([](const std::string& t) { return t == kSystemAnchors; }, "the system's anchors (\"com.apple/*\")");
            l.word("all");
            l.expectEnd();
            return false;
        }
        l.refuseAt(mark,
                   "not a rule of the client's (set, table, load anchor, anchor, pass, block, scrub, the "
                   "system's anchor points)");
    }
    return false;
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
    const Place outer = target == Target::Tables   ? Place::Tables
                        : target == Target::Anchor ? Place::Anchor
                                                   : Place::Main;
    int blockLine = 0;  // the line of the inline block open, if one is
    try {
        for (size_t begin = 0; begin < tokens.size();) {
            size_t end = begin;
            while (end < tokens.size() && tokens[end].kind != Token::Newline) ++end;
            if (end > begin) {
                Line line(tokens, begin, end);
                if (blockLine && line.punct("}")) {
                    line.expectEnd();
                    blockLine = 0;
                } else if (ruleLine(line, blockLine ? Place::Anchor : outer)) {
                    blockLine = line.number();
                }
            }
            begin = end + 1;
        }
    } catch (const Refused& refused) {
        return refused.why;
    }
    if (blockLine) return at(blockLine, "an inline block not closed");
    return std::nullopt;
}

}  // namespace pf_request

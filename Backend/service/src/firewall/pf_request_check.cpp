#include "pf_request_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "common/ipc/network_records.h"
#include "common/ipc/pf_names.h"
#include "split_tunneling/item_check.h"

namespace SC = ServiceCommunication;

namespace pf_request {

namespace {

// The lines of the system's /etc/pf.conf that the client's ruleset keeps:
// its anchor points, evaluated from the main ruleset, and its own anchor
// loaded from its own file.
using pfnames::kSystemAnchor;
using pfnames::kSystemAnchorFile;
using pfnames::kSystemAnchorRules;
using pfnames::kSystemFingerprints;
const char* const kSystemAnchors = pfnames::kSystemAnchorPoints;
// The values the client's rules give these words.
const std::set<std::string> kBlockPolicies = {"drop", "return"};
const std::set<std::string> kProtocols = {"tcp", "udp", "icmp", "igmp", "esp", "gre"};
const std::set<std::string> kHostWords = {"any", "no-route", "urpf-failed"};
const std::set<std::string> kIcmpTypes = {"echoreq"};

struct Token {
    enum Kind { Word, Quoted, Punct, End } kind;
    std::string_view text;  // a quoted text without its quotes
    size_t next;            // where the token after it starts
};

// Thrown at the first place the text leaves the grammar; caught below.
struct Refused {
    std::string why;
};

std::string at(int line, const std::string& what) {
    return std::string(SC::kPfRulesNotTheClients) + ": line " + std::to_string(line) + ": " + what;
}

[[noreturn]] void refuseText(int line, const char* what) {
    throw Refused{at(line, what)};
}

// pfctl's lexer: a word starts with a letter, digit, ':', '_' or '*' and runs
// on over letters, digits and punctuation other than these (quotes too).
bool endsWord(char c) {
    return std::string_view("(){}<>!=/#,").find(c) != std::string_view::npos;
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

// The token of one line (text[..end), end at its newline or the text's end)
// that starts at or after pos, read as pfctl's lexer reads it; a comment ends
// the line. Tokens are read where the reading stands and kept nowhere, so a
// text costs no memory beyond itself whatever it holds. The grammar's words
// are printable ASCII on one line each; a backslash (which joins lines in
// pfctl's reading) and a macro are none of them.
Token lex(std::string_view text, size_t pos, size_t end, int line) {
    while (pos < end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == end) return {Token::End, {}, end};
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '\\') refuseText(line, "a backslash");
    if (controlByte(c)) refuseText(line, "a control byte");
    if (c >= 0x80) refuseText(line, "a byte outside ASCII");
    if (c == '$') refuseText(line, "a macro");
    if (c == '#') {
        for (size_t i = pos; i < end; ++i) {
            if (text[i] == '\\') refuseText(line, "a backslash");
            if (controlByte(static_cast<unsigned char>(text[i]))) refuseText(line, "a control byte");
        }
        return {Token::End, {}, end};
    }
    if (c == '"' || c == '\'') {
        const size_t close = text.substr(0, end).find(static_cast<char>(c), pos + 1);
        if (close == std::string_view::npos) refuseText(line, "a quoted text not closed on its line");
        const std::string_view quoted = text.substr(pos + 1, close - pos - 1);
        for (const char q : quoted) {
            if (q == '\\') refuseText(line, "a backslash");
            if (controlByte(static_cast<unsigned char>(q))) refuseText(line, "a control byte");
            if (static_cast<unsigned char>(q) >= 0x80) refuseText(line, "a byte outside ASCII");
        }
        return {Token::Quoted, quoted, close + 1};
    }
    if (startsWord(c)) {
        size_t last = pos;
        for (; last < end && inWord(static_cast<unsigned char>(text[last])); ++last) {
            if (text[last] == '\\') refuseText(line, "a backslash");
        }
        return {Token::Word, text.substr(pos, last - pos), last};
    }
    // pfctl's two-byte operators, so that "<name>=" is not read as "<name>".
    static const std::set<std::string_view> pairs = {"->", "!=", "<>", "<=", "><", ">="};
    const size_t length = end - pos >= 2 && pairs.count(text.substr(pos, 2)) ? 2 : 1;
    return {Token::Punct, text.substr(pos, length), pos + length};
}

// Each line of the text, [begin, end) without its newline, numbered from 1.
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
    int number = 1;
    for (size_t begin = 0; begin < text.size(); ++number) {
        const size_t newline = text.find('\n', begin);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        visit(begin, end, number);
        begin = end + 1;
    }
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

// One line's tokens, read from the left as they are needed; each refusal
// names the line and the token it stopped at.
class Line {
public:
    Line(std::string_view text, size_t begin, size_t end, int number)
        : text_(text), at_(begin), end_(end), number_(number) {}

    int number() const { return number_; }
    bool atEnd() const { return peek().kind == Token::End; }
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
    std::string oneOf(const std::set<std::string>& words, const char* what) {
        const Token t = peek();
        if (t.kind != Token::Word || !words.count(std::string(t.text))) refuse(std::string("not ") + what);
        at_ = t.next;
        return std::string(t.text);
    }
    // A name, bare or quoted, with the shape `ok` asks for.
    std::string name(bool (*ok)(const std::string&), const char* what) {
        const Token t = peek();
        if ((t.kind != Token::Word && t.kind != Token::Quoted) || !ok(std::string(t.text)))
            refuse(std::string("not ") + what);
        at_ = t.next;
        return std::string(t.text);
    }
    // A bare word followed, unspaced or not, by "/" and a word: pfctl's
    // lexer ends a word at "/".
    std::string wordWithPrefix() {
        const Token t = peek();
        if (t.kind != Token::Word) return "";
        at_ = t.next;
        std::string text(t.text);
        if (punct("/")) {
            const Token length = peek();
            if (length.kind != Token::Word) refuse("not a prefix length");
            at_ = length.next;
            text += "/" + std::string(length.text);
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
        const Token t = peek();
        if (t.kind != Token::End) {
            const std::string_view text = t.text.size() > 100 ? t.text.substr(0, 100) : t.text;
            shown = "\"" + std::string(text) + (t.text.size() > 100 ? "..." : "") + "\"";
        }
        throw Refused{at(number_, shown + ": " + why)};
    }

private:
    // The token where the reading stands, read once however often it is asked for.
    Token peek() const {
        if (peekedAt_ != at_) {
            peeked_ = lex(text_, at_, end_, number_);
            peekedAt_ = at_;
        }
        return peeked_;
    }
    bool take(Token::Kind kind, const char* text) {
        const Token t = peek();
        if (t.kind != kind || t.text != text) return false;
        at_ = t.next;
        return true;
    }

    std::string_view text_;
    size_t at_;
    size_t end_;
    int number_;
    mutable Token peeked_{};
    mutable size_t peekedAt_ = std::string_view::npos;
};

bool protocolName(const std::string& text) {
    return kProtocols.count(text) > 0;
}
bool portNumber(const std::string& text) {
    return isNumber(text, 5, 65535);
}

// A count of rules or entries, kept from growing past what any text could
// make of it: 4 MiB of lists multiply to far more than 64 bits hold.
using Count = uint64_t;
constexpr Count kCountCeiling = Count{1} << 40;
Count times(Count a, Count b) {
    return a == 0 || b <= kCountCeiling / a ? a * b : kCountCeiling;
}

// ITEM, or "{ ITEM [,] ITEM ... }" on the line; how many items.
Count oneOrList(Line& l, bool (*ok)(const std::string&), const char* what) {
    if (!l.punct("{")) {
        l.name(ok, what);
        return 1;
    }
    Count items = 0;
    do {
        l.name(ok, what);
        l.punct(",");
        items = std::min(items + 1, kCountCeiling);
    } while (!l.punct("}"));
    return items;
}

Count interfaces(Line& l) {
    return oneOrList(l, itemcheck::isInterfaceName, "an interface name (letters and digits, at most 15)");
}

// "any", "no-route", "urpf-failed", one of the client's tables, or an address.
void host(Line& l) {
    const size_t mark = l.mark();
    if (l.punct("<")) {
        l.name(pfnames::isClientsTable, "one of the client's tables");
        l.expectPunct(">");
        return;
    }
    for (const std::string& w : kHostWords) {
        if (l.word(w.c_str())) return;
    }
    if (!isAddress(l.wordWithPrefix())) l.refuseAt(mark, "not an address, a network, a client's table or any");
}

Count port(Line& l) {
    if (!l.word("port")) return 1;
    l.punct("=");
    return oneOrList(l, portNumber, "a port number");
}

// "all", or "from HOST [port P]" and "to HOST [port P]", each or both.
Count hosts(Line& l) {
    if (l.word("all")) return 1;
    Count rules = 1;
    if (l.word("from")) {
        host(l);
        rules = port(l);
    }
    if (l.word("to")) {
        host(l);
        rules = times(rules, port(l));
    }
    return rules;
}

// What the client's pass, block and scrub rules say of the packet after
// its direction (and quick), in pf's order: [on IF] [inet|inet6] [proto P]
// [hosts]. pfctl makes a rule of every combination of the lists' items:
// how many.
Count packets(Line& l) {
    Count rules = 1;
    if (l.word("on")) rules = interfaces(l);
    if (!l.word("inet")) l.word("inet6");
    if (l.word("proto"))
        rules = times(rules,
                      oneOrList(l, protocolName, "a protocol of the client's rules (tcp, udp, icmp, igmp, esp, gre)"));
    return times(rules, hosts(l));
}

void direction(Line& l) {
    if (!l.word("in")) l.word("out");
}

// pass or block [in|out] [quick] [packets] [flags any] [group G] [icmp-type T] [allow-opts];
// the rules pfctl makes of it.
Count filterRule(Line& l) {
    direction(l);
    l.word("quick");
    const Count rules = packets(l);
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
    return rules;
}

// What pfctl would make of the text: rules once its lists are expanded,
// and table entries, each refused with the line that goes past its bound.
class Expansion {
public:
    void rules(Line& l, size_t mark, Count rules) {
        rules_ = std::min(rules_ + rules, kCountCeiling);
        if (rules_ > kMaxRules)
            l.refuseAt(mark, "more than " + std::to_string(kMaxRules) +
                                 " rules once pfctl expands the lists (each list multiplies the rule)");
    }
    void entry(Line& l, size_t mark) {
        if (++entries_ > kMaxTableEntries)
            l.refuseAt(mark, "more than " + std::to_string(kMaxTableEntries) + " table entries");
    }

private:
    Count rules_ = 0;
    Count entries_ = 0;
};

void tableLine(Line& l, Expansion& grown) {
    l.expectPunct("<");
    l.name(pfnames::isClientsTable, "one of the client's tables");
    l.expectPunct(">");
    l.word("persist");
    if (l.punct("{")) {
        while (!l.punct("}")) {
            const size_t mark = l.mark();
            if (!isAddress(l.wordWithPrefix())) l.refuseAt(mark, "not an address or a network");
            grown.entry(l, mark);
            l.punct(",");
        }
    }
    l.expectEnd();
}

// What a text evaluates, read across its lines: the client's own rulesets
// evaluate each anchor once, from the main ruleset only, and only their own
// anchors and the system's anchor points. So no request names more anchors
// than they do, nests one, or has an anchor of the client's evaluate another
// (or itself): nothing inside the client's anchors evaluates any.
class Evaluated {
public:
    // `rule` NAME [all] [{] after the rule's word; true when the line opens
    // an inline block.
    bool anchorRule(Line& l, const std::string& rule, Target place) {
        const size_t mark = l.mark();
        const std::string name = l.name([](const std::string& t) { return !t.empty(); }, "an anchor name");
        if (place != Target::Ruleset)
            l.refuseAt(mark, "not in the client's anchors: an anchor is evaluated only from the whole ruleset");
        const bool own = rule == "anchor" && pfnames::isClientsAnchor(name);
        if (rule != "anchor" && name != kSystemAnchors)
            l.refuseAt(mark, std::string("not the system's anchors (\"") + kSystemAnchors + "\")");
        l.word("all");
        bool opens = false;
        if (!l.atEnd()) {
            if (rule != "anchor" || !l.punct("{"))
                l.refuse("not in the client's rules here: an anchor rule only evaluates the anchor");
            l.expectEnd();
            if (!own) l.refuseAt(mark, "an inline block fills only the client's anchors, from the whole ruleset");
            opens = true;
        }
        if (!own && name != kSystemAnchors)
            l.refuseAt(mark,
                       std::string("not an anchor the client's rules evaluate (its own, \"") + kSystemAnchors + "\")");
        once(l, mark, rule, name);
        return opens;
    }
    void load(Line& l, size_t mark) { once(l, mark, "load", kSystemAnchor); }

private:
    void once(Line& l, size_t mark, const std::string& rule, const std::string& name) {
        if (!seen_.insert({rule, name}).second)
            l.refuseAt(mark, "named once already: the client's rules name each anchor once");
    }

    std::set<std::pair<std::string, std::string>> seen_;  // a few at most: only the admitted names
};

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
bool ruleLine(Line& l, Target place, Evaluated& evaluated, Expansion& grown) {
    const size_t mark = l.mark();
    if (place == Target::Tables) {
        if (!l.word("table")) l.refuse("not a table: a table request holds only the client's tables");
        tableLine(l, grown);
        return false;
    }
    if (l.word("pass") || l.word("block")) {
        grown.rules(l, mark, filterRule(l));
        return false;
    }
    if (l.word("anchor")) {
        const bool opens = evaluated.anchorRule(l, "anchor", place);
        grown.rules(l, mark, 1);
        return opens;
    }
    if (place == Target::Anchor) l.refuse("not a rule of the client's anchors (pass, block)");
    if (l.word("table")) {
        tableLine(l, grown);
    } else if (l.word("set")) {
        setLine(l);
    } else if (l.word("scrub")) {
        direction(l);
        const Count rules = packets(l);
        if (l.word("fragment")) l.expectWord("reassemble");
        l.expectEnd();
        grown.rules(l, mark, rules);
    } else if (l.word("load")) {
        l.expectWord("anchor");
        const size_t name = l.mark();
        l.name([](const std::string& t) { return t == kSystemAnchor; }, "the system's anchor");
        l.expectWord("from");
        l.name([](const std::string& t) { return t == kSystemAnchorFile; }, "the system's anchor file");
        l.expectEnd();
        evaluated.load(l, name);
    } else {
        for (const char* rule : kSystemAnchorRules) {
            if (l.word(rule)) {
                const bool opens = evaluated.anchorRule(l, rule, place);
                grown.rules(l, mark, 1);
                return opens;
            }
        }
        l.refuseAt(mark,
                   "not a rule of the client's (set, table, load anchor, anchor, pass, block, scrub, the "
                   "system's anchor points)");
    }
    return false;
}

}  // namespace

std::optional<std::string> anchorRefusal(const std::string& anchor) {
    if (anchor.empty() || pfnames::isClientsAnchor(anchor)) return std::nullopt;
    return std::string(SC::kPfAnchorNotTheClients);
}

std::optional<std::string> tableRefusal(const std::string& table) {
    if (table.empty() || pfnames::isClientsTable(table)) return std::nullopt;
    return std::string(SC::kPfTableNotTheClients);
}

std::optional<std::string> rulesRefusal(const std::string& rules, Target target) {
    Evaluated evaluated;
    Expansion grown;
    int blockLine = 0;  // the line of the inline block open, if one is
    try {
        // Every line the grammar admits is read to its end, so what the
        // lexer does not take is refused wherever it stands.
        forEachLine(rules, [&](size_t begin, size_t end, int number) {
            Line line(rules, begin, end, number);
            if (line.atEnd()) return;
            if (blockLine && line.punct("}")) {
                line.expectEnd();
                blockLine = 0;
            } else if (ruleLine(line, blockLine ? Target::Anchor : target, evaluated, grown)) {
                blockLine = number;
            }
        });
    } catch (const Refused& refused) {
        return refused.why;
    }
    if (blockLine) return at(blockLine, "an inline block not closed");
    return std::nullopt;
}

}  // namespace pf_request

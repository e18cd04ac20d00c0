#include "pf_enforce.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "tools/pf_parse.h"

// pf evaluates every rule and the last match wins, unless a `quick` rule
// matches first; nftables stops at the first verdict. So each chain holds
// the quick rules in order, then the other rules in reverse order, then
// pf's default (pass). Anchors are flattened in place, their own conditions
// carried into their rules (a quick rule inside an anchor ends all
// evaluation in pf too). pf's states become conntrack entries marked with
// the current state generation: a packet of a connection pf passed before
// passes again without the rules.
namespace fakemac {

namespace {

const char* const kNftTable = "inet fakemac_pf";
// The route options of macOS's pfctl (its pf has no divert sockets).
const std::set<std::string> kRoutes = {"fastroute", "route-to", "reply-to", "dup-to"};
const int kIn = 1, kOut = 2;

struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Guard {
    int dir = 0;  // 0: both
    int af = 0;   // 0: both, else 4 or 6
    std::vector<std::string> ifaces;
    bool ifaceNot = false;
};

struct AddrItem {
    enum Kind { Literal, Table, NoRoute, Urpf } kind = Literal;
    std::string text;
    bool negated = false;
    int af = 0;
};

struct Host {
    std::vector<AddrItem> items;  // empty: any
    bool list = false;
};

struct Rule {
    bool ignored = false;  // scrub and translation anchors: they filter nothing
    bool anchor = false;
    std::string anchorName;
    bool pass = false;
    bool quick = false;
    std::string blockHow;  // empty: the block-policy
    Guard guard;
    std::vector<int> protos;
    Host from, to;
    std::string fromPort, toPort;  // nft expressions after "th sport"/"th dport"
    bool keepState = true;
    std::optional<unsigned> gid, uid;
    std::string icmpType;
    int icmpAf = 0;
    std::string tcpFlags;
};

std::string unquote(const std::string& w) {
    const bool quoted = w.size() >= 2 && (w.front() == '"' || w.front() == '\'') && w.back() == w.front();
    return quoted ? w.substr(1, w.size() - 2) : w;
}

// Words of a stored statement: braces stand alone, quoted text stays one
// word, a leading "!" (not "!=") is a word of its own.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        if (text[i] == '"' || text[i] == '\'') {
            end = text.find(text[i], i + 1);
            end = end == std::string::npos ? text.size() : end + 1;
        } else {
            while (end < text.size() && text[end] != ' ') ++end;
        }
        std::string w = text.substr(i, end - i);
        if (w.size() > 1 && w[0] == '!' && w[1] != '=') {
            out.push_back("!");
            w = w.substr(1);
        }
        out.push_back(w);
        i = end;
    }
    return out;
}

std::string braced(const std::vector<std::string>& items) {
    std::string out = "{ ";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + " }";
}

// One item as itself, several as an anonymous set.
std::string joined(const std::vector<std::string>& items) {
    return items.size() == 1 ? items[0] : braced(items);
}

// pfctl holds an interface name in IFNAMSIZ bytes. nft reads a quoted
// name's '*' as a wildcard, its '"' as the end, and what follows as script
// (include reads files), so only letters and digits go in; the empty name
// is nft's to refuse.
void checkInterface(const std::string& name) {
    if (name.size() > 15) throw Refusal("interface name too long");
    for (const char c : name) {
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
            throw Refusal("interface names other than letters and digits are not enforced in the sandbox");
    }
}

// Interface names as nft matches them, each checked again where it is written.
std::string nftInterfaces(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const std::string& name : names) {
        checkInterface(name);
        quoted.push_back("\"" + name + "\"");
    }
    return joined(quoted);
}

// A comment's text: nothing in it may end the comment.
std::string commentText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c < ' ' || c > '~') c = '?';
    }
    return out;
}

// The interfaces of "set skip on ..." (empty for any other option); throws
// what pfctl would say of an option the sandbox cannot enforce.
std::vector<std::string> readOption(const std::string& option, std::string& policy) {
    const std::vector<std::string> w = splitWords(option);
    std::vector<std::string> skip;
    if (w.size() >= 3 && w[1] == "skip" && w[2] == "on") {
        size_t i = 3;
        if (i < w.size() && w[i] == "{") ++i;
        for (; i < w.size() && w[i] != "}"; ++i) {
            skip.push_back(unquote(w[i]));
            checkInterface(skip.back());
        }
    } else if (w.size() == 3 && w[1] == "block-policy") {
        if (w[2] != "drop" && w[2] != "return") throw Refusal("unknown block-policy " + w[2]);
        policy = w[2];
    }
    return skip;
}

int protocolNumber(const std::string& name) {
    if (name == "icmp6") return 58;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 3) {
        const int n = std::stoi(name);
        if (n <= 255) return n;
    }
    if (const protoent* p = getprotobyname(name.c_str())) return p->p_proto;
    throw Refusal("unknown protocol " + name);
}

// The number, never the text: nft reads a leading 0 as octal.
std::string portNumber(const std::string& text, const std::vector<int>& protos) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 5 &&
        std::stoi(text) <= 65535) {
        return std::to_string(std::stoi(text));
    }
    const char* proto = protos.size() == 1 && protos[0] == 17 ? "udp" : "tcp";
    if (const servent* s = getservbyname(text.c_str(), proto))
        return std::to_string(ntohs(static_cast<uint16_t>(s->s_port)));
    throw Refusal("illegal port value " + text);
}

const std::map<std::string, std::string> kIcmpTypes = {{"echoreq", "echo-request"},
                                                       {"echorep", "echo-reply"},
                                                       {"unreach", "destination-unreachable"},
                                                       {"squench", "source-quench"},
                                                       {"redir", "redirect"},
                                                       {"timex", "time-exceeded"},
                                                       {"paramprob", "parameter-problem"},
                                                       {"timereq", "timestamp-request"},
                                                       {"timerep", "timestamp-reply"}};
const std::map<std::string, std::string> kIcmp6Types = {
    {"echoreq", "echo-request"},         {"echorep", "echo-reply"},         {"unreach", "destination-unreachable"},
    {"toobig", "packet-too-big"},        {"timex", "time-exceeded"},        {"paramprob", "parameter-problem"},
    {"routersol", "nd-router-solicit"},  {"routeradv", "nd-router-advert"}, {"neighbrsol", "nd-neighbor-solicit"},
    {"neighbradv", "nd-neighbor-advert"}};

std::string tcpFlagNames(const std::string& letters) {
    static const std::map<char, const char*> names = {{'F', "fin"}, {'S', "syn"}, {'R', "rst"}, {'P', "psh"},
                                                      {'A', "ack"}, {'U', "urg"}, {'E', "ecn"}, {'W', "cwr"}};
    std::string out;
    for (char c : letters) {
        const auto n = names.find(c);
        if (n == names.end()) throw Refusal("invalid flags " + letters);
        out += (out.empty() ? "" : "|") + std::string(n->second);
    }
    return out;
}

// Reads one stored statement.
class RuleReader {
public:
    explicit RuleReader(const std::string& text) : w_(splitWords(text)) {}

    Rule read() {
        Rule r;
        const std::string first = next();
        // Translations are loaded and listed, not enforced.
        static const std::set<std::string> inert = {"scrub", "nat",          "rdr",          "binat",
                                                    "no",    "nat-anchor",   "rdr-anchor",   "binat-anchor",
                                                    "scrub-anchor", "dummynet-anchor"};
        if (inert.count(first)) {
            r.ignored = true;
            return r;
        }
        if (first == "anchor") {
            r.anchor = true;
            r.anchorName = unquote(next());
            guard(r);
            if (r.quick) throw Refusal("quick anchors are not enforced in the sandbox");
            accept("all");
            if (!done())
                throw Refusal(
                    "anchor conditions other than in, out, on and the family are not enforced in the sandbox");
            return r;
        }
        if (first != "pass" && first != "block") throw Refusal("'" + first + "' rules are not enforced in the sandbox");
        r.pass = first == "pass";
        if (!r.pass) {
            for (const char* how : {"drop", "return", "return-rst", "return-icmp", "return-icmp6"}) {
                if (accept(how)) r.blockHow = how;
            }
        }
        guard(r, true);
        if (accept("proto")) {
            for (const std::string& p : list()) r.protos.push_back(protocolNumber(p));
        }
        if (!accept("all")) {
            if (accept("from")) {
                r.from = host(true);
                if (accept("port")) r.fromPort = ports(r.protos);
            }
            if (accept("to")) {
                r.to = host(false);
                if (accept("port")) r.toPort = ports(r.protos);
            }
        }
        options(r);
        check(r);
        return r;
    }

    // The part of a rule before its protocol: direction, log, quick, on,
    // family, and for a filter rule where its packets are routed.
    void guard(Rule& r, bool filter = false) {
        for (;;) {
            if (accept("in"))
                r.guard.dir = kIn;
            else if (accept("out"))
                r.guard.dir = kOut;
            else if (accept("log")) {
                if (peek() == "(") throw Refusal("log options are not enforced in the sandbox");
            } else if (accept("quick"))
                r.quick = true;
            else if (accept("on")) {
                r.guard.ifaceNot = accept("!");
                r.guard.ifaces = list();
                for (const std::string& name : r.guard.ifaces) {
                    if (name == "!") throw Refusal("negated interfaces in lists are not enforced in the sandbox");
                    checkInterface(name);
                }
            } else if (accept("inet"))
                r.guard.af = 4;
            else if (accept("inet6"))
                r.guard.af = 6;
            else if (filter && kRoutes.count(peek()))
                route();
            else
                return;
        }
    }

private:
    // fastroute, or route-to, reply-to or dup-to and where to: an interface,
    // "(interface [address[/bits]])" or a list of these, then a pool type.
    // Read as pfctl reads them, not enforced: the packet goes its own way.
    void route() {
        if (next() == "fastroute") return;
        if (accept("{")) {
            do {
                routeHost();
            } while (!done() && peek() != "}");
            if (!accept("}")) throw Refusal("syntax error");
        } else {
            routeHost();
        }
        if (accept("source-hash")) {
            if (!done() && (peek().rfind("0x", 0) == 0 || peek().front() == '"')) next();  // the hash key
        } else {
            for (const char* type : {"bitmask", "random", "round-robin"})
                if (accept(type)) break;
        }
        accept("sticky-address");
    }
    void routeHost() {
        if (!accept("(")) {
            interfaceName();
            return;
        }
        interfaceName();
        if (!accept(")")) {
            if (pfAddress(unquote(next())).empty() || !accept(")")) throw Refusal("syntax error");
        }
    }
    void interfaceName() {
        static const std::set<std::string> notNames = {"(", ")", "{", "}", "!"};
        if (done() || notNames.count(peek()) || unquote(peek()).empty()) throw Refusal("syntax error");
        next();
    }

    std::string peek() const { return i_ < w_.size() ? w_[i_] : ""; }
    bool done() const { return i_ >= w_.size(); }
    std::string next() {
        if (done()) throw Refusal("syntax error");
        return w_[i_++];
    }
    bool accept(const std::string& word) {
        if (peek() != word) return false;
        ++i_;
        return true;
    }
    // One item or a { } list of them; pfctl takes a quoted name as the name.
    std::vector<std::string> list() {
        std::vector<std::string> out;
        if (!accept("{")) return {unquote(next())};
        while (!accept("}")) out.push_back(unquote(next()));
        if (out.empty()) throw Refusal("syntax error");
        return out;
    }

    AddrItem item(const std::string& word, bool negated) {
        AddrItem a;
        a.negated = negated;
        if (word == "no-route" || word == "urpf-failed") {
            a.kind = word == "no-route" ? AddrItem::NoRoute : AddrItem::Urpf;
            return a;
        }
        if (word.size() > 2 && word.front() == '<' && word.back() == '>') {
            a.kind = AddrItem::Table;
            a.text = word.substr(1, word.size() - 2);
            return a;
        }
        a.text = pfAddress(word);
        if (a.text.empty())
            throw Refusal("'" + word + "': host names and interfaces are not enforced as addresses in the sandbox");
        a.af = a.text.find(':') == std::string::npos ? 4 : 6;
        return a;
    }

    Host host(bool source) {
        Host h;
        const bool negated = accept("!");
        if (!negated && accept("any")) return h;
        if (peek() == "{") {
            if (negated) throw Refusal("negated address lists are not enforced in the sandbox");
            h.list = true;
            for (const std::string& w : list()) {
                if (w == "!") throw Refusal("negated list items are not enforced in the sandbox");
                h.items.push_back(item(w, false));
                if (h.items.back().kind != AddrItem::Literal)
                    throw Refusal("only addresses are enforced in lists in the sandbox");
            }
            return h;
        }
        h.items.push_back(item(unquote(next()), negated));
        const auto kind = h.items.back().kind;
        if ((kind == AddrItem::NoRoute || kind == AddrItem::Urpf) && !source)
            throw Refusal("no-route and urpf-failed are enforced only as sources in the sandbox");
        return h;
    }

    std::string ports(const std::vector<int>& protos) {
        if (protos.empty() || std::any_of(protos.begin(), protos.end(), [](int p) { return p != 6 && p != 17; }))
            throw Refusal("port only applies to tcp/udp");
        static const std::set<std::string> ops = {"=", "!=", "<", "<=", ">", ">="};
        if (peek() == "{") {
            std::vector<std::string> values;
            for (const std::string& v : list()) values.push_back(portValue(v, protos));
            return joined(values);
        }
        std::string op = ops.count(peek()) ? next() : "=";
        std::string value = unquote(next());
        const auto lt = value.find("<>"), gt = value.find("><");
        if (lt != std::string::npos || gt != std::string::npos || peek() == "<>" || peek() == "><") {
            throw Refusal("port ranges with <> and >< are not enforced in the sandbox");
        }
        return (op == "=" ? "" : op + " ") + portValue(value, protos);
    }
    static std::string portValue(const std::string& v, const std::vector<int>& protos) {
        const auto colon = v.find(':');
        if (colon == std::string::npos) return portNumber(v, protos);
        return portNumber(v.substr(0, colon), protos) + "-" + portNumber(v.substr(colon + 1), protos);
    }

    void options(Rule& r) {
        while (!done()) {
            if (accept("flags")) {
                const std::string f = next();
                if (f == "any") continue;
                const auto slash = f.find('/');
                if (slash == std::string::npos) throw Refusal("flags without a mask are not enforced in the sandbox");
                if (r.protos != std::vector<int>{6}) throw Refusal("flags only apply to tcp");
                const std::string set = f.substr(0, slash), mask = tcpFlagNames(f.substr(slash + 1));
                r.tcpFlags = "& (" + mask + ") == " + (set.empty() ? "0" : "(" + tcpFlagNames(set) + ")");
            } else if (accept("keep") || accept("modulate")) {
                if (!accept("state")) throw Refusal("syntax error");
                if (peek() == "(") throw Refusal("state options are not enforced in the sandbox");
                r.keepState = true;
            } else if (accept("no")) {
                if (!accept("state")) throw Refusal("syntax error");
                r.keepState = false;
            } else if (accept("group")) {
                const std::string g = unquote(next());
                if (const group* gr = getgrnam(g.c_str()))
                    r.gid = gr->gr_gid;
                else
                    r.gid = id(g, "gid", "unknown group ");
            } else if (accept("user")) {
                const std::string u = unquote(next());
                if (const passwd* pw = getpwnam(u.c_str()))
                    r.uid = pw->pw_uid;
                else
                    r.uid = id(u, "uid", "unknown user ");
            } else if (accept("allow-opts")) {
            } else if (accept("label")) {
                next();
            } else if (peek() == "icmp-type" || peek() == "icmp6-type") {
                const bool six = next() == "icmp6-type";
                const std::string t = unquote(next());
                const auto& names = six ? kIcmp6Types : kIcmpTypes;
                const auto found = names.find(t);
                if (found == names.end()) throw Refusal("unknown icmp-type " + t);
                if (r.protos != std::vector<int>{six ? 58 : 1})
                    throw Refusal(six ? "icmp6-type only applies to icmp6" : "icmp-type only applies to icmp");
                if (peek() == "code") throw Refusal("icmp codes are not enforced in the sandbox");
                r.icmpType = found->second;
                r.icmpAf = six ? 6 : 4;
            } else if (kRoutes.count(peek()) || peek().rfind("divert-", 0) == 0) {
                // A route stands before the family and the hosts; divert is not macOS's.
                throw Refusal("syntax error");
            } else {
                throw Refusal("'" + peek() + "' is not enforced in the sandbox");
            }
        }
    }

    // A user or group by number, below pf's "unknown" (UID_MAX, GID_MAX).
    static unsigned id(const std::string& text, const std::string& kind, const std::string& unknown) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) throw Refusal(unknown + text);
        if (text.size() > 10 || std::stoull(text) >= 0xffffffffULL) throw Refusal("illegal " + kind + " value " + text);
        return static_cast<unsigned>(std::stoull(text));
    }

    static void check(const Rule& r) {
        for (const Host* h : {&r.from, &r.to}) {
            for (const AddrItem& a : h->items) {
                if ((a.kind == AddrItem::NoRoute || a.kind == AddrItem::Urpf) && r.guard.dir != kIn)
                    throw Refusal("no-route and urpf-failed are enforced only on in rules in the sandbox");
            }
        }
        if ((r.gid || r.uid) && r.guard.dir != kOut)
            throw Refusal("user and group are enforced only on out rules in the sandbox");
        if (r.blockHow == "return-rst" && r.protos != std::vector<int>{6})
            throw Refusal("return-rst only applies to tcp");
    }

    std::vector<std::string> w_;
    size_t i_ = 0;
};

struct Flat {
    const Rule* rule;
    std::string anchor;
    std::vector<Guard> guards;  // the anchors' on the way, and the rule's own
};

class Translator {
public:
    explicit Translator(const PfState& state) : state_(state) {}

    std::string script() {
        readOptions();
        walk("", {}, 0);
        std::string chains;
        for (int dir : {kIn, kOut}) chains += chain(dir);
        return std::string("table ") + kNftTable + " {\n" + sets_ + chains + "}\n";
    }

private:
    void readOptions() {
        const auto main = state_.anchors.find("");
        if (main == state_.anchors.end()) return;
        for (const std::string& option : main->second.options) {
            const std::vector<std::string> skip = readOption(option, policy_);
            skip_.insert(skip_.end(), skip.begin(), skip.end());
        }
    }

    const std::vector<Rule>& rulesOf(const std::string& path) {
        auto found = parsed_.find(path);
        if (found != parsed_.end()) return found->second;
        std::vector<Rule> rules;
        for (const std::string& text : state_.anchors.at(path).rules) {
            try {
                rules.push_back(RuleReader(text).read());
            } catch (const Refusal& e) {
                throw Refusal((path.empty() ? "" : "anchor " + path + ": ") + text + ": " + e.what());
            }
        }
        return parsed_[path] = std::move(rules);
    }

    void walk(const std::string& path, const std::vector<Guard>& guards, int depth) {
        if (depth > 64) throw Refusal("anchors nest deeper than 64");
        if (!state_.anchors.count(path)) return;
        for (const Rule& r : rulesOf(path)) {
            if (r.ignored) continue;
            std::vector<Guard> inner = guards;
            inner.push_back(r.guard);
            if (!r.anchor) {
                flat_.push_back({&r, path, inner});
                continue;
            }
            std::string name = r.anchorName;
            bool children = false;
            if (name == "*" || (name.size() > 2 && name.compare(name.size() - 2, 2, "/*") == 0)) {
                children = true;
                name.resize(name.size() > 1 ? name.size() - 2 : 0);
            }
            const std::string target = name.rfind('/', 0) == 0 ? name.substr(1)
                                       : path.empty()          ? name
                                       : name.empty()          ? path
                                                               : path + "/" + name;
            if (!children) {
                walk(target, inner, depth + 1);
                continue;
            }
            const std::string prefix = target.empty() ? "" : target + "/";
            for (const auto& entry : state_.anchors) {
                const std::string& key = entry.first;
                if (key.empty() || key.rfind(prefix, 0) != 0 || key.find('/', prefix.size()) != std::string::npos)
                    continue;
                walk(key, inner, depth + 1);
            }
        }
    }

    // The set holding a table's entries of one family, declared at first use.
    // A table not found in the rule's anchor is the main ruleset's.
    std::string setFor(const std::string& anchor, const std::string& table, int af) {
        std::string scope = anchor;
        const auto a = state_.anchors.find(anchor);
        if (a == state_.anchors.end() || !a->second.tables.count(table)) {
            const auto m = state_.anchors.find("");
            if (m != state_.anchors.end() && m->second.tables.count(table)) scope = "";
        }
        const std::string key = scope + "\n" + table;
        auto found = setNames_.find(key);
        if (found == setNames_.end()) {
            const std::string name = "t" + std::to_string(setNames_.size());
            found = setNames_.emplace(key, name).first;
            std::vector<std::string> v4, v6;
            const auto s = state_.anchors.find(scope);
            if (s != state_.anchors.end() && s->second.tables.count(table)) {
                for (const std::string& e : s->second.tables.at(table)) {
                    if (!e.empty() && e[0] == '!')
                        throw Refusal("table <" + table + ">: negated entries are not enforced in the sandbox");
                    if (pfAddress(e) != e) throw Refusal("table <" + table + ">: " + e + " is not an address");
                    (e.find(':') == std::string::npos ? v4 : v6).push_back(e);
                }
            }
            sets_ += "  # " + commentText("<" + table + ">" + (scope.empty() ? "" : " of anchor " + scope)) + "\n";
            for (int family : {4, 6}) {
                const auto& entries = family == 4 ? v4 : v6;
                sets_ += "  set " + name + "_" + std::to_string(family) + " { type " +
                         (family == 4 ? "ipv4_addr" : "ipv6_addr") + "; flags interval; auto-merge;";
                if (!entries.empty()) sets_ += " elements = " + braced(entries) + ";";
                sets_ += " }\n";
            }
        }
        return found->second + "_" + std::to_string(af);
    }

    // The match of one side's addresses for a family; nothing when that
    // family can never match.
    std::optional<std::string> hostMatch(const Host& h, const std::string& anchor, bool source, int af) {
        if (h.items.empty()) return std::string();
        const std::string field = std::string(af == 4 ? "ip " : "ip6 ") + (source ? "saddr " : "daddr ");
        if (h.list) {
            std::vector<std::string> mine;
            for (const AddrItem& a : h.items)
                if (a.af == af) mine.push_back(a.text);
            if (mine.empty()) return std::nullopt;
            return field + joined(mine);
        }
        const AddrItem& a = h.items[0];
        const std::string op = a.negated ? "!= " : "";
        switch (a.kind) {
            case AddrItem::NoRoute:
                return std::string("fib saddr oif ") + (a.negated ? "exists" : "missing");
            case AddrItem::Urpf:
                return std::string("fib saddr . iif oif ") + (a.negated ? "exists" : "missing");
            case AddrItem::Table:
                return field + op + "@" + setFor(anchor, a.text, af);
            case AddrItem::Literal:
                if (a.af != af) return std::nullopt;
                return field + op + a.text;
        }
        return std::nullopt;
    }

    std::vector<std::string> lines(const Flat& f, int dir) {
        const Rule& r = *f.rule;
        std::vector<std::string> out;
        for (int af : {4, 6}) {
            std::string m = af == 4 ? "meta nfproto ipv4" : "meta nfproto ipv6";
            bool possible = true;
            for (const Guard& g : f.guards) {
                if ((g.dir && g.dir != dir) || (g.af && g.af != af)) possible = false;
                if (g.ifaces.empty()) continue;
                m += std::string(dir == kIn ? " iifname " : " oifname ") + (g.ifaceNot ? "!= " : "") +
                     nftInterfaces(g.ifaces);
            }
            if (r.icmpAf && r.icmpAf != af) possible = false;
            const auto from = hostMatch(r.from, f.anchor, true, af);
            const auto to = hostMatch(r.to, f.anchor, false, af);
            if (!possible || !from || !to) continue;
            if (!r.protos.empty()) {
                std::vector<std::string> numbers;
                for (int p : r.protos) numbers.push_back(std::to_string(p));
                m += " meta l4proto " + joined(numbers);
            }
            if (!from->empty()) m += " " + *from;
            if (!r.fromPort.empty()) m += " th sport " + r.fromPort;
            if (!to->empty()) m += " " + *to;
            if (!r.toPort.empty()) m += " th dport " + r.toPort;
            if (!r.icmpType.empty()) m += std::string(af == 4 ? " icmp type " : " icmpv6 type ") + r.icmpType;
            if (!r.tcpFlags.empty()) m += " tcp flags " + r.tcpFlags;
            if (r.gid) m += " meta skgid " + std::to_string(*r.gid);
            if (r.uid) m += " meta skuid " + std::to_string(*r.uid);
            if (r.pass) {
                out.push_back(m + (r.keepState ? " ct mark set " + std::to_string(state_.stateGeneration) : "") +
                              " accept");
                continue;
            }
            const std::string how = r.blockHow.empty() ? policy_ : r.blockHow;
            const bool tcpOnly = r.protos == std::vector<int>{6};
            const bool maybeTcp = r.protos.empty() || std::count(r.protos.begin(), r.protos.end(), 6);
            if (how == "drop") {
                out.push_back(m + " drop");
            } else if (how == "return-rst" || (how == "return" && tcpOnly)) {
                out.push_back(m + " reject with tcp reset");
            } else {
                if (how == "return" && maybeTcp) out.push_back(m + " meta l4proto 6 reject with tcp reset");
                out.push_back(m + " reject");
            }
        }
        return out;
    }

    std::string chain(int dir) {
        std::string text = std::string("  chain ") + (dir == kIn ? "input" : "output") + " {\n    type filter hook " +
                           (dir == kIn ? "input" : "output") + " priority filter; policy accept;\n";
        if (!skip_.empty())
            text += std::string("    ") + (dir == kIn ? "iifname " : "oifname ") + nftInterfaces(skip_) + " accept\n";
        text += "    ct state established,related ct mark " + std::to_string(state_.stateGeneration) + " accept\n";
        std::vector<const Flat*> order;
        for (const Flat& f : flat_)
            if (f.rule->quick) order.push_back(&f);
        for (auto f = flat_.rbegin(); f != flat_.rend(); ++f)
            if (!f->rule->quick) order.push_back(&*f);
        for (const Flat* f : order)
            for (const std::string& line : lines(*f, dir)) text += "    " + line + "\n";
        return text + "  }\n";
    }

    const PfState& state_;
    std::map<std::string, std::vector<Rule>> parsed_;
    std::vector<Flat> flat_;
    std::vector<std::string> skip_;
    std::string policy_ = "drop";
    std::map<std::string, std::string> setNames_;
    std::string sets_;
};

}  // namespace

std::string runNft(const std::string& script, bool checkOnly) {
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return "cannot run nft";
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return "cannot run nft";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 1);
        dup2(err[1], 2);
        if (checkOnly)
            execl("/usr/sbin/nft", "nft", "-c", "-f", "-", static_cast<char*>(nullptr));
        else
            execl("/usr/sbin/nft", "nft", "-f", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    size_t written = 0;
    while (pid > 0 && written < script.size()) {
        const ssize_t n = write(in[1], script.data() + written, script.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);
    std::string said;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    if (pid < 0) return "cannot run nft";
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "nft not found (Debian's nftables package)";
    return said.empty() ? "nft failed" : said;
}

std::string pfRuleRefusal(const std::string& rule) {
    try {
        RuleReader(rule).read();
        return {};
    } catch (const Refusal& e) {
        return e.what();
    }
}

std::string pfOptionRefusal(const std::string& option) {
    try {
        std::string policy;
        readOption(option, policy);
        return {};
    } catch (const Refusal& e) {
        return e.what();
    }
}

std::string pfNftScript(const PfState& state, std::string& error) {
    error.clear();
    const std::string script = std::string("table ") + kNftTable + "\ndelete table " + kNftTable + "\n";
    try {
        const std::string table = Translator(state).script();
        return state.enabled ? script + table : script;
    } catch (const Refusal& e) {
        error = e.what();
        return {};
    }
}

}  // namespace fakemac

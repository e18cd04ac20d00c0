#include "pf_parse.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "state/netif.h"

namespace fakemac {

namespace {

struct Token {
    std::string text;
    int line = 0;
    bool newline = false;
    bool quoted = false;
    char quote = '"';
};

// pfctl's lexer (parse.y): a word starts with a letter, digit, ':', '_' or
// '*' and runs on over letters, digits and punctuation but these; a quote
// char inside a word is part of it; '"' and '\'' quote only where a token
// starts, and a quoted text may run over lines; '#' there starts a comment
// to the end of the line; '$' there a macro. Backslash-newline joins lines.
bool endsWord(char c) {
    return std::string("(){}<>!=/#,").find(c) != std::string::npos;
}
bool startsWord(unsigned char c) {
    return std::isalnum(c) || c == ':' || c == '_' || c == '*';
}
bool inWord(unsigned char c) {
    return std::isalnum(c) || (std::ispunct(c) && !endsWord(static_cast<char>(c)));
}

// A raw token of pfctl's, with whether white space stands before it.
struct Lexeme {
    std::string text;
    int line = 0;
    enum Kind { Word, Quoted, Char, Newline } kind = Word;
    bool spaced = true;
    char quote = '"';
};

class Lexer {
public:
    Lexer(std::map<std::string, std::string>& macros, std::vector<std::string>& errors, const std::string& file)
        : macros_(macros), errors_(errors), file_(file) {}

    // The lexemes of text; statements "name = value" define macros there and
    // then, as pfctl's grammar does.
    std::vector<Lexeme> run(const std::string& text, int line, bool defines) {
        std::vector<Lexeme> out;
        size_t statement = 0;
        bool spaced = true;
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                i += 2;
                ++line;
            } else if (c == ' ' || c == '\t') {
                spaced = true;
                ++i;
            } else if (c == '#') {
                for (; i < text.size() && text[i] != '\n'; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
                        ++line;
                        ++i;
                    }
                }
            } else if (c == '\n') {
                if (defines) define(out, statement);
                out.push_back({"", line++, Lexeme::Newline, spaced});
                statement = out.size();
                spaced = true;
                ++i;
            } else if (c == '"' || c == '\'') {
                std::string quoted;
                const int first = line;
                size_t end = i + 1;
                for (; end < text.size() && text[end] != static_cast<char>(c); ++end) {
                    if (text[end] == '\n')
                        ++line;  // pfctl drops it
                    else
                        quoted += text[end];
                }
                if (end >= text.size()) {
                    errors_.push_back(file_ + ":" + std::to_string(first) + ": syntax error");
                    return out;
                }
                out.push_back({quoted, first, Lexeme::Quoted, spaced, static_cast<char>(c)});
                spaced = false;
                i = end + 1;
            } else if (c == '$') {
                size_t end = i + 1;
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
                const std::string name = text.substr(i + 1, end - i - 1);
                const auto found = macros_.find(name);
                if (found == macros_.end()) {
                    errors_.push_back(file_ + ":" + std::to_string(line) + ": macro '" + name + "' not defined");
                } else {
                    std::vector<Lexeme> value = Lexer(macros_, errors_, file_).run(found->second, line, false);
                    if (!value.empty()) value.front().spaced = spaced;
                    out.insert(out.end(), value.begin(), value.end());
                }
                spaced = false;
                i = end;
            } else if (startsWord(c)) {
                size_t end = i;
                while (end < text.size() && inWord(static_cast<unsigned char>(text[end]))) ++end;
                out.push_back({text.substr(i, end - i), line, Lexeme::Word, spaced});
                spaced = false;
                i = end;
            } else {
                out.push_back({std::string(1, static_cast<char>(c)), line, Lexeme::Char, spaced});
                spaced = false;
                ++i;
            }
        }
        if (defines) define(out, statement);
        return out;
    }

private:
    // name = value [value...]: a macro, taken out of the lexemes.
    void define(std::vector<Lexeme>& out, size_t statement) const {
        if (out.size() < statement + 3 || out[statement].kind != Lexeme::Word ||
            out[statement + 1].kind != Lexeme::Char || out[statement + 1].text != "=")
            return;
        std::string value;
        for (size_t i = statement + 2; i < out.size(); ++i) {
            if (out[i].kind == Lexeme::Char) return;
            value += (value.empty() ? "" : " ") + out[i].text;
        }
        macros_[out[statement].text] = value;
        out.resize(statement);
    }

    std::map<std::string, std::string>& macros_;
    std::vector<std::string>& errors_;
    std::string file_;
};

class Parser {
public:
    Parser(const std::string& fileName) : file_(fileName) {}

    PfFile run(const std::string& text) {
        tokenize(text);
        result_.anchors[""];
        while (skipNewlines()) statement();
        if (!stack_.empty()) error(lastLine_, "syntax error");
        return result_;
    }

private:
    void error(int line, const std::string& what) {
        result_.errors.push_back(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // pfctl's tokens, with what stands together unspaced (10.0.0.0/8,
    // <name>, !=, !en0) as one word; braces, parentheses and commas stand
    // alone, and so do quoted texts.
    void tokenize(const std::string& text) {
        const std::vector<Lexeme> lexemes = Lexer(macros_, result_.errors, file_).run(text, 1, true);
        auto alone = [](const Lexeme& l) {
            return l.kind == Lexeme::Quoted ||
                   (l.kind == Lexeme::Char && std::string("{},()").find(l.text) != std::string::npos);
        };
        for (size_t i = 0; i < lexemes.size(); ++i) {
            const Lexeme& l = lexemes[i];
            lastLine_ = l.line;
            if (l.kind == Lexeme::Newline) {
                tokens_.push_back({"", l.line, true, false});
            } else if (alone(l)) {
                tokens_.push_back({l.text, l.line, false, l.kind == Lexeme::Quoted, l.quote});
            } else {
                Token t{l.text, l.line, false, false};
                while (i + 1 < lexemes.size() && !lexemes[i + 1].spaced && lexemes[i + 1].kind != Lexeme::Newline &&
                       !alone(lexemes[i + 1]))
                    t.text += lexemes[++i].text;
                tokens_.push_back(t);
            }
        }
        if (!tokens_.empty() && !tokens_.back().newline) tokens_.push_back({"", lastLine_, true, false});
    }

    bool skipNewlines() {
        while (pos_ < tokens_.size() && tokens_[pos_].newline) ++pos_;
        return pos_ < tokens_.size();
    }
    void skipStatement() {
        while (pos_ < tokens_.size() && !tokens_[pos_].newline) ++pos_;
    }
    std::string anchorPath() const {
        std::string path;
        for (const std::string& part : stack_) path += (path.empty() ? "" : "/") + part;
        return path;
    }
    PfAnchor& current() { return result_.anchors[anchorPath()]; }
    void addRule(const std::string& text, int line) {
        current().rules.push_back(text);
        result_.ruleLines[anchorPath()].push_back(file_ + ":" + std::to_string(line));
    }

    void statement() {
        static const std::set<std::string> rules = {
            "scrub", "block",      "pass",       "match",        "antispoof",      "nat", "rdr", "binat",
            "no",    "nat-anchor", "rdr-anchor", "scrub-anchor", "dummynet-anchor", "binat-anchor"};
        static const std::set<std::string> options = {"set", "altq", "queue"};
        const Token& first = tokens_[pos_];
        if (first.text == "}" && !first.quoted) {
            if (stack_.empty())
                error(first.line, "syntax error");
            else
                stack_.pop_back();
            ++pos_;
            return;
        }
        if (first.text == "table" && !first.quoted) return table();
        if (first.text == "anchor" && !first.quoted) return anchor();
        if (first.text == "load" && !first.quoted) return loadAnchor();
        if (first.quoted || (!rules.count(first.text) && !options.count(first.text))) {
            error(first.line, "syntax error");
            return skipStatement();
        }
        std::string text;
        const int line = first.line;
        if (!collect(text, false)) return;
        if (!translationWellFormed(text)) return error(line, "syntax error");
        if (rules.count(first.text))
            addRule(text, line);
        else if (first.text == "set") {
            current().options.push_back(text);
            result_.optionLines[anchorPath()].push_back(file_ + ":" + std::to_string(line));
        }
    }

    // Joins the statement's words; braces may span lines. Stops before a "{"
    // that opens an anchor block when blockAllowed.
    bool collect(std::string& text, bool blockAllowed) {
        int depth = 0;
        const int line = tokens_[pos_].line;
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_];
            if (t.newline && depth == 0) break;
            if (t.newline || (t.text == "," && !t.quoted)) {
                ++pos_;
                continue;
            }
            if (!t.quoted && t.text == "{") {
                if (blockAllowed && depth == 0 && nextIsNewline(pos_ + 1)) break;
                ++depth;
            }
            if (!t.quoted && t.text == "}" && --depth < 0) break;
            text += (text.empty() ? "" : " ") + (t.quoted ? t.quote + t.text + t.quote : t.text);
            ++pos_;
        }
        if (depth != 0) {
            error(line, "syntax error");
            skipStatement();
            return false;
        }
        return true;
    }
    // nat, rdr and binat say where to (" -> "); "no" goes only with nat or rdr.
    static bool translationWellFormed(const std::string& text) {
        const std::string first = text.substr(0, text.find(' '));
        if (first == "no") return text.rfind("no nat ", 0) == 0 || text.rfind("no rdr ", 0) == 0;
        if (first != "nat" && first != "rdr" && first != "binat") return true;
        return text.find(" -> ") != std::string::npos;
    }
    bool nextIsNewline(size_t at) const { return at >= tokens_.size() || tokens_[at].newline; }

    void anchor() {
        const int line = tokens_[pos_].line;
        ++pos_;
        if (pos_ >= tokens_.size() || tokens_[pos_].newline || tokens_[pos_].text.empty() ||
            tokens_[pos_].text.find_first_of(" \t") != std::string::npos) {
            error(line, "syntax error");
            return skipStatement();
        }
        const std::string name = tokens_[pos_++].text;
        std::string rest;
        if (!collect(rest, true)) return;
        addRule("anchor \"" + name + "\"" + (rest.empty() ? "" : " " + rest), line);
        if (pos_ < tokens_.size() && tokens_[pos_].text == "{" && !tokens_[pos_].quoted) {
            ++pos_;
            stack_.push_back(name);
            current().rules.clear();  // an inline block replaces the anchor's rules
            result_.ruleLines[anchorPath()].clear();
        }
    }

    // load anchor NAME from "FILE": the file's rules become that anchor's.
    void loadAnchor() {
        const int line = tokens_[pos_].line;
        std::vector<const Token*> words;
        for (size_t i = pos_ + 1; i < tokens_.size() && !tokens_[i].newline; ++i) words.push_back(&tokens_[i]);
        skipStatement();
        if (words.size() != 4 || words[0]->text != "anchor" || words[0]->quoted || words[2]->text != "from" ||
            words[2]->quoted || !words[3]->quoted || words[1]->text.empty()) {
            error(line, "syntax error");
            return;
        }
        const std::string name = words[1]->text;
        const std::string path = words[3]->text;
        std::ifstream in(path);
        if (!in) {
            result_.errors.push_back("pfctl: " + path + ": No such file or directory");
            error(line, "cannot load \"" + path + "\": No such file or directory");
            return;
        }
        std::stringstream content;
        content << in.rdbuf();
        const PfFile loaded = Parser(path).run(content.str());
        result_.errors.insert(result_.errors.end(), loaded.errors.begin(), loaded.errors.end());
        const std::string base = anchorPath().empty() ? name : anchorPath() + "/" + name;
        for (const auto& [sub, anchor] : loaded.anchors) {
            const std::string where = sub.empty() ? base : base + "/" + sub;
            result_.anchors[where] = anchor;
            result_.ruleLines[where] = loaded.ruleLines.count(sub) ? loaded.ruleLines.at(sub)
                                                                   : std::vector<std::string>{};
            result_.optionLines[where] = loaded.optionLines.count(sub) ? loaded.optionLines.at(sub)
                                                                       : std::vector<std::string>{};
        }
    }

    void table() {
        const int line = tokens_[pos_].line;
        ++pos_;
        static const std::regex tableName(R"(^<[A-Za-z0-9_.\-]{1,31}>$)");
        if (pos_ >= tokens_.size() || !std::regex_match(tokens_[pos_].text, tableName)) {
            error(line, "syntax error");
            return skipStatement();
        }
        const std::string name = tokens_[pos_].text.substr(1, tokens_[pos_].text.size() - 2);
        ++pos_;
        std::vector<std::string> entries;
        const size_t errorsBefore = result_.errors.size();
        bool ok = true;
        while (ok && pos_ < tokens_.size() && !tokens_[pos_].newline) {
            const Token& t = tokens_[pos_++];
            if (t.quoted) {
                ok = false;
            } else if (t.text == "persist" || t.text == "const" || t.text == "counters") {
            } else if (t.text == "{") {
                ok = list(entries);
            } else if (t.text == "file" && pos_ < tokens_.size() && tokens_[pos_].quoted) {
                ok = fileEntries(tokens_[pos_++].text, entries, t.line);
            } else {
                ok = false;
            }
        }
        if (!ok) {
            if (result_.errors.size() == errorsBefore) error(line, "syntax error");
            return skipStatement();
        }
        current().tables[name] = entries;
    }

    bool list(std::vector<std::string>& entries) {
        while (pos_ < tokens_.size()) {
            const Token& t = tokens_[pos_++];
            if (t.newline || (t.text == "," && !t.quoted)) continue;
            if (t.text == "}" && !t.quoted) return true;
            if (!entry(t.text, t.line, entries)) return false;
        }
        return false;
    }

    bool fileEntries(const std::string& path, std::vector<std::string>& entries, int line) {
        std::ifstream in(path);
        if (!in) {
            result_.errors.push_back("pfctl: " + path + ": No such file or directory");
            error(line, "cannot load \"" + path + "\": No such file or directory");
            return false;
        }
        std::string word, raw;
        while (std::getline(in, raw)) {
            std::istringstream words(raw.substr(0, raw.find('#')));
            while (words >> word) {
                if (!entry(word, line, entries)) return false;
            }
        }
        return true;
    }

    bool entry(const std::string& text, int line, std::vector<std::string>& entries) {
        const std::string address = pfAddress(text);
        if (address.empty()) {
            static const std::regex hostName(R"(^[A-Za-z0-9]([A-Za-z0-9.\-]*[A-Za-z0-9])?$)");
            if (std::regex_match(text, hostName)) result_.errors.push_back("no IP address found for " + text);
            error(line, std::regex_match(text, hostName) ? "could not parse host specification" : "syntax error");
            return false;
        }
        if (std::find(entries.begin(), entries.end(), address) == entries.end()) entries.push_back(address);
        return true;
    }

    std::string file_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int lastLine_ = 1;
    std::map<std::string, std::string> macros_;
    std::vector<std::string> stack_;
    PfFile result_;
};

// "10", "10.8", "10.8.0", "10.8.0.1": the dotted part of an IPv4 network.
bool partialIp4(const std::string& text, uint32_t& value) {
    static const std::regex dotted(R"(^(\d{1,3})(\.\d{1,3}){0,3}$)");
    if (!std::regex_match(text, dotted)) return false;
    value = 0;
    int shift = 24;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        const int octet = std::stoi(part);
        if (octet > 255) return false;
        value |= static_cast<uint32_t>(octet) << shift;
        shift -= 8;
    }
    return true;
}

}  // namespace

std::string pfAddress(const std::string& input) {
    std::string text = input;
    std::string negation;
    if (!text.empty() && text[0] == '!') {
        negation = "!";
        text = text.substr(1);
    }
    const auto slash = text.find('/');
    const std::string addr = text.substr(0, slash);
    int prefix = -1;
    if (slash != std::string::npos) {
        const std::string len = text.substr(slash + 1);
        if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos) return {};
        prefix = std::stoi(len);
    }
    if (addr.find(':') != std::string::npos) {
        in6_addr a6{};
        if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1 || prefix > 128) return {};
        char buf[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &a6, buf, sizeof buf);
        return negation + buf + (prefix >= 0 && prefix < 128 ? "/" + std::to_string(prefix) : "");
    }
    uint32_t value = 0;
    if (!partialIp4(addr, value) || prefix > 32) return {};
    if (prefix < 0) {
        if (std::count(addr.begin(), addr.end(), '.') != 3) return {};
        prefix = 32;
    }
    value &= prefixMask(prefix);
    return negation + ip4ToString(value) + (prefix < 32 ? "/" + std::to_string(prefix) : "");
}

bool pfTranslation(const std::string& rule) {
    static const std::set<std::string> kinds = {"nat", "rdr", "binat", "no", "nat-anchor", "rdr-anchor", "binat-anchor"};
    return kinds.count(rule.substr(0, rule.find(' '))) > 0;
}

// pf prints a translation rule with its address family, "port = N" for one
// port and "all" for "from any to any"; an anchor rule with "all".
std::string pfTranslationShown(const std::string& rule) {
    std::vector<std::string> w;
    std::istringstream in(rule);
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return rule;
    if (w[0].size() > 7 && w[0].compare(w[0].size() - 7, 7, "-anchor") == 0)
        return w.size() == 2 ? rule + " all" : rule;
    std::vector<std::string> head(w.begin(), w.begin() + (w[0] == "no" && w.size() > 1 ? 2 : 1));
    size_t i = head.size();
    // A word, or a { ... } list, copied whole.
    auto item = [&](std::vector<std::string>& out) {
        if (i >= w.size()) return;
        if (w[i] != "{") {
            out.push_back(w[i++]);
            return;
        }
        while (i < w.size() && w[i] != "}") out.push_back(w[i++]);
        if (i < w.size()) out.push_back(w[i++]);
    };
    std::string af;
    std::vector<std::string> proto;
    for (bool more = true; more && i < w.size();) {
        if (w[i] == "pass" || w[i] == "log") {
            head.push_back(w[i++]);
        } else if (w[i] == "on") {
            head.push_back(w[i++]);
            if (i < w.size() && w[i] == "!") head.push_back(w[i++]);
            item(head);
        } else if (w[i] == "inet" || w[i] == "inet6") {
            af = w[i++];
        } else if (w[i] == "proto") {
            proto.push_back(w[i++]);
            item(proto);
        } else {
            more = false;
        }
    }
    std::vector<std::string> match;
    while (i < w.size() && w[i] != "->") match.push_back(w[i++]);
    std::vector<std::string> target(w.begin() + static_cast<long>(i), w.end());
    if (match.empty() || match == std::vector<std::string>{"all"}) match = {"from", "any", "to", "any"};
    if (std::find(match.begin(), match.end(), "from") == match.end()) match.insert(match.begin(), {"from", "any"});
    if (std::find(match.begin(), match.end(), "to") == match.end()) match.insert(match.end(), {"to", "any"});
    static const std::set<std::string> ops = {"=", "!=", "<", "<=", ">", ">=", "{"};
    std::vector<std::string> shown;
    for (size_t k = 0; k < match.size(); ++k) {
        shown.push_back(match[k]);
        if (match[k] == "port" && k + 1 < match.size() && !ops.count(match[k + 1]) &&
            match[k + 1].find(':') == std::string::npos)
            shown.push_back("=");
    }
    if (shown == std::vector<std::string>{"from", "any", "to", "any"}) shown = {"all"};
    if (af.empty()) {
        for (const std::vector<std::string>* words : {&match, &target}) {
            for (const std::string& word : *words) {
                const std::string a = pfAddress(word);
                if (af.empty() && !a.empty()) af = a.find(':') != std::string::npos ? "inet6" : "inet";
            }
        }
    }
    std::vector<std::string> family = af.empty() ? std::vector<std::string>{} : std::vector<std::string>{af};
    std::string out;
    for (const std::vector<std::string>* part : {&head, &family, &proto, &shown, &target}) {
        for (const std::string& word : *part) out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

PfFile parsePfConf(const std::string& text, const std::string& fileName) {
    return Parser(fileName).run(text);
}

}  // namespace fakemac

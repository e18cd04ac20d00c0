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
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Logical lines (continuations joined, comments cut) with their first line number.
std::vector<std::pair<std::string, int>> logicalLines(const std::string& text) {
    std::vector<std::pair<std::string, int>> lines;
    std::istringstream in(text);
    std::string raw, current;
    int number = 0, start = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (current.empty()) start = number;
        bool quoted = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '"') quoted = !quoted;
            if (raw[i] == '#' && !quoted) {
                raw.resize(i);
                break;
            }
        }
        if (!raw.empty() && raw.back() == '\\') {
            current += raw.substr(0, raw.size() - 1) + " ";
            continue;
        }
        lines.emplace_back(current + raw, start);
        current.clear();
    }
    if (!current.empty()) lines.emplace_back(current, start);
    return lines;
}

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

    void tokenize(const std::string& text) {
        static const std::regex macroDef(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*?)\s*$)");
        for (auto [line, number] : logicalLines(text)) {
            lastLine_ = number;
            line = expandMacros(line, number);
            std::smatch m;
            if (std::regex_match(line, m, macroDef)) {
                std::string value = m[2];
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                macros_[m[1]] = value;
                continue;
            }
            splitWords(line, number);
            tokens_.push_back({"", number, true, false});
        }
    }

    std::string expandMacros(const std::string& line, int number) {
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '$') {
                out += line[i];
                continue;
            }
            size_t end = i + 1;
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                ++end;
            const std::string name = line.substr(i + 1, end - i - 1);
            const auto found = macros_.find(name);
            if (found == macros_.end()) {
                error(number, "macro '" + name + "' not defined");
            } else {
                out += found->second;
            }
            i = end - 1;
        }
        return out;
    }

    void splitWords(const std::string& line, int number) {
        size_t i = 0;
        while (i < line.size()) {
            if (isSpace(line[i])) {
                ++i;
            } else if (line[i] == '"') {
                const size_t end = line.find('"', i + 1);
                if (end == std::string::npos) {
                    error(number, "syntax error");
                    return;
                }
                tokens_.push_back({line.substr(i + 1, end - i - 1), number, false, true});
                i = end + 1;
            } else if (std::string("{},()").find(line[i]) != std::string::npos) {
                tokens_.push_back({std::string(1, line[i]), number, false, false});
                ++i;
            } else {
                size_t end = i;
                while (end < line.size() && !isSpace(line[end]) &&
                       std::string("{},()\"").find(line[end]) == std::string::npos)
                    ++end;
                tokens_.push_back({line.substr(i, end - i), number, false, false});
                i = end;
            }
        }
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
            "no",    "nat-anchor", "rdr-anchor", "scrub-anchor", "dummynet-anchor"};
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
        if (rules.count(first.text))
            addRule(text, line);
        else if (first.text == "set")
            current().options.push_back(text);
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
            text += (text.empty() ? "" : " ") + (t.quoted ? "\"" + t.text + "\"" : t.text);
            ++pos_;
        }
        if (depth != 0) {
            error(line, "syntax error");
            skipStatement();
            return false;
        }
        return true;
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

PfFile parsePfConf(const std::string& text, const std::string& fileName) {
    return Parser(fileName).run(text);
}

}  // namespace fakemac

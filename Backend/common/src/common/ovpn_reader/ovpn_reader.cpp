#include "ovpn_reader.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace ovpn_reader {

namespace {

// isspace() in the C locale, which openvpn reads its profile in; the end of
// the line counts as a blank too.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

// A word of the profile as a message shows it: printable, and not all of a long one.
std::string shown(std::string_view word) {
    std::string out;
    for (unsigned char c : word.substr(0, 64)) out += c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
    return word.size() > 64 ? out + "..." : out;
}

std::string lineError(int number, const std::string& what) {
    return "line " + std::to_string(number) + ": " + what;
}

// The profile's lines, each without its line feed, as openvpn's reads see them.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const size_t end = text_.find('\n', pos_);
        const size_t stop = end == std::string_view::npos ? text_.size() : end;
        line = text_.substr(pos_, stop - pos_);
        hasEnd_ = end != std::string_view::npos;
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++number_;
        return true;
    }
    int number() const { return number_; }
    bool hasEnd() const { return hasEnd_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    int number_ = 0;
    bool hasEnd_ = false;
};

std::string checkLine(std::string_view line) {
    if (line.size() > kMaxLineBytes) return "longer than openvpn reads";
    if (line.find('\0') != std::string_view::npos) return "holds a NUL byte";
    return {};
}

// A lone "<tag>" word opens an inline block, whatever the option.
bool opensBlock(const std::vector<std::string>& words) {
    if (words.size() != 1) return false;
    const std::string& w = words[0];
    return !w.empty() && w.front() == '<' && w.back() == '>' && w.size() >= 2;
}

// openvpn skips a leading "--" on a profile line's first word.
void bypassDoubleDash(std::vector<std::string>& words) {
    if (!words.empty() && words[0].size() >= 3 && words[0].compare(0, 2, "--") == 0) words[0].erase(0, 2);
}

// Reads the lines of one level: the profile, or the inside of a <connection>
// block (where openvpn reads no further block).
bool readLines(Lines& lines, int firstLine, bool nested, std::vector<Directive>& out, std::string& error) {
    std::string_view line;
    while (lines.next(line)) {
        const int number = firstLine + lines.number() - 1;
        if (std::string why = checkLine(line); !why.empty()) {
            error = lineError(number, why);
            return false;
        }
        Directive d;
        d.line = number;
        std::string why;
        if (!splitLine(line, d.words, why)) {
            error = lineError(number, why);
            return false;
        }
        if (d.words.empty()) continue;
        bypassDoubleDash(d.words);
        if (opensBlock(d.words)) {
            if (nested) {
                error = lineError(number, "a block inside a <connection> block");
                return false;
            }
            const std::string tag = d.words[0].substr(1, d.words[0].size() - 2);
            const std::string endTag = "</" + tag + ">";
            d.words = {tag};
            d.isInline = true;
            bool ended = false;
            while (lines.next(line)) {
                const int inner = firstLine + lines.number() - 1;
                if (std::string bad = checkLine(line); !bad.empty()) {
                    error = lineError(inner, bad);
                    return false;
                }
                size_t start = 0;
                while (start < line.size() && blank(line[start])) ++start;
                if (line.substr(start).compare(0, endTag.size(), endTag) == 0) {
                    ended = true;
                    break;
                }
                d.body.append(line);
                if (lines.hasEnd()) d.body += '\n';
            }
            if (!ended) {
                error = lineError(number, "<" + shown(tag) + "> has no end tag");
                return false;
            }
            if (tag == "connection") {
                Lines inside(d.body);
                if (!readLines(inside, number + 1, true, d.block, error)) return false;
            }
        }
        out.push_back(std::move(d));
    }
    return true;
}

bool bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ',' || c == ':' || c == '/' || c == '@' || c == '%' || c == '+' || c == '=' || c == '-';
}

}  // namespace

bool splitLine(std::string_view line, std::vector<std::string>& words, std::string& error) {
    enum State { Initial, Unquoted, Double, Single };
    State state = Initial;
    bool backslash = false;
    std::string word;
    words.clear();
    // Walks the line and its terminating NUL, as openvpn's parse_line does.
    for (size_t i = 0; i <= line.size(); ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        char out = 0;
        if (!backslash && in == '\\' && state != Single) {
            backslash = true;
        } else {
            bool done = false;
            if (state == Initial) {
                if (!blank(in)) {
                    if (in == ';' || in == '#') break;  // a comment, even after a backslash
                    if (!backslash && in == '"') {
                        state = Double;
                    } else if (!backslash && in == '\'') {
                        state = Single;
                    } else {
                        out = in;
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && blank(in))
                    done = true;
                else
                    out = in;
            } else if (state == Double) {
                if (!backslash && in == '"')
                    done = true;
                else
                    out = in;
            } else if (in == '\'') {
                done = true;
            } else {
                out = in;
            }
            if (done) {
                words.push_back(word);
                word.clear();
                state = Initial;
            }
            if (backslash && out && !(out == '\\' || out == '"' || blank(out))) {
                error = "a backslash openvpn rejects";
                return false;
            }
            backslash = false;
        }
        if (out) word += out;
        if (words.size() >= kMaxWords) {
            error = "more words than openvpn reads";
            return false;
        }
    }
    if (state == Double || state == Single) {
        error = "a quote is not closed";
        return false;
    }
    if (state != Initial) {
        error = "cannot be read";
        return false;
    }
    return true;
}

Read readProfile(std::string_view text) {
    Read read;
    Lines lines(text);
    if (!readLines(lines, 1, false, read.directives, read.error)) read.directives.clear();
    return read;
}

Read readArguments(const std::vector<std::string>& words) {
    Read read;
    for (size_t i = 0; i < words.size();) {
        const std::string& first = words[i];
        if (first.size() < 3 || first.compare(0, 2, "--") != 0) {
            read.error = "argument \"" + shown(first) + "\" is no --option";
            read.directives.clear();
            return read;
        }
        Directive d;
        d.words.push_back(first.substr(2));
        for (++i; i < words.size() && words[i].compare(0, 2, "--") != 0; ++i) d.words.push_back(words[i]);
        if (d.words.size() >= kMaxWords) {
            read.error = "option --" + shown(d.words[0]) + " has more words than openvpn reads";
            read.directives.clear();
            return read;
        }
        read.directives.push_back(std::move(d));
    }
    return read;
}

std::string quoted(std::string_view word) {
    bool plain = !word.empty();
    for (char c : word) plain = plain && bare(c);
    if (plain) return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string lineOf(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + quoted(w);
    return out;
}

bool replacedByLaterBlock(const std::vector<Directive>& level, size_t index) {
    // openvpn 2.6's options that take a file or an inline block alike.
    static const char* const kBlockOptions[] = {
        "auth-user-pass",       "ca",  "cert",   "crl-verify", "dh",       "extra-certs",
        "http-proxy-user-pass", "key", "pkcs12", "secret",     "tls-auth", "tls-crypt",
        "tls-crypt-v2",
    };
    if (index >= level.size()) return false;
    const Directive& d = level[index];
    if (d.isInline || d.words.size() < 2) return false;
    bool takesBlock = false;
    for (const char* name : kBlockOptions) takesBlock = takesBlock || d.words[0] == name;
    if (!takesBlock) return false;
    for (size_t i = index + 1; i < level.size(); ++i)
        if (level[i].isInline && !level[i].words.empty() && level[i].words[0] == d.words[0]) return true;
    return false;
}

namespace {

// The device lines openvpn has read so far: the last of each.
struct Device {
    const std::string* name = nullptr;
    const std::string* type = nullptr;

    void take(const Directive& d) {
        if (d.isInline) return;
        const size_t at = d.words.size() >= 3 && d.words[0] == "setenv" && d.words[1] == "opt" ? 2 : 0;
        if (d.words.size() != at + 2) return;  // each takes one argument; openvpn refuses any other count
        if (d.words[at] == "dev") name = &d.words[at + 1];
        if (d.words[at] == "dev-type") type = &d.words[at + 1];
    }
    // openvpn's dev_type_enum(): the type when given, else the name's beginning.
    bool tap() const {
        if (type) return *type == "tap";
        return name && name->compare(0, 3, "tap") == 0;
    }
};

}  // namespace

bool asksForTap(const std::vector<Directive>& profile, const std::vector<Directive>& arguments) {
    Device global;
    for (const Directive& d : profile) global.take(d);
    for (const Directive& d : arguments) global.take(d);
    if (global.tap()) return true;
    for (const Directive& d : profile) {
        if (!d.isInline || d.words.empty() || d.words[0] != "connection") continue;
        Device own = global;
        for (const Directive& inner : d.block) own.take(inner);
        if (own.tap()) return true;
    }
    return false;
}

bool asksForChallenge(const std::vector<Directive>& profile, const std::vector<Directive>& arguments) {
    bool challenge = false, credentials = false;
    const auto take = [&](const Directive& d) {
        if (d.isInline) {
            credentials = credentials || (!d.words.empty() && d.words[0] == "auth-user-pass");
            return;
        }
        const size_t at = d.words.size() >= 3 && d.words[0] == "setenv" && d.words[1] == "opt" ? 2 : 0;
        if (d.words.size() <= at) return;
        challenge = challenge || (d.words[at] == "static-challenge" && d.words.size() == at + 3);
        credentials = credentials || (d.words[at] == "auth-user-pass" && d.words.size() <= at + 2);
    };
    for (const Directive& d : profile) take(d);
    for (const Directive& d : arguments) take(d);
    return challenge && credentials;
}

namespace {

// openvpn 2.6's defaults: --connect-timeout (alias --server-poll-timeout) and --hand-window.
constexpr int kDefaultConnectTimeout = 120;
constexpr int kDefaultHandWindow = 60;

bool isTcp(const std::string& proto) {
    return proto.compare(0, 3, "tcp") == 0;
}

// A number of seconds as openvpn would take it, within reason; else the value before.
int secondsOf(const std::string& word, int otherwise) {
    const int seconds = std::atoi(word.c_str());
    return seconds > 0 && seconds <= 3600 ? seconds : otherwise;
}

struct EntryOptions {
    bool tcp = false;
    int connectTimeout = kDefaultConnectTimeout;
    std::string host;
    std::string port = "1194";

    void take(const std::vector<std::string>& w) {
        if (w.size() < 2) return;
        if (w[0] == "proto") tcp = isTcp(w[1]);
        if (w[0] == "port" || w[0] == "rport") port = w[1];
        if (w[0] == "connect-timeout" || w[0] == "server-poll-timeout")
            connectTimeout = secondsOf(w[1], connectTimeout);
    }
    // A remote line: its host, and its own port and proto where it names them.
    void remote(const std::vector<std::string>& w) {
        host = w[1];
        if (w.size() >= 3) port = w[2];
        if (w.size() >= 4) tcp = isTcp(w[3]);
    }
    int seconds(int handWindow) const {
        return tcp ? connectTimeout + handWindow : std::min(connectTimeout, handWindow);
    }
};

}  // namespace

std::vector<Entry> entries(const std::vector<Directive>& profile) {
    EntryOptions global;
    int handWindow = kDefaultHandWindow;
    std::vector<EntryOptions> blocks;
    std::vector<std::vector<std::string>> remotes;
    for (const Directive& d : profile) {
        if (d.isInline) {
            if (d.words.empty() || d.words[0] != "connection") continue;
            blocks.push_back(global);
            for (const Directive& inner : d.block) {
                if (inner.isInline) continue;
                blocks.back().take(inner.words);
                if (inner.words.size() >= 2 && inner.words[0] == "remote") blocks.back().remote(inner.words);
            }
            continue;
        }
        const std::vector<std::string>& w = d.words;
        global.take(w);
        if (w.size() >= 2 && w[0] == "hand-window") handWindow = secondsOf(w[1], handWindow);
        if (w.size() >= 2 && w[0] == "remote") remotes.push_back(w);
    }
    // A remote line takes the profile's last options, whatever their place.
    if (blocks.empty()) {
        for (const std::vector<std::string>& w : remotes) {
            blocks.push_back(global);
            blocks.back().remote(w);
        }
    }
    if (blocks.empty()) blocks.push_back(global);
    std::vector<Entry> out;
    for (const EntryOptions& b : blocks) out.push_back({b.host, b.port, b.tcp, b.seconds(handWindow)});
    return out;
}

std::vector<int> entrySeconds(const std::vector<Directive>& profile) {
    std::vector<int> out;
    for (const Entry& e : entries(profile)) out.push_back(e.seconds);
    return out;
}

bool setsConnectRetryMax(const std::vector<Directive>& profile) {
    for (const Directive& d : profile) {
        if (d.isInline) continue;
        const size_t at = d.words.size() >= 3 && d.words[0] == "setenv" && d.words[1] == "opt" ? 2 : 0;
        if (d.words.size() > at && d.words[at] == "connect-retry-max") return true;
    }
    return false;
}

}  // namespace ovpn_reader

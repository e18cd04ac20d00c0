#include "openvpn_reason.h"

#include <algorithm>
#include <cctype>

namespace openvpn_reason {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// openvpn's "2026-12-16 13:00:00 " in front of a message.
std::string_view withoutTimeStamp(std::string_view line) {
    constexpr std::string_view form = "0000-00-00 00:00:00 ";
    if (line.size() < form.size()) return line;
    for (size_t i = 0; i < form.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (form[i] == '0' ? !digit : line[i] != form[i]) return line;
    }
    return line.substr(form.size());
}

bool base64Char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
}

// A run this long of Base64 or hex is taken for key material: no message of
// openvpn's that names a cause holds one.
bool looksLikeKey(std::string_view line) {
    constexpr size_t kLongest = 32;
    size_t run = 0;
    for (const char c : line) {
        run = base64Char(c) ? run + 1 : 0;
        if (run >= kLongest) return true;
    }
    return false;
}

// One plain line: control characters become spaces, runs of spaces one; a
// longer one is cut, with "..." after it, to kMaxReason bytes in all without
// splitting a UTF-8 character.
std::string plain(std::string_view line) {
    std::string out;
    for (const char c : line) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (control || c == ' ') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() <= kMaxReason) return out;
    constexpr std::string_view ellipsis = "...";
    size_t cut = kMaxReason - ellipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
    return out.append(ellipsis);
}

// A byte of a word: a letter or digit, or any byte of a UTF-8 character.
bool wordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

// Where secret next occurs in text from at on, by the rule above; npos when it does not.
size_t findSecret(std::string_view text, std::string_view secret, size_t at) {
    if (secret.empty()) return std::string_view::npos;
    for (size_t found = text.find(secret, at); found != std::string_view::npos; found = text.find(secret, found + 1)) {
        if (secret.size() >= kShortSecret) return found;
        const size_t end = found + secret.size();
        const bool alone = (found == 0 || !wordByte(secret.front()) || !wordByte(text[found - 1])) &&
                           (end == text.size() || !wordByte(secret.back()) || !wordByte(text[end]));
        if (alone) return found;
    }
    return std::string_view::npos;
}

bool holdsSecret(std::string_view line, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets)
        if (findSecret(line, secret, 0) != std::string_view::npos) return true;
    return looksLikeKey(line);
}

std::vector<std::string_view> lines(std::string_view output) {
    std::vector<std::string_view> out;
    while (!output.empty()) {
        const size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        const std::string_view message = withoutTimeStamp(trimmed(line));
        if (!message.empty()) out.push_back(message);
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

std::string fromLine(std::string_view line, const std::vector<std::string>& secrets) {
    const std::string_view message = withoutTimeStamp(trimmed(line));
    if (message.empty() || holdsSecret(message, secrets)) return {};
    return plain(message);
}

std::string masked(std::string_view text, const std::vector<std::string>& secrets) {
    // The longest first: a secret that holds another is masked whole.
    std::vector<std::string_view> order(secrets.begin(), secrets.end());
    std::sort(order.begin(), order.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    std::string out(text);
    for (const std::string_view secret : order) {
        std::string next;
        size_t at = 0;
        for (size_t found; (found = findSecret(out, secret, at)) != std::string::npos; at = found + secret.size())
            next.append(out, at, found - at).append(kMask);
        if (at == 0) continue;
        out = next.append(out, at, std::string::npos);
    }
    return out;
}

std::string fromOutput(std::string_view output, const std::vector<std::string>& secrets, std::string_view configPath) {
    std::string named;
    if (!configPath.empty()) {
        // "in /its/path/config.ovpn:12:" reads "in the profile:".
        for (size_t at = 0;;) {
            const size_t found = output.find(configPath, at);
            named.append(output.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
            if (found == std::string_view::npos) break;
            at = found + configPath.size();
            if (at < output.size() && output[at] == ':') {
                size_t digits = at + 1;
                while (digits < output.size() && std::isdigit(static_cast<unsigned char>(output[digits]))) ++digits;
                if (digits > at + 1) at = digits;
            }
            named += "the profile";
        }
        output = named;
    }
    const std::vector<std::string_view> all = lines(output);
    // openvpn's own words for a profile it will not take.
    constexpr std::string_view options = "Options error:";
    for (const std::string_view line : all) {
        const size_t at = line.find(options);
        if (at != std::string_view::npos) return fromLine(line.substr(at), secrets);
    }
    // Otherwise the message just before its "Exiting due to fatal error".
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i].find("Exiting due to fatal error") != std::string_view::npos) return fromLine(all[i - 1], secrets);
    return {};
}

}  // namespace openvpn_reason

#include "ovpn_policy.h"

#include <algorithm>
#include <map>
#include <set>

namespace ovpn_policy {

using ovpn_reader::Directive;

namespace {

enum Flag : unsigned {
    InConnection = 1,  // may stand in a <connection> block
    MayBeInline = 2,   // may be a "<name>" block
    NamesFile = 4,     // its first argument names a file (unless a keyword below)
    Plain = 8,         // nothing but words: may also come through "setenv opt"
};

struct Rule {
    size_t minArgs;
    size_t maxArgs;
    unsigned flags;
};

// What a client profile needs, and nothing that runs a program, loads code,
// writes a file or opens a socket at a path of the profile's choosing.
const std::map<std::string, Rule>& rules() {
    constexpr unsigned P = Plain, C = InConnection | Plain, F = NamesFile | MayBeInline;
    static const std::map<std::string, Rule> table = {
        // role and device
        {"client", {0, 0, P}},
        {"pull", {0, 0, P}},
        {"tls-client", {0, 0, P}},
        {"dev", {1, 1, 0}},
        {"dev-type", {1, 1, P}},
        {"topology", {1, 1, P}},
        {"disable-dco", {0, 0, P}},
        // where to connect
        {"remote", {1, 3, C}},
        {"proto", {1, 1, C}},
        {"port", {1, 1, C}},
        {"lport", {1, 1, C}},
        {"rport", {1, 1, C}},
        {"bind", {0, 1, C}},
        {"nobind", {0, 0, C}},
        {"local", {1, 1, C}},
        {"float", {0, 0, C}},
        {"remote-random", {0, 0, P}},
        {"remote-random-hostname", {0, 0, P}},
        {"resolv-retry", {1, 1, P}},
        {"connect-retry", {1, 2, C}},
        {"connect-retry-max", {1, 1, P}},
        {"connect-timeout", {1, 1, C}},
        {"server-poll-timeout", {1, 1, C}},
        {"explicit-exit-notify", {0, 1, C}},
        {"http-proxy", {2, 4, InConnection}},
        {"http-proxy-option", {1, 2, C}},
        {"socks-proxy", {1, 3, InConnection}},
        {"persist-key", {0, 0, P}},
        {"persist-tun", {0, 0, P}},
        {"persist-remote-ip", {0, 0, P}},
        {"persist-local-ip", {0, 0, P}},
        // timers and sizes
        {"keepalive", {2, 2, P}},
        {"ping", {1, 1, P}},
        {"ping-restart", {1, 1, P}},
        {"ping-exit", {1, 1, P}},
        {"ping-timer-rem", {0, 0, P}},
        {"inactive", {1, 2, P}},
        {"hand-window", {1, 1, P}},
        {"tran-window", {1, 1, P}},
        {"reneg-sec", {1, 2, P}},
        {"reneg-bytes", {1, 1, P}},
        {"reneg-pkts", {1, 1, P}},
        {"tls-timeout", {1, 1, P}},
        {"sndbuf", {1, 1, P}},
        {"rcvbuf", {1, 1, P}},
        {"txqueuelen", {1, 1, P}},
        {"tun-mtu", {1, 2, C}},
        {"tun-mtu-extra", {1, 1, C}},
        {"link-mtu", {1, 1, C}},
        {"mtu-disc", {1, 1, C}},
        {"mtu-test", {0, 0, P}},
        {"fragment", {1, 2, C}},
        {"mssfix", {0, 2, C}},
        {"fast-io", {0, 0, P}},
        {"replay-window", {1, 2, P}},
        {"mute-replay-warnings", {0, 0, P}},
        {"passtos", {0, 0, P}},
        {"socket-flags", {0, 15, P}},
        // logging (to openvpn's output, which the daemon reads)
        {"verb", {1, 1, P}},
        {"mute", {1, 1, P}},
        {"suppress-timestamps", {0, 0, P}},
        // crypto
        {"cipher", {1, 1, P}},
        {"data-ciphers", {1, 1, P}},
        {"data-ciphers-fallback", {1, 1, P}},
        {"ncp-ciphers", {1, 1, P}},
        {"auth", {1, 1, P}},
        {"tls-cipher", {1, 1, P}},
        {"tls-ciphersuites", {1, 1, P}},
        {"tls-groups", {1, 1, P}},
        {"ecdh-curve", {1, 1, P}},
        {"tls-version-min", {1, 2, P}},
        {"tls-version-max", {1, 1, P}},
        {"tls-cert-profile", {1, 1, P}},
        {"remote-cert-tls", {1, 1, P}},
        {"ns-cert-type", {1, 1, P}},
        {"remote-cert-ku", {1, 8, P}},
        {"remote-cert-eku", {1, 1, P}},
        {"verify-x509-name", {1, 2, P}},
        {"key-direction", {1, 1, P}},
        {"tls-exit", {0, 0, P}},
        {"single-session", {0, 0, P}},
        {"peer-fingerprint", {1, 1, P | MayBeInline}},
        {"verify-hash", {1, 2, P | MayBeInline}},
        {"ca", {1, 1, F}},
        {"cert", {1, 1, F}},
        {"key", {1, 1, F}},
        {"extra-certs", {1, 1, F}},
        {"pkcs12", {1, 1, F}},
        {"dh", {1, 1, F}},
        {"tls-auth", {1, 2, F}},
        {"tls-crypt", {1, 1, F}},
        {"tls-crypt-v2", {1, 1, F}},
        {"secret", {1, 2, F}},
        {"crl-verify", {1, 2, F}},
        {"providers", {1, ovpn_reader::kMaxWords - 1, P}},  // names checked below
        // compression
        {"comp-lzo", {0, 1, P}},
        {"compress", {0, 1, P}},
        {"allow-compression", {1, 1, P}},
        {"comp-noadapt", {0, 0, P}},
        // credentials: asked through the management interface, or from a file read as the user
        {"auth-user-pass", {0, 1, F}},
        {"http-proxy-user-pass", {1, 1, F}},
        {"auth-nocache", {0, 0, P}},
        {"auth-retry", {1, 1, P}},
        {"auth-token-user", {1, 1, P}},
        {"auth-token", {1, 1, P}},  // a secret: never shown
        {"static-challenge", {2, 3, P}},
        {"push-peer-info", {0, 0, P}},
        {"askpass", {0, 1, 0}},
        // routes and DNS (the shipped script applies what the server pushes)
        {"route", {1, 4, P}},
        {"route-ipv6", {1, 3, P}},
        {"route-gateway", {1, 1, P}},
        {"route-metric", {1, 1, P}},
        {"route-delay", {0, 2, P}},
        {"route-nopull", {0, 0, P}},
        {"redirect-gateway", {0, 8, P}},
        {"redirect-private", {0, 8, P}},
        {"dhcp-option", {1, 2, P}},
        {"block-ipv6", {0, 0, P}},
        {"pull-filter", {2, 2, P}},
        {"allow-pull-fqdn", {0, 0, P}},
        {"ifconfig-nowarn", {0, 0, P}},
        {"remap-usr1", {1, 1, P}},
        // the shipped DNS script and when it runs
        {"up", {1, 1, 0}},
        {"down", {1, 1, 0}},
        {"script-security", {1, 1, 0}},
        {"up-delay", {0, 0, P}},
        {"up-restart", {0, 0, P}},
        {"down-pre", {0, 0, P}},
        // the client's management interface, on the loopback only
        {"management", {2, 3, 0}},
        {"management-hold", {0, 0, P}},
        {"management-query-passwords", {0, 0, P}},
        {"management-query-proxy", {0, 0, P}},
        {"management-query-remote", {0, 0, P}},
        {"management-signal", {0, 0, P}},
        {"management-forget-disconnect", {0, 0, P}},
        {"management-up-down", {0, 0, P}},
        {"management-log-cache", {1, 1, P}},
        // options about options
        {"connection", {1, 1, 0}},
        {"setenv", {1, 15, 0}},
        {"setenv-safe", {1, 2, 0}},
        {"ignore-unknown-option", {1, 15, 0}},
    };
    return table;
}

// Lines openvpn accepts here that the daemon leaves out of what it writes,
// and why. Never in a <connection> block, where openvpn refuses them.
struct LeftOut {
    size_t minArgs;
    size_t maxArgs;
    const char* why;
};

const std::map<std::string, LeftOut>& leftOut() {
    static const char* drop =
        "it only has openvpn give up root after the start, and without root openvpn could not undo its routes and "
        "DNS at the end";
    static const char* ignored = "openvpn ignores it";
    static const char* ownFile = "the daemon keeps openvpn's output itself, and root writes no file a profile names";
    static const char* output = "the daemon keeps openvpn's output itself and reads it as openvpn writes it by default";
    static const std::map<std::string, LeftOut> table = {
        {"user", {1, 1, drop}},
        {"group", {1, 1, drop}},
        {"chroot", {1, 1, drop}},
        {"log", {1, 1, ownFile}},
        {"log-append", {1, 1, ownFile}},
        {"writepid", {1, 1, ownFile}},
        {"status", {1, 2, ownFile}},
        {"status-version", {1, 1, ownFile}},
        {"syslog", {0, 1, output}},
        {"machine-readable-output", {0, 0, output}},
        // openvpn would fork away from the process runner that watches and stops it.
        {"daemon", {0, 1, "openvpn would go to the background, out of reach of the daemon that runs and stops it"}},
        {"route-method", {1, 1, "openvpn uses it on Windows only"}},
        {"tun-ipv6", {0, 0, ignored}},
        {"max-routes", {0, 1, ignored}},
        {"http-proxy-retry", {0, 0, ignored}},
        {"socks-proxy-retry", {0, 0, ignored}},
    };
    return table;
}

// Lines of client profiles that openvpn 2.6 refuses here, and its reason.
// openvpn skips them after an "ignore-unknown-option" naming them, and
// through "setenv opt": then they are left out as well.
const std::map<std::string, std::string>& refusedByOpenvpn() {
    static const std::string windows = "it is for Windows only";
    static const std::string removed = "openvpn 2.6 no longer has it";
    static const std::map<std::string, std::string> table = {
        {"register-dns", windows},
        {"block-outside-dns", windows},
        {"ip-win32", windows},
        {"dhcp-renew", windows},
        {"dhcp-release", windows},
        {"dhcp-pre-release", windows},
        {"tap-sleep", windows},
        {"show-net-up", windows},
        {"win-sys", windows},
        {"windows-driver", windows},
        {"allow-nonadmin", windows},
        {"pause-exit", windows},
        {"service", windows},
        {"cryptoapicert", windows},
        {"keysize", removed + " (the cipher sets the key size)"},
        {"ncp-disable", removed + " (use data-ciphers)"},
        {"tls-remote", removed + " (use verify-x509-name)"},
        {"no-iv", removed},
        {"key-method", removed},
        {"compat-names", removed},
        {"no-name-remapping", removed},
        {"mtu-dynamic", removed + " (use fragment)"},
        {"setcon", "openvpn here has no SELinux support"},
    };
    return table;
}

// Lines openvpn accepts that would have the root-run openvpn act on the
// profile's say-so, and why, in words a person can act on. A profile with one
// is refused for it, whatever else it holds.
const std::map<std::string, std::string>& unsafe() {
    static const std::string program = "it would run a program as root";
    static const std::string code = "it would load code into openvpn, which runs as root";
    static const std::string writes = "it would have root write a file the profile names";
    static const std::string serves = "it would have openvpn, as root, serve connections from others";
    static const std::map<std::string, std::string> table = {
        {"route-up", program},
        {"route-pre-down", program},
        {"ipchange", program},
        {"learn-address", program},
        {"tls-verify", program},
        {"tls-crypt-v2-verify", program},
        {"auth-user-pass-verify", program},
        {"client-connect", program},
        {"client-disconnect", program},
        {"client-crresponse", program},
        {"iproute", program},
        {"plugin", code},
        {"engine", code},
        {"pkcs11-providers", code},
        {"config", "it would have openvpn read, as root, a file outside the profile"},
        {"cd", "it would have openvpn, as root, work in a folder the profile names"},
        {"tmp-dir", "it would have root write files in a folder the profile names"},
        {"tls-export-cert", "it would have root write files in a folder the profile names"},
        {"replay-persist", writes},
        {"ifconfig-pool-persist", writes},
        {"dev-node", "it would have root open a device the profile names"},
        {"server", serves},
        {"server-bridge", serves},
        {"tls-server", serves},
        {"port-share", serves},
        {"client-config-dir", serves},
    };
    return table;
}

// Environment names a profile may set: what openvpn itself reads and the
// peer information providers send; never a name a shell or loader acts on.
bool harmlessVariable(const std::string& name) {
    static const std::set<std::string> names = {"FORWARD_COMPATIBLE",    "PUSH_PEER_INFO", "SERVER_POLL_TIMEOUT",
                                                "CLIENT_CERT",           "FRIENDLY_NAME",  "ALLOW_PASSWORD_SAVE",
                                                "REMOTE_RANDOM_HOSTNAME"};
    if (names.count(name)) return true;
    if (name.size() <= 3 || (name.compare(0, 3, "UV_") != 0 && name.compare(0, 3, "IV_") != 0)) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool plainName(const std::string& s, size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A device name as the kernels take one (at most 15 bytes, no '/', ':' or
// blank); nor may it read as an option or a path to the tools that get it.
bool deviceName(const std::string& s) {
    if (s.empty() || s.size() > 15 || s.front() == '-' || s.front() == '.') return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

bool number(const std::string& s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Printable ASCII only: what a client profile's values are made of.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// A word of the profile as an answer shows it: printable, and not all of a long one.
std::string shown(const std::string& word) {
    std::string out;
    for (unsigned char c : word.substr(0, 64)) out += c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '?';
    return word.size() > 64 ? out + "..." : out;
}

std::string named(const std::string& name) {
    return "directive \"" + shown(name) + "\"";
}

// Why openvpn, which runs as root, may not load the provider a "providers"
// line names; "" when it may. openvpn hands each name to OSSL_PROVIDER_load: OpenSSL's own
// providers are built in (default, base, null) or a module of its root-owned
// module folder (legacy); any other name is a module found there by name, and
// a name with a slash a file anywhere. openvpn runs with PATH alone in its
// environment, so no OPENSSL_MODULES or OPENSSL_CONF points OpenSSL elsewhere.
std::string providerRefusal(const std::string& provider) {
    static const std::set<std::string> own = {"default", "legacy", "base", "null"};
    if (own.count(provider)) return "";
    const std::string with = "directive \"providers\" is not allowed with \"" + shown(provider) + "\": ";
    if (provider == "fips")
        return with + "OpenSSL here ships no FIPS module, so openvpn would stop at its start";
    if (provider.find('/') != std::string::npos)
        return with + "it names a file, which openvpn would load as code, running as root";
    return with + "openvpn runs as root and may load only OpenSSL's own providers (default, legacy, base, null)";
}

std::string arguments(const std::string& name, size_t args, size_t min, size_t max) {
    const std::string takes = min == max ? std::to_string(min)
                                         : (min == 0 ? "at most " : std::to_string(min) + " to ") + std::to_string(max);
    return named(name) + " has " + std::to_string(args) + " arguments; openvpn takes " + takes;
}

constexpr size_t kMaxFiles = 16;

enum class Where { Profile, Connection, Arguments, SetenvOpt };

// The word of a directive that names a file, 0 when it names none.
size_t fileWord(const Directive& d) {
    if (d.isInline || d.words.size() < 2) return 0;
    const std::string& name = d.words[0];
    const auto rule = rules().find(name);
    if (rule != rules().end() && (rule->second.flags & NamesFile)) {
        if (name == "dh" && d.words[1] == "none") return 0;
        if (name == "auth-user-pass" && d.words[1] == "stdin") return 0;
        return 1;
    }
    if (name == "askpass" && d.words[1] != "stdin") return 1;
    if ((name == "http-proxy" || name == "socks-proxy") && d.words.size() >= 4) {
        static const std::set<std::string> keywords = {"", "stdin", "auto", "auto-nct"};
        return keywords.count(d.words[3]) ? 0 : 3;
    }
    if (name == "management" && d.words.size() >= 4) return 3;
    return 0;
}

class Checker {
public:
    Checker(const std::string& scriptWord, Checked& out) : scriptWord_(scriptWord), out_(out) {}

    // False when refused; else kept gets the directive as openvpn is given
    // it, or nothing when it is left out.
    bool directive(const Directive& d, Where where, std::vector<Directive>& kept) {
        const std::string& name = d.words[0];
        const auto found = rules().find(name);
        if (found == rules().end()) return notKept(d, where);
        const Rule& rule = found->second;
        if (d.isInline) {
            if (name == "connection") return connection(d, where, kept);
            if (!(rule.flags & MayBeInline) || where != Where::Profile)
                return refuse("<" + shown(name) + "> is not allowed as a block");
            kept.push_back(d);
            return true;
        }
        if (where == Where::Connection && !(rule.flags & InConnection))
            return refuse(named(name) + " is not allowed in a <connection> block");
        // A line that would run a program or open a socket as root is such a
        // line however else it is wrong: it is the one the refusal names.
        const bool danger = name == "up" || name == "down" || name == "management";
        if (where == Where::SetenvOpt && !(rule.flags & Plain))
            return refuse(named(name) + " is not allowed through \"setenv opt\"", danger);
        const size_t args = d.words.size() - 1;
        if (args < rule.minArgs || args > rule.maxArgs)
            return refuse(arguments(name, args, rule.minArgs, rule.maxArgs), danger);
        for (const std::string& w : d.words)
            if (!printable(w)) return refuse(named(name) + " holds characters a profile has no use for", danger);
        if (const size_t index = fileWord(d)) {
            if (!file(d, index, where)) return false;
        }
        if (name == "setenv" && d.words[1] == "opt") return setenvOpt(d, kept);
        if (!special(d, where)) return false;
        if (name == "auth-token") out_.secrets.push_back(d.words[1]);
        kept.push_back(d);
        return true;
    }

    // Every line is looked at: the profile is refused for its first unsafe
    // line, else for the first line that is refused at all, so that a line
    // openvpn would merely refuse never hides one that is a danger.
    bool refuse(const std::string& why, bool isUnsafe = false) {
        std::string& first = isUnsafe ? unsafe_ : other_;
        if (first.empty()) first = why;
        return false;
    }
    void finish() { out_.refusal = unsafe_.empty() ? other_ : unsafe_; }

private:
    // What is not on the allow-list: left out where openvpn accepts or skips
    // it here, else refused (with openvpn's reason where it has one).
    bool notKept(const Directive& d, Where where) {
        const std::string& name = d.words[0];
        const auto quiet = leftOut().find(name);
        const auto refused = refusedByOpenvpn().find(name);
        if (const auto danger = unsafe().find(name); danger != unsafe().end() && !d.isInline)
            return refuse(named(name) + " is not allowed: " + danger->second, true);
        if (d.isInline || (quiet == leftOut().end() && refused == refusedByOpenvpn().end()))
            return refuse(named(name) +
                          " is not allowed: the service gives openvpn only the lines a client needs (remove it from "
                          "the profile)");
        if (where == Where::Connection && quiet != leftOut().end())
            return refuse(named(name) + " is not allowed in a <connection> block");
        for (const std::string& w : d.words)
            if (!printable(w)) return refuse(named(name) + " holds characters a profile has no use for");
        if (quiet != leftOut().end()) {
            const size_t args = d.words.size() - 1;
            if (args < quiet->second.minArgs || args > quiet->second.maxArgs)
                return refuse(arguments(name, args, quiet->second.minArgs, quiet->second.maxArgs));
            return note(d, quiet->second.why);
        }
        if (where == Where::SetenvOpt) return note(d, "openvpn skips it through \"setenv opt\"");
        if (where != Where::Connection && skipped_.count(name))
            return note(d, "openvpn skips it after \"ignore-unknown-option\"");
        return refuse("openvpn refuses " + named(name) + " on this system: " + refused->second);
    }

    bool note(const Directive& d, const std::string& why) {
        std::string where = d.line ? "line " + std::to_string(d.line) + ": " : std::string();
        out_.leftOut.push_back(where + named(d.words[0]) + " left out: " + why);
        return true;
    }

    bool connection(const Directive& d, Where where, std::vector<Directive>& kept) {
        if (where != Where::Profile) return refuse("<connection> is not allowed here");
        Directive block = d;
        block.block.clear();
        bool taken = true;
        for (const Directive& inner : d.block) taken = directive(inner, Where::Connection, block.block) && taken;
        if (taken) kept.push_back(std::move(block));
        return taken;
    }

    // "setenv opt" has openvpn take the line when it knows it and skip it
    // otherwise: it stands only when what it carries is kept.
    bool setenvOpt(const Directive& d, std::vector<Directive>& kept) {
        if (d.words.size() < 3) return refuse("directive \"setenv opt\" names no directive");
        Directive inner;
        inner.words.assign(d.words.begin() + 2, d.words.end());
        inner.line = d.line;
        std::vector<Directive> carried;
        if (!directive(inner, Where::SetenvOpt, carried)) return false;
        if (!carried.empty()) kept.push_back(d);
        return true;
    }

    bool file(const Directive& d, size_t index, Where where) {
        const std::string& name = d.words[0];
        const std::string& path = d.words[index];
        if (where == Where::Connection) return refuse(named(name) + " may not name a file in a <connection> block");
        if (path.empty() || path.front() != '/') return refuse(named(name) + " must name a file by its absolute path");
        if (name == "crl-verify" && d.words.size() > 2) return refuse(named(name) + " may not name a folder");
        // Each file is read whole into memory: a client needs a handful.
        if (out_.files.size() >= kMaxFiles) return refuse("the profile names more files than a client needs");
        // openvpn takes these by path only: it gets a private copy of what the user could read.
        const bool copied = name == "askpass" || name == "socks-proxy" || name == "management";
        out_.files.push_back({path, name, false, copied});
        return true;
    }

    bool special(const Directive& d, Where where) {
        const std::string& name = d.words[0];
        if (name == "up" || name == "down") {
            if (where != Where::Profile || scriptWord_.empty() || d.words[1] != scriptWord_)
                return refuse(named(name) + " may only name the shipped script: any other would run as root", true);
        } else if (name == "script-security") {
            // The daemon sets the level its own script needs; the profile's goes unused.
            if (where != Where::Profile) return refuse(named(name) + " is not allowed here");
        } else if (name == "dev") {
            if (!deviceName(d.words[1])) return refuse(named(name) + " must name a tunnel device");
        } else if (name == "management") {
            static const std::set<std::string> loopback = {"127.0.0.1", "localhost", "::1"};
            if (!loopback.count(d.words[1]) || !number(d.words[2]))
                return refuse(named(name) +
                                  " must listen on a loopback port (no socket file): elsewhere others could drive "
                                  "openvpn, which runs as root",
                              true);
        } else if (name == "connection") {
            return refuse("<connection> must be a block");
        } else if (name == "setenv") {
            if (d.words.size() > 3 || !harmlessVariable(d.words[1]))
                return refuse("directive \"setenv\" may not set " + shown(d.words[1]) +
                                  ": openvpn would run the DNS script as root with it",
                              true);
        } else if (name == "providers") {
            for (size_t i = 1; i < d.words.size(); ++i)
                if (const std::string why = providerRefusal(d.words[i]); !why.empty())
                    return refuse(why, d.words[i] != "fips");
        } else if (name == "setenv-safe") {
            if (!plainName(d.words[1], 64)) return refuse(named(name) + " may not set " + shown(d.words[1]));
        } else if (name == "ignore-unknown-option") {
            for (size_t i = 1; i < d.words.size(); ++i) {
                const std::string& covered = d.words[i];
                if (refusedByOpenvpn().count(covered))
                    skipped_.insert(covered);
                else if (!rules().count(covered) && !leftOut().count(covered))
                    return refuse(named(name) + " covers \"" + shown(covered) + "\", which is not allowed");
            }
        }
        return true;
    }

    const std::string& scriptWord_;
    Checked& out_;
    std::string unsafe_, other_;     // the first refusal of each kind
    std::set<std::string> skipped_;  // what an "ignore-unknown-option" has openvpn skip
};

// The script word stands for the shipped script only when openvpn's command
// split reads it back as that one path.
bool soundScriptWord(const std::string& word) {
    if (word.size() < 3 || word.front() != '\'' || word.back() != '\'') return false;
    for (size_t i = 1; i + 1 < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c > 0x7e || c == '\'' || c == '"' || c == '\\') return false;
    }
    return true;
}

// Contents of a file that stand in an inline block as they are: lines
// openvpn reads whole, none that would end the block early.
bool fitsBlock(const std::string& contents, const std::string& tag, std::string& error) {
    const std::string endTag = "</" + tag + ">";
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t end = contents.find('\n', pos);
        if (end == std::string::npos) end = contents.size();
        const std::string_view line(contents.data() + pos, end - pos);
        if (line.size() > ovpn_reader::kMaxLineBytes || line.find('\0') != std::string_view::npos) {
            error = "has lines openvpn cannot read";
            return false;
        }
        size_t start = 0;
        while (start < line.size() && (line[start] == ' ' || (line[start] >= '\t' && line[start] <= '\r'))) ++start;
        if (line.substr(start).compare(0, endTag.size(), endTag) == 0) {
            error = "holds " + endTag;
            return false;
        }
        pos = end + 1;
    }
    return true;
}

std::string base64Lines(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = static_cast<unsigned char>(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const uint32_t n = (a << 16) | (b << 8) | c;
        line += alphabet[(n >> 18) & 63];
        line += alphabet[(n >> 12) & 63];
        line += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
        if (line.size() == 64) out += line + '\n', line.clear();
    }
    if (!line.empty()) out += line + '\n';
    return out;
}

class Writer {
public:
    Writer(const std::vector<NamedFile>& files, const std::vector<std::optional<std::string>>& contents,
           std::string& error)
        : files_(files), contents_(contents), error_(error) {}

    bool line(const std::vector<std::string>& words) {
        const std::string text = ovpn_reader::lineOf(words);
        if (text.size() > ovpn_reader::kMaxLineBytes) {
            error_ = named(words[0]) + " is longer than openvpn reads";
            return false;
        }
        out_ += text + '\n';
        return true;
    }

    void block(const std::string& tag, const std::string& body) {
        out_ += "<" + tag + ">\n" + body;
        if (!body.empty() && body.back() != '\n') out_ += '\n';
        out_ += "</" + tag + ">\n";
    }

    bool directive(const Directive& d) {
        const std::string& name = d.words[0];
        if (name == "script-security") return true;
        if (d.isInline && name == "connection") {
            out_ += "<connection>\n";
            for (const Directive& inner : d.block)
                if (!line(inner.words)) return false;
            out_ += "</connection>\n";
            return true;
        }
        if (d.isInline) {
            block(name, d.body);
            return true;
        }
        const size_t index = fileWord(d);
        if (!index) return line(d.words);
        const std::optional<std::string>& contents = contents_.at(next_);
        const NamedFile& file = files_.at(next_++);
        if (!contents) {
            error_ = "the file " + file.path + " (" + file.directive + ") does not exist";
            return false;
        }
        if (file.copied) {
            std::vector<std::string> words = d.words;
            words[index] = *contents;
            return line(words);
        }
        return fileBlock(d, index, *contents);
    }

    bool credentials(const std::optional<std::string>& contents, const std::string& path) {
        if (!contents) {
            error_ = "the credentials file " + path + " does not exist";
            return false;
        }
        // A user name and a password, one line each: a third line would be read as neither.
        const std::string& text = *contents;
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
                             (text.empty() || text.back() == '\n' ? 0 : 1);
        if (lines > 2) {
            error_ = "the credentials file " + path + " holds more than a user name and a password";
            return false;
        }
        Directive d;
        d.words = {"auth-user-pass", path};
        return fileBlock(d, 1, *contents);
    }

    size_t nextFile() const { return next_; }
    void skipFile() { ++next_; }
    std::string& text() { return out_; }

private:
    bool fileBlock(const Directive& d, size_t index, const std::string& contents) {
        const std::string& name = d.words[0];
        if (name == "http-proxy") {
            std::vector<std::string> words = d.words;
            words[3] = "";
            if (words.size() == 4) words.push_back("basic");
            if (!line(words)) return false;
        }
        const std::string tag = name == "http-proxy" ? "http-proxy-user-pass" : name;
        const std::string body = name == "pkcs12" ? base64Lines(contents) : contents;
        std::string why;
        if (!fitsBlock(body, tag, why)) {
            error_ = "the file " + d.words[index] + " (" + name + ") " + why;
            return false;
        }
        block(tag, body);
        if ((name == "tls-auth" || name == "secret") && d.words.size() == 3) return line({"key-direction", d.words[2]});
        return true;
    }

    const std::vector<NamedFile>& files_;
    const std::vector<std::optional<std::string>>& contents_;
    std::string& error_;
    std::string out_;
    size_t next_ = 0;
};

// openvpn here runs on a utun device whatever the profile asks for: a TAP
// profile would connect, take the server's TAP settings as TUN ones and
// carry nothing. Said before any other line, wherever its device line stands.
const char* const kTapRefusal =
    "the profile asks for a TAP device (\"dev tap\" or \"dev-type tap\"); this system connects through TUN "
    "devices only: ask the server's administrator for a TUN profile";

}  // namespace

Checked check(const std::vector<Directive>& profile, const std::vector<Directive>& arguments,
              const std::string& scriptWord, const std::string& credentials) {
    Checked out;
    const std::string sound = soundScriptWord(scriptWord) ? scriptWord : std::string();
    Checker checker(sound, out);
    if (ovpn_reader::asksForTap(profile, arguments)) {
        checker.refuse(kTapRefusal);
        checker.finish();
        return out;
    }
    std::vector<Directive> profileKept, argumentsKept;
    for (size_t i = 0; i < profile.size(); ++i) {
        const Directive& d = profile[i];
        if (!ovpn_reader::replacedByLaterBlock(profile, i)) {
            checker.directive(d, Where::Profile, profileKept);
            continue;
        }
        // openvpn takes the block further down: the file is never opened,
        // not even named to root. A key direction given here still holds.
        if ((d.words[0] == "tls-auth" || d.words[0] == "secret") && d.words.size() == 3) {
            Directive direction = d;
            direction.words = {"key-direction", d.words[2]};
            checker.directive(direction, Where::Profile, profileKept);
        }
    }
    if (!credentials.empty() && credentials.front() != '/')
        checker.refuse("the credentials file must be named by its absolute path");
    else if (!credentials.empty())
        out.files.push_back({credentials, "auth-user-pass", true});
    for (const Directive& d : arguments) {
        if (d.isInline)
            checker.refuse("<" + shown(d.words[0]) + "> is not allowed here");
        else
            checker.directive(d, Where::Arguments, argumentsKept);
    }
    checker.finish();
    if (!out.refusal.empty()) return out;
    out.profile = std::move(profileKept);
    out.arguments = std::move(argumentsKept);
    return out;
}

std::string compose(const Checked& checked, const std::string& scriptWord,
                    const std::vector<std::optional<std::string>>& contents, std::string& error) {
    error.clear();
    if (!checked.refusal.empty() || contents.size() != checked.files.size()) {
        error = checked.refusal.empty() ? "file contents do not match the check" : checked.refusal;
        return {};
    }
    Writer writer(checked.files, contents, error);
    bool script = false;
    for (const Directive& d : checked.profile) script = script || d.words[0] == "up" || d.words[0] == "down";
    if (script && !soundScriptWord(scriptWord)) {
        error = "the shipped script cannot be named";
        return {};
    }
    if (script) writer.text() += "script-security 2\n";
    for (const Directive& d : checked.profile)
        if (!writer.directive(d)) return {};
    size_t credentialsIndex = writer.nextFile();
    if (credentialsIndex < checked.files.size() && checked.files[credentialsIndex].isCredentials) {
        if (!writer.credentials(contents[credentialsIndex], checked.files[credentialsIndex].path)) return {};
        writer.skipFile();
    }
    for (const Directive& d : checked.arguments)
        if (!writer.directive(d)) return {};
    return writer.text();
}

}  // namespace ovpn_policy

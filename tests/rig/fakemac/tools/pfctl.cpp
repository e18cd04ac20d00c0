// pfctl(8): loads rule files (whole, into an anchor, or only their tables),
// flushes, shows rules, tables and status, enables and disables pf.
#include <algorithm>
#include <ctime>
#include <optional>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "state/pf.h"
#include "tools/pf_enforce.h"
#include "tools/pf_parse.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

struct Options {
    std::string anchor, file, flush, show, table, tableCommand;
    bool enable = false, disable = false, quiet = false, noAction = false, verbose = false;
};

int usage() {
    std::cerr << "usage: pfctl [-AdeghMmNnOPqRrvz] [-a anchor] [-D macro=value] [-F modifier]\n"
                 "\t[-f file] [-i interface] [-K host | network]\n"
                 "\t[-k host | network | label | id] [-o level] [-p device]\n"
                 "\t[-s modifier] [-t table -T command [address ...]] [-x level]\n";
    return 1;
}

// getopt(3) over "a:AdeEf:F:ghmnNOPqrRs:t:T:vz": flags may be grouped, an
// option's value may follow in the same word or the next.
bool parse(const Args& args, Options& o) {
    const std::string withValue = "afFstTDikKopx";
    const std::string plain = "AdeEghmnNOPqrRvz";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word.size() < 2 || word[0] != '-') return false;
        for (size_t j = 1; j < word.size(); ++j) {
            const char c = word[j];
            if (withValue.find(c) != std::string::npos) {
                std::string value = word.substr(j + 1);
                if (value.empty()) {
                    if (++i >= args.size()) return false;
                    value = args[i];
                }
                if (c == 'a') o.anchor = value;
                if (c == 'f') o.file = value;
                if (c == 'F') o.flush = value;
                if (c == 's') o.show = value;
                if (c == 't') o.table = value;
                if (c == 'T') o.tableCommand = value;
                break;
            }
            if (plain.find(c) == std::string::npos) return false;
            if (c == 'e' || c == 'E') o.enable = true;
            if (c == 'd') o.disable = true;
            if (c == 'q') o.quiet = true;
            if (c == 'n') o.noAction = true;
            if (c == 'v') o.verbose = true;
        }
    }
    return true;
}

std::string runningTime(long since) {
    long seconds = std::max(0L, static_cast<long>(std::time(nullptr)) - since);
    char text[64];
    std::snprintf(text, sizeof text, "%ld days %02ld:%02ld:%02ld", seconds / 86400, seconds / 3600 % 24,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

void showInfo(const PfState& state) {
    const std::string status = state.enabled ? "Enabled for " + runningTime(state.enabledSince) : "Disabled";
    char line[128];
    std::snprintf(line, sizeof line, "Status: %-38sDebug: Urgent", status.c_str());
    std::cout << line << "\n\n"
              << "State Table                          Total             Rate\n"
              << "  current entries                        0               \n"
              << "  searches                               0            0.0/s\n"
              << "  inserts                                0            0.0/s\n"
              << "  removals                               0            0.0/s\n"
              << "Counters\n"
              << "  match                                  0            0.0/s\n";
}

bool holds(const PfAnchor& anchor) {
    return !anchor.rules.empty() || !anchor.options.empty() || !anchor.tables.empty();
}

// The ruleset an anchor rule of the ruleset `from` names, as pf resolves it:
// relative to `from` ("../" one up), "/" from the main ruleset, "name/*" is
// name. Nothing for other rules and for "*" (from's own children).
std::optional<std::string> named(const std::string& from, const std::string& rule) {
    static const std::set<std::string> kinds = {"anchor",       "nat-anchor",      "rdr-anchor",
                                                "scrub-anchor", "dummynet-anchor", "binat-anchor"};
    std::istringstream words(rule);
    std::string kind, name;
    if (!(words >> kind >> name) || !kinds.count(kind)) return std::nullopt;
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    std::string path;
    if (!name.empty() && name[0] == '/') {
        path = name.substr(1);
    } else {
        path = from;
        while (name.compare(0, 3, "../") == 0) {
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? "" : path.substr(0, slash);
            name = name.substr(3);
        }
        path += (path.empty() ? "" : "/") + name;
    }
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) path.resize(path.size() - 2);
    if (path.empty() || path == "*" || path.find('{') != std::string::npos) return std::nullopt;
    return path;
}

// Every anchor that exists, as in pf: one that holds rules, options or
// tables, one that an anchor rule names (empty until something is loaded
// into it, and gone with the last rule that names it), and every anchor
// above these.
std::set<std::string> existing(const PfState& state) {
    std::set<std::string> out;
    auto add = [&](std::string path) {
        while (!path.empty() && out.insert(path).second) {
            const size_t slash = path.rfind('/');
            path = slash == std::string::npos ? "" : path.substr(0, slash);
        }
    };
    for (const auto& [path, anchor] : state.anchors) {
        if (!holds(anchor)) continue;
        add(path);
        for (const std::string& rule : anchor.rules) {
            if (const auto target = named(path, rule)) add(*target);
        }
    }
    return out;
}

// The anchors below parent ("" is the main ruleset) by their paths: those
// right below it, or with all every one further down.
std::set<std::string> children(const PfState& state, const std::string& parent, bool all = false) {
    const std::string prefix = parent.empty() ? "" : parent + "/";
    std::set<std::string> out;
    for (const std::string& path : existing(state)) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        if (all || path.find('/', prefix.size()) == std::string::npos) out.insert(path);
    }
    return out;
}

// As pf drops a ruleset left empty that nothing names and with none below it.
void dropEmpty(PfState& state) {
    const std::set<std::string> kept = existing(state);
    for (auto it = state.anchors.begin(); it != state.anchors.end();) {
        if (!it->first.empty() && !kept.count(it->first))
            it = state.anchors.erase(it);
        else
            ++it;
    }
}

int flush(PfState& state, const Options& o) {
    static const char* const kinds[] = {"all", "rules", "Tables", "nat", "states", "Sources", "info", "osfp"};
    bool known = false;
    for (const char* k : kinds) known = known || o.flush == k;
    if (!known) {
        std::cerr << "pfctl: Unknown flush modifier '" << o.flush << "'\n";
        return usage();
    }
    PfAnchor& target = state.anchors[o.anchor];
    const bool all = o.flush == "all";
    if ((all || o.flush == "states") && o.anchor.empty()) ++state.stateGeneration;
    // Filter rules and translations are flushed apart, as pf keeps them.
    auto drop = [&](bool translations) {
        auto& rules = target.rules;
        rules.erase(std::remove_if(rules.begin(), rules.end(),
                                   [&](const std::string& r) { return pfTranslation(r) == translations; }),
                    rules.end());
    };
    if (all || o.flush == "rules") {
        drop(false);
        target.options.clear();
        if (!o.quiet) std::cerr << "rules cleared\n";
    }
    if (all || o.flush == "nat") {
        drop(true);
        if (!o.quiet) std::cerr << "nat cleared\n";
    }
    if (all || o.flush == "Tables") {
        if (!o.quiet) std::cerr << target.tables.size() << " tables deleted.\n";
        target.tables.clear();
    }
    if (all && !o.quiet) {
        std::cerr
            << "states cleared\nsource tracking entries cleared\npf: statistics cleared\npf: interface flags reset\n";
    }
    return 0;
}

int show(const PfState& state, const Options& o) {
    if (o.show == "info" || o.show == "i") {
        showInfo(state);
        return 0;
    }
    const auto anchor = state.anchors.find(o.anchor);
    const bool nat = o.show == "nat" || o.show == "n";
    if (o.show == "rules" || o.show == "r" || nat) {
        if (!o.anchor.empty() && !existing(state).count(o.anchor)) {
            std::cerr << "pfctl: DIOCGETRULES: Invalid argument\n";
            return 1;
        }
        if (anchor == state.anchors.end()) return 0;
        // Translations by their kind (nat, then rdr, then binat), in pf's words.
        if (nat) {
            for (const char* kind : {"nat", "rdr", "binat"}) {
                for (const std::string& rule : anchor->second.rules) {
                    if (!pfTranslation(rule)) continue;
                    const std::string shown = pfTranslationShown(rule);
                    const std::string first = shown.substr(0, shown.find(' '));
                    const std::string own = first == "no" ? shown.substr(3, shown.find(' ', 3) - 3) : first;
                    if (own == kind || own == std::string(kind) + "-anchor") std::cout << shown << "\n";
                }
            }
            return 0;
        }
        for (const std::string& rule : anchor->second.rules) {
            if (!pfTranslation(rule)) std::cout << rule << "\n";
        }
        return 0;
    }
    if (o.show == "Anchors" || o.show == "A") {
        for (const std::string& path : children(state, o.anchor, o.verbose)) std::cout << "  " << path << "\n";
        return 0;
    }
    if (o.show == "Tables" || o.show == "T") {
        if (anchor != state.anchors.end()) {
            for (const auto& entry : anchor->second.tables) std::cout << entry.first << "\n";
        }
        return 0;
    }
    std::cerr << "pfctl: Unknown show modifier '" << o.show << "'\n";
    return usage();
}

int showTable(const PfState& state, const Options& o) {
    const auto anchor = state.anchors.find(o.anchor);
    if (anchor == state.anchors.end() || !anchor->second.tables.count(o.table)) {
        std::cerr << "pfctl: Table does not exist.\n";
        return 1;
    }
    for (const std::string& address : anchor->second.tables.at(o.table)) std::cout << "   " << address << "\n";
    return 0;
}

// What the sandbox could not enforce, one message per rule or option, where
// it stands.
std::vector<std::string> refusals(const PfFile& file) {
    std::vector<std::string> out;
    auto check = [&](const std::vector<std::string>& statements, const std::vector<std::string>* lines,
                     std::string (*refusal)(const std::string&)) {
        for (size_t i = 0; i < statements.size(); ++i) {
            const std::string why = refusal(statements[i]);
            if (why.empty()) continue;
            const bool located = lines && i < lines->size();
            out.push_back((located ? (*lines)[i] : std::string("pfctl")) + ": " + why);
        }
    };
    for (const auto& [path, anchor] : file.anchors) {
        const auto rules = file.ruleLines.find(path);
        const auto options = file.optionLines.find(path);
        check(anchor.options, options == file.optionLines.end() ? nullptr : &options->second, pfOptionRefusal);
        check(anchor.rules, rules == file.ruleLines.end() ? nullptr : &rules->second, pfRuleRefusal);
    }
    return out;
}

// Loads the rule file: everything, or with tablesOnly only its tables.
int load(PfState& state, const Options& o, bool tablesOnly) {
    std::ifstream in(o.file);
    if (!in) {
        std::cerr << "pfctl: " << o.file << ": No such file or directory\n"
                  << "pfctl: Syntax error in config file: pf rules not loaded\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const PfFile file = parsePfConf(text.str(), o.file);
    if (!o.quiet && !o.noAction) {
        if (!tablesOnly && o.anchor.empty()) {
            std::cerr << "pfctl: Use of -f option, could result in flushing of rules\n"
                         "present in the main ruleset added by the system at startup.\n"
                         "See /etc/pf.conf for further details on how to integrate\n"
                         "your rules.\n";
        }
        std::cerr << "No ALTQ support in kernel\nALTQ related functions disabled\n";
    }
    std::vector<std::string> errors = file.errors;
    if (errors.empty() && !tablesOnly) errors = refusals(file);
    if (!errors.empty()) {
        for (const std::string& e : errors) std::cerr << e << "\n";
        std::cerr << "pfctl: Syntax error in config file: pf rules not loaded\n";
        return 1;
    }
    for (const auto& [relative, content] : file.anchors) {
        const std::string path = relative.empty() ? o.anchor : o.anchor.empty() ? relative : o.anchor + "/" + relative;
        PfAnchor& target = state.anchors[path];
        if (!tablesOnly) {
            target.rules = content.rules;
            target.options = content.options;
        }
        for (const auto& [name, entries] : content.tables) target.tables[name] = entries;
    }
    return 0;
}

}  // namespace

int pfctlTool(const Args& args) {
    Options o;
    if (args.empty() || !parse(args, o)) return usage();
    // -n only reads the rules: pf is neither opened for writing nor changed,
    // and every other action is dropped.
    if (o.noAction) {
        o.enable = o.disable = false;
        o.flush.clear();
        o.show.clear();
        if (o.tableCommand == "show") o.tableCommand.clear();
    }
    if (!runningAsRoot() && !o.noAction) {
        std::cerr << "pfctl: /dev/pf: Permission denied\n";
        return 1;
    }
    const bool tableLoad = o.tableCommand == "load" || o.tableCommand == "l";
    if ((!o.tableCommand.empty() && !tableLoad && o.tableCommand != "show") || (tableLoad && o.file.empty()) ||
        (o.tableCommand == "show" && o.table.empty())) {
        return usage();
    }
    PfState state = pfState();
    int code = 0;
    if (o.disable) {
        if (!state.enabled) {
            std::cerr << "pfctl: pf not enabled\n";
            code = 1;
        } else {
            state.enabled = false;
            if (!o.quiet) std::cerr << "pf disabled\n";
        }
    }
    if (!o.flush.empty() && flush(state, o) != 0) return 1;
    if (!o.show.empty()) code |= show(state, o);
    if (o.tableCommand == "show") code |= showTable(state, o);
    if (!o.file.empty()) code |= load(state, o, tableLoad);
    if (o.noAction) {
        // What the load would fail at fails here too: what the sandbox could
        // not enforce, and the filter that nftables would not take (pf
        // enabled now or later). nft checks only for root, as it needs the
        // namespace's netlink.
        std::string error;
        if (code == 0 && !o.file.empty()) {
            PfState enabled = state;
            enabled.enabled = true;
            const std::string script = pfNftScript(enabled, error);
            if (error.empty() && runningAsRoot()) error = runNft(script, true);
        }
        if (!error.empty()) {
            std::cerr << "pfctl: " << error << (error.back() == '\n' ? "" : "\n")
                      << "pfctl: Syntax error in config file: pf rules not loaded\n";
        }
        return error.empty() ? code : 1;
    }
    if (o.enable) {
        if (state.enabled) {
            std::cerr << "pfctl: pf already enabled\n";
            code = 1;
        } else {
            state.enabled = true;
            state.enabledSince = static_cast<long>(std::time(nullptr));
            if (!o.quiet) std::cerr << "pf enabled\n";
        }
    }
    // The namespace's filter follows every change, or nothing changes.
    if (o.enable || o.disable || !o.flush.empty() || !o.file.empty()) {
        std::string error;
        const std::string script = pfNftScript(state, error);
        if (!error.empty()) {
            std::cerr << "pfctl: " << error << "\n";
            if (!o.file.empty()) std::cerr << "pfctl: Syntax error in config file: pf rules not loaded\n";
            return 1;
        }
        error = runNft(script);
        if (!error.empty()) {
            std::cerr << "pfctl: DIOCXCOMMIT: " << error << (error.back() == '\n' ? "" : "\n");
            return 1;
        }
    }
    dropEmpty(state);
    savePfState(state);
    return code;
}

}  // namespace fakemac

#include "pf.h"

#include "table.h"

namespace fakemac {

namespace {
const char* const kPf = "pf";
}  // namespace

// Rows: {"enabled", since}, {"states", generation}, {"rule", anchor, text}, {"option", anchor, text},
// {"table", anchor, name, address...}.
PfState pfState() {
    PfState state;
    for (const Row& row : readTable(kPf)) {
        if (row.empty()) continue;
        if (row[0] == "enabled" && row.size() == 2) {
            state.enabled = true;
            state.enabledSince = std::stol(row[1]);
        } else if (row[0] == "states" && row.size() == 2) {
            state.stateGeneration = std::stol(row[1]);
        } else if (row[0] == "option" && row.size() == 3) {
            state.anchors[row[1]].options.push_back(row[2]);
        } else if (row[0] == "rule" && row.size() == 3) {
            state.anchors[row[1]].rules.push_back(row[2]);
        } else if (row[0] == "table" && row.size() >= 3) {
            state.anchors[row[1]].tables[row[2]].assign(row.begin() + 3, row.end());
        } else if (row[0] == "anchor" && row.size() == 2) {
            state.anchors[row[1]];
        }
    }
    return state;
}

void savePfState(const PfState& state) {
    std::vector<Row> rows;
    if (state.enabled) rows.push_back({"enabled", std::to_string(state.enabledSince)});
    rows.push_back({"states", std::to_string(state.stateGeneration)});
    for (const auto& [name, anchor] : state.anchors) {
        rows.push_back({"anchor", name});
        for (const std::string& rule : anchor.rules) rows.push_back({"rule", name, rule});
        for (const std::string& option : anchor.options) rows.push_back({"option", name, option});
        for (const auto& [table, addresses] : anchor.tables) {
            Row row{"table", name, table};
            row.insert(row.end(), addresses.begin(), addresses.end());
            rows.push_back(row);
        }
    }
    writeTable(kPf, rows);
}

std::vector<std::string> pfTable(const std::string& name, const std::string& anchor) {
    const PfState state = pfState();
    const auto a = state.anchors.find(anchor);
    if (a == state.anchors.end()) return {};
    const auto t = a->second.tables.find(name);
    return t == a->second.tables.end() ? std::vector<std::string>{} : t->second;
}

std::vector<std::string> pfRules(const std::string& anchor) {
    const PfState state = pfState();
    const auto a = state.anchors.find(anchor);
    return a == state.anchors.end() ? std::vector<std::string>{} : a->second.rules;
}

bool pfEnabled() {
    return pfState().enabled;
}

std::string pfText() {
    const PfState pf = pfState();
    std::string text = pf.enabled ? "enabled\n" : "disabled\n";
    for (const auto& [name, anchor] : pf.anchors) {
        if (anchor.options.empty() && anchor.rules.empty() && anchor.tables.empty()) continue;
        text += "anchor " + name + "\n";
        for (const std::string& line : anchor.options) text += line + "\n";
        for (const std::string& line : anchor.rules) text += line + "\n";
        for (const auto& [table, addresses] : anchor.tables) {
            text += "table " + table;
            for (const std::string& address : addresses) text += " " + address;
            text += "\n";
        }
    }
    return text;
}

}  // namespace fakemac

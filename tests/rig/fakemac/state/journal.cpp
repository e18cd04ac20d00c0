#include "journal.h"

#include <unistd.h>

#include "table.h"

namespace fakemac {

namespace {

const char* const kJournal = "journal";
const char* const kFaults = "faults";
const char* const kInputMark = "<stdin>";

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& args) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "..." && i + 1 == pattern.size()) return true;
        if (i >= args.size()) return false;
        if (pattern[i] != "*" && pattern[i] != args[i]) return false;
    }
    return pattern.size() == args.size();
}

Row faultRow(const Fault& f) {
    Row row{f.tool, std::to_string(f.exitCode), f.out, f.err, std::to_string(f.times)};
    row.insert(row.end(), f.pattern.begin(), f.pattern.end());
    return row;
}

Fault rowFault(const Row& row) {
    Fault f;
    f.tool = row.at(0);
    f.exitCode = std::stoi(row.at(1));
    f.out = row.at(2);
    f.err = row.at(3);
    f.times = std::stoi(row.at(4));
    f.pattern.assign(row.begin() + 5, row.end());
    return f;
}

}  // namespace

std::vector<Call> journal() {
    std::vector<Call> calls;
    for (const Row& row : readTable(kJournal)) {
        if (row.size() == 2 && row[0] == kInputMark) {
            if (!calls.empty()) calls.back().input = row[1];
            continue;
        }
        Call call;
        call.tool = row.at(0);
        call.args.assign(row.begin() + 1, row.end());
        calls.push_back(call);
    }
    return calls;
}

void clearJournal() {
    writeTable(kJournal, {});
}

void record(const Call& call) {
    Row row{call.tool};
    row.insert(row.end(), call.args.begin(), call.args.end());
    appendRow(kJournal, row);
}

void recordInput(const std::string& input) {
    appendRow(kJournal, {kInputMark, input});
}

void addFault(const Fault& fault) {
    appendRow(kFaults, faultRow(fault));
}

void clearFaults() {
    writeTable(kFaults, {});
}

std::optional<Fault> takeFault(const Call& call) {
    std::vector<Row> rows = readTable(kFaults);
    for (size_t i = 0; i < rows.size(); ++i) {
        Fault f = rowFault(rows[i]);
        if (f.tool != call.tool || !matches(f.pattern, call.args)) continue;
        if (f.times > 0) {
            if (--f.times == 0) {
                rows.erase(rows.begin() + static_cast<long>(i));
            } else {
                rows[i] = faultRow(f);
            }
            writeTable(kFaults, rows);
        }
        return f;
    }
    return std::nullopt;
}

}  // namespace fakemac

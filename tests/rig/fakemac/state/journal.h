#pragma once

#include <optional>
#include <string>
#include <vector>

// Every call of a fake tool, and the failures a test asks the fakes to fake.
namespace fakemac {

struct Call {
    std::string tool;               // the name it was called by, without folder
    std::vector<std::string> args;  // argv[1..]
    std::string input;              // standard input, for tools that read it
};

std::vector<Call> journal();
void clearJournal();
void record(const Call& call);
// Attaches standard input to the journal's last call (scutil reads it after start).
void recordInput(const std::string& input);

// A canned failure: when a call of `tool` matches `pattern` (one entry per
// argument; "*" matches any one argument, a final "..." any rest), the tool
// prints `out` and `err`, exits with `exitCode` and changes nothing.
// `times` < 0 means every matching call, otherwise that many.
struct Fault {
    std::string tool;
    std::vector<std::string> pattern;
    int exitCode = 1;
    std::string out;
    std::string err;
    int times = -1;
};

void addFault(const Fault& fault);
void clearFaults();
// Takes the first fault that matches the call, counting it down.
std::optional<Fault> takeFault(const Call& call);

}  // namespace fakemac

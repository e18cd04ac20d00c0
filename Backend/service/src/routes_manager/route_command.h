#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// The route and netstat runs of the split-tunnel routes: argument vectors,
// each logged before it runs, outcome not looked at.
namespace routecmd {

enum class Kind { Address, Network, Interface };

struct Checked {
    const std::string& text;
    Kind kind;
};

// True when every item is one plain item of its kind; each refused one is logged.
bool valid(std::initializer_list<Checked> items);

void runRoute(const std::vector<std::string>& args);
// The whole output of "netstat -rn".
std::string routingTable();

}  // namespace routecmd

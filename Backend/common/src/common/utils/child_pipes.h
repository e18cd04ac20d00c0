#pragma once

#include <string>
#include <vector>

// Runs a program with an argument vector (no shell), its standard input at
// end of file, and collects standard output and standard error separately,
// draining both while the child runs.
struct ChildOutput {
    bool started = false;
    int waitStatus = 0;  // as waitpid reports it; nonzero when not started
    std::string out;
    std::string err;
};

ChildOutput runChild(const std::string& program, const std::vector<std::string>& args);

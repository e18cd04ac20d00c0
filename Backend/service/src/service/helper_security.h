#pragma once

#include <map>

#include "platform/darwin/process_info.h"

// Decides whether a connecting process is the system's own client: its
// executable lies at an accepted place in an application package and is
// validly signed by the expected signer.
class HelperSecurity {
public:
    static HelperSecurity& instance();

    bool verifyProcessId(int pid);
    bool verifyProcessIdImpl(int pid);
    void reset();

private:
    HelperSecurity() = default;
    struct Verdict {
        darwin::ProcessHandle process;  // tells the process from a later one with the same id
        bool served;
    };
    // Used only on the service thread.
    std::map<int, Verdict> verdicts_;
};

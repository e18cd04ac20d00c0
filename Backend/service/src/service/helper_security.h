#pragma once

#include <map>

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
    // Used only on the service thread.
    std::map<int, bool> verdicts_;
};

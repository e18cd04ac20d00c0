#pragma once

// While one lives, the GUI thread starts no helper check or installation:
// they run tools (ps, launchctl) that hold the thread for a while, which a
// transfer on that thread cannot afford. The checks wait and retry.
class HelperChecksPause {
public:
    HelperChecksPause();
    ~HelperChecksPause();
    HelperChecksPause(const HelperChecksPause&) = delete;
    HelperChecksPause& operator=(const HelperChecksPause&) = delete;

    static bool active();
};

#pragma once

// Remembers whether IPv6 counts as disabled for a connection; on macOS the
// client changes nothing on the system for it.
class Ipv6Controller_mac {
public:
    static Ipv6Controller_mac& instance();

    void disableIpv6();
    void restoreIpv6();
    bool isIpv6Disabled() const { return disabled_; }

private:
    Ipv6Controller_mac() = default;
    bool disabled_ = false;
};

#include "utils/ipv6_controller_mac.h"

#include "logger/logger.h"

Ipv6Controller_mac& Ipv6Controller_mac::instance() {
    static Ipv6Controller_mac controller;
    return controller;
}

void Ipv6Controller_mac::disableIpv6() {
    if (disabled_) return;
    LOG->info("Disable IPv6 for all network interfaces");
    disabled_ = true;
}

void Ipv6Controller_mac::restoreIpv6() {
    if (!disabled_) return;
    LOG->info("Restore IPv6 for all network interfaces");
    disabled_ = false;
}

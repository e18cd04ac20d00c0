#pragma once

#include <QString>

#include <cstdint>

// SystemConfiguration reachability of an IPv4 address, by its flags.
namespace darwin {

constexpr uint32_t kReachabilityReachable = 2;
constexpr uint32_t kReachabilityConnectionRequired = 4;

// False when no target can be made for the text or its flags cannot be read.
bool reachabilityFlagsForAddress(const QString& ipv4, uint32_t& flags);

}  // namespace darwin

#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one line of openvpn's output that says why it ended, fit to be shown to
// the user whose connect it was: taken only from lines that state a reason,
// without the time stamp, on one line, bounded, and never a line that holds
// one of the given secrets or what looks like key material.
namespace openvpn_reason {

// The longest reason in bytes, the "..." of a cut one included.
inline constexpr size_t kMaxReason = 200;

// From openvpn's whole output (as its terminal gave it); empty when it states
// no reason that may be shown. configPath: the configuration openvpn read,
// named "the profile" (its line numbers are not the profile's).
std::string fromOutput(std::string_view output, const std::vector<std::string>& secrets = {},
                       std::string_view configPath = {});

// One message of openvpn's (a management ">FATAL:" text): the same rules.
std::string fromLine(std::string_view line, const std::vector<std::string>& secrets = {});

}  // namespace openvpn_reason

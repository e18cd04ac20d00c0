#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one line of openvpn's output that says why it ended, fit to be shown to
// the user whose connect it was: taken only from lines that state a reason,
// without the time stamp, on one line, bounded, and never a line that holds
// one of the given secrets or what looks like key material.
//
// A secret is found wherever it occurs; one shorter than kShortSecret only
// where it stands as a word of its own (no letter or digit on either side of
// it), so that a short password does not take every word that holds it.
namespace openvpn_reason {

// The longest reason in bytes, the "..." of a cut one included.
inline constexpr size_t kMaxReason = 200;

inline constexpr size_t kShortSecret = 4;

// What stands in a text for each secret taken out of it.
inline constexpr const char* kMask = "***";

// From openvpn's whole output (as its terminal gave it); empty when it states
// no reason that may be shown. configPath: the configuration openvpn read,
// named "the profile" (its line numbers are not the profile's).
std::string fromOutput(std::string_view output, const std::vector<std::string>& secrets = {},
                       std::string_view configPath = {});

// One message of openvpn's (a management ">FATAL:" text): the same rules.
std::string fromLine(std::string_view line, const std::vector<std::string>& secrets = {});

// The text with each secret in it replaced by kMask, the rest as it is: for
// a log line or a server's words that may quote what the client sent.
std::string masked(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace openvpn_reason

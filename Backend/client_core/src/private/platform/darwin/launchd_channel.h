#pragma once

#include <optional>
#include <string>
#include <vector>

// The local socket over which a process talks to launchd (the system domain):
// job installation and removal, job information, authorization and the
// privileged runs. One request per connection: words, each ended by a NUL
// byte; the answer has the same form and starts with a status number.
namespace darwin::launchd {

using Words = std::vector<std::string>;

constexpr const char* kSocketPath = "/var/run/launchd.socket";
constexpr size_t kMaxMessage = 64 * 1024;

std::string encode(const Words& words);
// Nothing when the text is not a whole list of words or is too long.
std::optional<Words> decode(const std::string& text);

// Sends one request and waits for the answer (however long launchd takes).
// Nothing when launchd cannot be reached or answers nothing readable.
std::optional<Words> request(const Words& words);

}  // namespace darwin::launchd

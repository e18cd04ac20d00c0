#pragma once

#include <string>
#include <vector>

// Checks of the texts that reach pf files, pf tables and route arguments.
// Each accepts exactly one item, whole: no white space, no control byte, no
// leading "-", nothing before or after.
namespace itemcheck {

bool isIpv4Address(const std::string& text);              // 1.2.3.4
bool isIpv4Network(const std::string& text);              // 1.2.3.4 or 10.0.0.0/8
bool isTableAddress(const std::string& text);             // IPv4 or IPv6 address, optionally with /length
bool isHostName(const std::string& text);                 // DNS name, at most 253 bytes
bool isInterfaceName(const std::string& text);            // en0, utun3, bridge100
bool isPfName(const std::string& text, bool allowSlash);  // table (no "/") or anchor name

// The entries that pass `check`, in order; each refused one is logged with `what`.
std::vector<std::string> keepValid(const std::vector<std::string>& items, bool (*check)(const std::string&),
                                   const char* what);

}  // namespace itemcheck

#pragma once

#include <QString>

#include <string>

// The OpenVPN profile as the client sends it, rewritten for the daemon's DNS
// script.
namespace ovpn_profile {

inline constexpr const char* kScriptName = "update_conf_dns";

struct Rewritten {
    QString text;
    bool scriptUsed = false;  // the up and down lines now name the shipped script
    std::string scriptWord;   // the word those lines carry, when used
};

// Points "up %1"/"down %2" at the shipped script, passes the text through
// Latin-1, turns "verb 0" into "verb 1" and "compress lzo" into "comp-lzo".
Rewritten rewrite(const std::string& resourcesDir, const std::string& configText);

}  // namespace ovpn_profile

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// The OpenVPN profile as the daemon hands it to openvpn, and the check that
// keeps a profile from making the root-run tool run or load anything.
namespace ovpn_profile {

inline constexpr const char* kScriptName = "update_conf_dns";
// openvpn reads a profile in pieces of 255 bytes: a longer line would reach
// it as two, and the second could hide from the check.
inline constexpr int kMaxLineBytes = 254;

struct Rewritten {
    QString text;
    bool scriptUsed = false;  // the up and down lines now name the shipped script
};

// Points "up %1"/"down %2" at the shipped script, passes the text through
// Latin-1, turns "verb 0" into "verb 1" and "compress lzo" into "comp-lzo".
Rewritten rewrite(const std::string& resourcesDir, const std::string& configText);

// openvpn's own splitting of one line into words: blanks separate, quotes
// group, a backslash takes the next character as it is, and "#" or ";" at
// the start of a word begins a comment.
QStringList words(const QString& line);

// Why the rewritten profile must not be run (a directive that runs a
// program or loads code other than up/down naming scriptPath, writes files
// of its choosing, includes other files or detaches openvpn); nothing when
// it may run.
std::optional<std::string> refusal(const QString& profile, const QString& scriptPath);

// The same for options given on openvpn's command line; up and down are
// never accepted there.
std::optional<std::string> refusal(const std::vector<std::string>& arguments);

}  // namespace ovpn_profile

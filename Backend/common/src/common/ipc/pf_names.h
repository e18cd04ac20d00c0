#pragma once

#include <string>

// The client's own room in pf, which the client writes its rules into and
// the daemon lets a request reach: three anchors and two tables. Every other
// anchor and table is root's or the system's.
namespace pfnames {

// The system's anchor, which the client's ruleset loads from the system's
// own file, and its anchor points, which the client's ruleset evaluates as
// the system's /etc/pf.conf does; the fingerprints file it sets.
inline constexpr const char* kSystemAnchor = "com.apple";
inline constexpr const char* kSystemAnchorPoints = "com.apple/*";
inline constexpr const char* kSystemAnchorFile = "/etc/pf.anchors/com.apple";
inline constexpr const char* kSystemFingerprints = "/etc/pf.os";
// The rule words that evaluate the system's anchor points besides "anchor".
inline constexpr const char* kSystemAnchorRules[] = {"scrub-anchor", "nat-anchor", "rdr-anchor", "dummynet-anchor"};

inline constexpr const char* kVpnAnchor = "zorvikvpn_vpn_traffic";
inline constexpr const char* kLanAnchor = "zorvikvpn_lan_traffic";
inline constexpr const char* kStaticPortsAnchor = "zorvikvpn_static_ports_traffic";
inline constexpr const char* kAnchors[] = {kVpnAnchor, kLanAnchor, kStaticPortsAnchor};

inline constexpr const char* kIpsTable = "zorvikvpn_ips";
inline constexpr const char* kSplitTunnelTable = "zorvikvpn_split_tunnel_ips";
inline constexpr const char* kTables[] = {kIpsTable, kSplitTunnelTable};

inline bool isClientsAnchor(const std::string& name) {
    for (const char* own : kAnchors) {
        if (name == own) return true;
    }
    return false;
}

inline bool isClientsTable(const std::string& name) {
    for (const char* own : kTables) {
        if (name == own) return true;
    }
    return false;
}

// What a pf request reaches: a table when it names one (a rules text then
// loads only its tables), else the anchor it names, else the whole main
// ruleset.
enum class Target { Tables, Anchor, Ruleset };

inline Target targetOf(const std::string& table, const std::string& anchor) {
    if (!table.empty()) return Target::Tables;
    if (!anchor.empty()) return Target::Anchor;
    return Target::Ruleset;
}

}  // namespace pfnames

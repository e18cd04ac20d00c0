#pragma once

#include <sys/types.h>

#include <QStringList>

#include <ctime>
#include <map>
#include <string>

// The backups the DNS script keeps of each network service's own settings
// while openvpn's tunnel is up (ZorvikTandem_dns_SERVICE and
// ZorvikTandem_domain_SERVICE, root's, in a folder only root may enter). Its
// down step gives them back and removes them; a stop's kill may cut it on a
// busy machine, and the daemon completes what it left.
namespace dns_backups {

inline constexpr const char* kFolder = "/var/log/zorvikvpn";

// What tells one backup from a later one of the same name.
struct Stamp {
    ino_t inode = 0;
    timespec modified{};
};
// The backups in a folder now, by name.
using Listing = std::map<std::string, Stamp>;

Listing list(const std::string& folder = kFolder);

// Gives each service the settings of every backup that is not in `before`
// as it was, and removes the backup once networksetup took them: those the
// script wrote since `before` was listed. Any other backup is left as it is.
// The number of backups given back.
int giveBackSince(const Listing& before, const std::string& folder = kFolder);

// The services with a search domains backup that is not in `before` as it
// was: those whose search domains the script changed since.
QStringList domainsSince(const Listing& before, const std::string& folder = kFolder);

// The services with a backup of `before` still there as it was: the script
// took it for the service's own setting and has not given it back.
QStringList keptSince(const Listing& before, const std::string& folder = kFolder);

// Removes every backup, none given back: what a start finds there, or the
// daemon at its start, is no change of a running connection's (a crashed
// start's, whose settings the daemon's record gives back; one put there by
// hand; one of a service the machine no longer has), and the script would
// take it for the service's own setting and give it back at a stop, over
// what the service has then. The number removed.
int removeLeftovers(const std::string& folder = kFolder);

}  // namespace dns_backups

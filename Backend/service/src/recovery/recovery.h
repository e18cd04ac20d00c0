#pragma once

#include <sys/types.h>

#include <QList>
#include <QMap>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "common/platform/mac_platform.h"
#include "state_record.h"

// The daemon's record of what it has started and changed (tools, DNS
// settings it replaced, routes it added, tunnel devices), kept in a folder
// only root may enter, so that a daemon that died is followed by one that
// ends its tools and puts the network back before it serves anyone. Each
// change is written through at once. Nothing is recorded before
// startRecording: tests and tools that link the runners leave no record.
namespace recovery {

inline constexpr const char* kStateFolder = "/Library/Application Support/K7ZQ2WXB5D.Kestrava.helper";
inline constexpr const char* kStateFile = "state";
// How long a tool has to end on SIGTERM before SIGKILL ends it.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// The folder of the daemon's checked copies of the tools as the processes
// that run them show it (the links above it resolved), also before the
// daemon has claimed its private folder.
std::string toolCopies();

// At start-up, before the socket listens and before the private folder is
// emptied: ends the tools an earlier daemon left (endTools: those of the
// record, every process running one of the copies and every process of the
// tool account, record or not),
// undoes the rest of the record, forgets it and from then on keeps the
// record. A record that is refused (a link, not root's, out of form) is
// logged and never acted on. False when no record can be kept here.
bool startRecording(const std::string& folder = kStateFolder, const std::string& copies = toolCopies());

// Ends the tools' processes and everything they started; SIGTERM, then
// SIGKILL after grace. A process is a tool's when it is
// - a recorded tool's process at the recorded id, while it is still the one
//   recorded, or a member of its process group or session started since;
// - or runs a file of the folder copies (the daemon's own copies of the
//   tools, where nobody but root can put a program; a file removed or
//   replaced since counts), which finds a tool whose recorded process
//   (`script`) has gone;
// - or runs as the tool account, which runs the daemon's tools and nothing
//   else (a tool's child that outlived its front and `script`);
// and what such a process started, all the way down. Only root's and the
// tool account's processes are ended: another user's is left alone, and so
// is what it started. An id that now names another process or nothing is
// left alone, and so are its group, session and descendants: nothing shows
// them to be the tool's.
void endTools(const std::vector<Tool>& tools, const std::string& copies, std::chrono::milliseconds grace = kStopGrace);

// Undoes a record: tools (the recorded ones only from this boot; those that
// run a copy in copies always), DNS (last recorded first), routes, devices
// the tools' end left.
void undo(const StateRecord& record, const std::string& copies);

void toolStarted(const std::string& key, pid_t pid);
void toolEnded(const std::string& key);
// Settings of each service before owner changed them; a second call of the
// same owner keeps the first's (they are the settings from before).
void dnsReplaced(const std::string& owner, const std::vector<ServiceDns>& services);
void dnsReplaced(const std::string& owner, const QList<utils_test::MacPlatform::RecordedDns>& recorded);
void dnsReplaced(const std::string& owner, const QMap<QString, QStringList>& serversByService);
// Servers and search domains as recorded texts ("Empty" for none).
void dnsReplaced(const std::string& owner, const QMap<QString, QString>& servers, const QMap<QString, QString>& search);
void dnsRestored(const std::string& owner);
void routeAdded(const Route& route);
void routeRemoved(const Route& route);
void deviceInUse(const std::string& owner, const std::string& name);
void deviceReleased(const std::string& owner);

}  // namespace recovery

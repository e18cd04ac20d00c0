#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// What tells one process from a later one under the same id: its start time
// since boot, within one boot (/proc on Linux, proc_pidinfo and the boot
// session's uuid on a Mac).
namespace darwin {

struct ProcessIdentity {
    pid_t pid = 0;
    uint64_t startTime = 0;  // in the system's own unit, only ever compared
};

// The running process of that id; pid 0 when there is none.
ProcessIdentity identify(pid_t pid);

// True while the process of identity.pid is the one identified.
bool isSameProcess(const ProcessIdentity& identity);

// Changes with every boot: an identity from another boot names nothing.
std::string bootSession();

struct ProcessEntry {
    ProcessIdentity identity;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    // The real user: only root can change it, so it names who started the
    // process (a setuid program keeps its caller's). -1 when unknown.
    uid_t user = static_cast<uid_t>(-1);
    // The path of the file it runs, as it was when the process started it,
    // also when that file has been removed or replaced since (/proc/PID/exe
    // here, proc_pidpath on a Mac). Empty when unknown.
    std::string executable;
};
// Every process the system shows; each entry read whole from one process,
// never partly from a later one under its id.
std::vector<ProcessEntry> processTable();

// Sends sig to the process only if it is still the one identified; the check
// and the signal cannot be split by the id passing to another process. True
// when it was sent.
bool signalIfSame(const ProcessIdentity& identity, int sig);

// Waits up to ms for each process to be gone (ended and reaped, or ended and
// no child of ours); the ones still there.
std::vector<ProcessIdentity> waitGone(const std::vector<ProcessIdentity>& processes, int ms);

// A tunnel device by name, and its removal where its tool's end did not take
// it (a device left persistent). Names other than utunN are never touched.
bool tunnelDeviceExists(const std::string& name);
bool removeTunnelDevice(const std::string& name);

}  // namespace darwin

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The system's processes as one table that every reader of processes uses
// (/proc here, libproc and proc_pidinfo on a Mac), and what tells one process
// from a later one under the same id: its start time since boot.
namespace darwin {

struct ProcessIdentity {
    pid_t pid = 0;
    uint64_t startTime = 0;  // in the system's own unit, only ever compared
};

// The running process of that id (also one that has ended and is not reaped
// yet); pid 0 when there is none.
ProcessIdentity identify(pid_t pid);

// True while the process of identity.pid is the one identified.
bool isSameProcess(const ProcessIdentity& identity);

struct ProcessEntry {
    ProcessIdentity identity;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    // The real user: only root can change it, so it names who started the
    // process (a setuid program keeps its caller's). -1 when unknown.
    uid_t user = static_cast<uid_t>(-1);
    // The process's name as the system keeps it (its program's file name,
    // cut to 15 bytes here, to 16 on a Mac).
    std::string name;
    // The path of the file it runs, as it was when the process started it,
    // also when that file has been removed or replaced since (/proc/PID/exe
    // here, proc_pidpath on a Mac). Empty when unknown.
    std::string executable;
    // The file at that path is no longer the one the process runs.
    bool executableReplaced = false;
};

// Every process the system shows; each entry read whole from one process,
// never partly from a later one under its id.
std::vector<ProcessEntry> processTable();

// The one process of that id, read as the table reads it.
std::optional<ProcessEntry> processEntry(pid_t pid);

// Adds to chosen what its processes started, all the way down, as the table
// shows it: each one started no earlier than its parent (an id that passed
// on after its parent ended names no child of it). A process admit refuses
// is left out, and so is what it started.
void addDescendants(const std::vector<ProcessEntry>& table, std::map<pid_t, ProcessIdentity>& chosen,
                    const std::function<bool(const ProcessEntry&)>& admit);

// Sends sig to the process only if it is still the one identified; the check
// and the signal cannot be split by the id passing to another process. True
// when it was sent.
bool signalIfSame(const ProcessIdentity& identity, int sig);

// Waits up to ms for each process to be gone (ended and reaped, or ended and
// no child of ours); the ones still there.
std::vector<ProcessIdentity> waitGone(const std::vector<ProcessIdentity>& processes, int ms);

// SIGTERM to each process, SIGKILL to those still there after grace, and up
// to grace again for those to go.
struct Ending {
    std::vector<ProcessIdentity> killed;  // ignored SIGTERM
    std::vector<ProcessIdentity> left;    // not gone even then
};
Ending endProcesses(const std::vector<ProcessIdentity>& processes, std::chrono::milliseconds grace);

}  // namespace darwin

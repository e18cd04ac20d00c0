#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "common/utils/unique_fd.h"

namespace darwin {

namespace {

// A small file of a process's /proc folder, whole; false once the process has
// gone, even when another one has its id by now (the folder's descriptor
// stays with the process it was opened for).
bool readAt(int dir, const char* name, std::string& text) {
    const UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

UniqueFd processFolder(pid_t pid) {
    return UniqueFd(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// /proc/PID/stat: the name in parentheses (it may hold blanks and
// parentheses itself), then the fields after the closing one.
bool readStat(int dir, pid_t pid, ProcessEntry& entry) {
    std::string text;
    if (!readAt(dir, "stat", text)) return false;
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    entry.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string word; rest >> word;) fields.push_back(word);
    // From field 3 (state) on: ppid 4, pgrp 5, session 6, starttime 22.
    if (fields.size() < 20) return false;
    char* end = nullptr;
    entry.identity.pid = pid;
    entry.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), &end, 10));
    entry.group = static_cast<pid_t>(std::strtol(fields[2].c_str(), &end, 10));
    entry.session = static_cast<pid_t>(std::strtol(fields[3].c_str(), &end, 10));
    entry.identity.startTime = std::strtoull(fields[19].c_str(), &end, 10);
    return *end == '\0' && entry.identity.startTime != 0;
}

// The first of the "Uid:" line's real, effective, saved and file users.
uid_t realUser(int dir) {
    std::string text;
    if (!readAt(dir, "status", text)) return static_cast<uid_t>(-1);
    std::istringstream status(text);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 4, "Uid:") != 0) continue;
        char* end = nullptr;
        const unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
        return end != line.c_str() + 4 ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1);
    }
    return static_cast<uid_t>(-1);
}

// The file the process runs; one removed or replaced since its start reads
// "PATH (deleted)" and still answers PATH.
void readExecutable(int dir, ProcessEntry& entry) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, "exe", target, sizeof target - 1);
    if (n <= 0) return;
    entry.executable.assign(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    const std::string& path = entry.executable;
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        entry.executable.resize(path.size() - deleted.size());
        entry.executableReplaced = true;
    }
}

std::optional<ProcessEntry> readEntry(pid_t pid) {
    const UniqueFd dir = processFolder(pid);
    ProcessEntry entry;
    if (dir.get() < 0 || !readStat(dir.get(), pid, entry)) return std::nullopt;
    entry.user = realUser(dir.get());
    readExecutable(dir.get(), entry);
    return entry;
}

int openPidfd(pid_t pid) {
    return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

}  // namespace

ProcessIdentity identify(pid_t pid) {
    if (pid <= 0) return {};
    const UniqueFd dir = processFolder(pid);
    ProcessEntry entry;
    if (dir.get() < 0 || !readStat(dir.get(), pid, entry)) return {};
    return entry.identity;
}

bool isSameProcess(const ProcessIdentity& identity) {
    const ProcessIdentity now = identify(identity.pid);
    return now.pid > 0 && now.startTime == identity.startTime;
}

std::vector<ProcessEntry> processTable() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (std::optional<ProcessEntry> entry = readEntry(static_cast<pid_t>(pid))) table.push_back(std::move(*entry));
    }
    ::closedir(proc);
    return table;
}

std::optional<ProcessEntry> processEntry(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return readEntry(pid);
}

void addDescendants(const std::vector<ProcessEntry>& table, std::map<pid_t, ProcessIdentity>& chosen,
                    const std::function<bool(const ProcessEntry&)>& admit) {
    for (bool grew = !chosen.empty(); grew;) {
        grew = false;
        for (const ProcessEntry& e : table) {
            const auto parent = chosen.find(e.parent);
            if (parent == chosen.end() || chosen.count(e.identity.pid) ||
                e.identity.startTime < parent->second.startTime || !admit(e))
                continue;
            chosen[e.identity.pid] = e.identity;
            grew = true;
        }
    }
}

bool signalIfSame(const ProcessIdentity& identity, int sig) {
    // Held from the check to the signal: the id cannot pass on in between.
    const UniqueFd pidfd(openPidfd(identity.pid));
    if (pidfd.get() < 0 || !isSameProcess(identity)) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
}

std::vector<ProcessIdentity> waitGone(const std::vector<ProcessIdentity>& processes, int ms) {
    // A pidfd turns readable once its process has ended whole (its files,
    // a tunnel device among them, closed).
    std::vector<UniqueFd> fds;
    std::vector<ProcessIdentity> watched;
    for (const ProcessIdentity& p : processes) {
        UniqueFd fd(openPidfd(p.pid));
        if (fd.get() < 0 || !isSameProcess(p)) continue;
        fds.push_back(std::move(fd));
        watched.push_back(p);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<ProcessIdentity> left;
    for (size_t i = 0; i < fds.size(); ++i) {
        pollfd ended{fds[i].get(), POLLIN, 0};
        int ready = 0;
        do {
            const auto now = std::chrono::steady_clock::now();
            const int rest = now >= deadline
                                 ? 0
                                 : static_cast<int>(
                                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            ready = ::poll(&ended, 1, rest);
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) left.push_back(watched[i]);
    }
    return left;
}

Ending endProcesses(const std::vector<ProcessIdentity>& processes, std::chrono::milliseconds grace) {
    Ending ending;
    if (processes.empty()) return ending;
    for (const ProcessIdentity& p : processes) signalIfSame(p, SIGTERM);
    ending.killed = waitGone(processes, static_cast<int>(grace.count()));
    for (const ProcessIdentity& p : ending.killed) signalIfSame(p, SIGKILL);
    ending.left = waitGone(ending.killed, static_cast<int>(grace.count()));
    return ending;
}

}  // namespace darwin

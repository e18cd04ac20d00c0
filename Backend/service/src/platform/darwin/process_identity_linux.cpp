#include "process_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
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

// /proc/PID/stat: the fields after the command's closing parenthesis (the
// command itself may hold blanks and parentheses).
bool readStat(int dir, pid_t pid, ProcessEntry& entry) {
    std::string text;
    if (!readAt(dir, "stat", text)) return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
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
std::string executable(int dir) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, "exe", target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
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

std::string bootSession() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    file >> id;
    return id;
}

std::vector<ProcessEntry> processTable() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const UniqueFd dir = processFolder(static_cast<pid_t>(pid));
        ProcessEntry entry;
        if (dir.get() < 0 || !readStat(dir.get(), static_cast<pid_t>(pid), entry)) continue;
        entry.user = realUser(dir.get());
        entry.executable = executable(dir.get());
        table.push_back(entry);
    }
    ::closedir(proc);
    return table;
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

bool tunnelDeviceExists(const std::string& name) {
    return ::if_nametoindex(name.c_str()) != 0;
}

bool removeTunnelDevice(const std::string& name) {
    static const std::regex kTunnel("utun[0-9]{1,5}");
    if (!std::regex_match(name, kTunnel)) return false;
    if (!tunnelDeviceExists(name)) return true;
    // A device whose holder has gone stays only when it was made persistent:
    // attaching to it and dropping that flag lets it go with this descriptor.
    // One still held by a process refuses the attach and stays.
    const UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (tun.get() < 0) return false;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) return false;
    return ::ioctl(tun.get(), TUNSETPERSIST, 0) == 0;
}

}  // namespace darwin

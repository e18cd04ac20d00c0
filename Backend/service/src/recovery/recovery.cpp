#include "recovery.h"

#include <signal.h>
#include <unistd.h>

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "common/platform/darwin/private_temp.h"
#include "common/platform/darwin/tool_account.h"
#include "common/utils/execute_cmd.h"
#include "logger/logger.h"
#include "protocols/ovpn/dns_backups.h"
#include "protocols/tool_launch.h"

namespace recovery {

namespace {

using utils_test::MacPlatform;

struct Journal {
    std::mutex mutex;
    bool on = false;
    std::string folder;
    StateRecord record;

    // Under mutex.
    void save() {
        if (!on) return;
        std::string error;
        record.boot = darwin::bootSession();
        if (!writeRecord(folder, kStateFile, record, error)) LOG->error("Cannot keep the daemon's record: {}", error);
    }
};

Journal& journal() {
    static Journal instance;
    return instance;
}

template <class F>
void change(F&& f) {
    Journal& j = journal();
    std::lock_guard<std::mutex> lock(j.mutex);
    if (!j.on) return;
    if (f(j.record)) j.save();
}

std::string commandKey(uint32_t id) {
    return "cmd:" + std::to_string(id);
}

QStringList listOf(const QString& recorded) {
    return recorded.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

bool keepableList(const QStringList& list) {
    return list.size() <= kMaxListItems && std::all_of(list.begin(), list.end(), [](const QString& item) {
               return !item.isEmpty() && MacPlatform::isSafeAddressArgument(item);
           });
}

bool keepable(const ServiceDns& s) {
    return MacPlatform::isSafeNameArgument(s.service) && keepableList(s.servers) && keepableList(s.search);
}

void writeBackDns(const Dns& dns) {
    for (const ServiceDns& s : dns.services) {
        if (!s.servers.isEmpty()) {
            const auto result = MacPlatform::runCMD_posix(QStringList{"networksetup", "-setdnsservers", s.service} +
                                                          s.servers);
            if (result.exitCode != 0)
                LOG->error("Giving {} its DNS servers back failed: {}", s.service.toStdString(),
                           result.outConsoleError.toStdString());
        }
        if (!s.search.isEmpty()) {
            const auto result = MacPlatform::runCMD_posix(QStringList{"networksetup", "-setsearchdomains", s.service} +
                                                          s.search);
            if (result.exitCode != 0)
                LOG->error("Giving {} its search domains back failed: {}", s.service.toStdString(),
                           result.outConsoleError.toStdString());
        }
    }
}

// The DNS script's backups a crashed openvpn left (no down step ran): the
// record gave their services their settings back. They go now, so no later
// connection's down step gives them back over newer settings.
void removeDnsBackups() {
    if (const int removed = dns_backups::removeLeftovers())
        LOG->info("{} DNS backups of an earlier connection removed", removed);
}

}  // namespace

namespace {

// Whether a recorded tool's process group and session are shown to be the
// tool's: only while the recorded process itself still runs. While it lives
// its id is not free for another process to lead a group or session with,
// and a group or session keeps its id from passing on while any member
// lives. Once it is gone nothing tells its group from one that a later
// holder of the id made and left (another user's, say).
std::vector<bool> provenTools(const std::vector<Tool>& tools) {
    std::vector<bool> proven;
    for (const Tool& tool : tools) {
        const darwin::ProcessIdentity now = darwin::identify(tool.identity.pid);
        proven.push_back(now.pid > 0 && now.startTime == tool.identity.startTime);
        if (now.pid > 0 && !proven.back())
            LOG->warn("Process {} of {} is another program now: left alone", static_cast<int>(now.pid), tool.key);
        else if (now.pid <= 0)
            LOG->warn("Process {} of {} has ended: its group and session are left alone",
                      static_cast<int>(tool.identity.pid), tool.key);
    }
    return proven;
}

// A file right in the folder copies.
bool runsCopy(const darwin::ProcessEntry& e, const std::string& copies) {
    const std::string& exe = e.executable;
    return !copies.empty() && exe.size() > copies.size() + 1 && exe.compare(0, copies.size(), copies) == 0 &&
           exe[copies.size()] == '/' && exe.find('/', copies.size() + 1) == std::string::npos;
}

// The processes of the proven tools and of the copies as the system shows
// them now; see endTools.
std::vector<darwin::ProcessIdentity> processesOf(const std::vector<Tool>& tools, const std::vector<bool>& proven,
                                                 const std::string& copies, bool report) {
    const std::vector<darwin::ProcessEntry> table = darwin::processTable();
    // Never ourselves, whoever started us, nor the system's first process.
    const std::set<pid_t> spared{0, 1, ::getpid(), ::getppid()};
    // The tools run as root or as the tool account and cannot become anyone
    // else: another user's process was not started by them, nor is anything
    // it started.
    const std::optional<darwin::ToolAccount> account = darwin::toolAccount();
    std::set<pid_t> strangers;
    auto refused = [&](const darwin::ProcessEntry& e) {
        if (e.user == 0 || (account && e.user == account->uid)) return false;
        strangers.insert(e.identity.pid);
        return true;
    };

    std::map<pid_t, darwin::ProcessIdentity> chosen;
    for (size_t i = 0; i < tools.size(); ++i) {
        if (!proven[i]) continue;
        const darwin::ProcessIdentity& tool = tools[i].identity;
        for (const darwin::ProcessEntry& e : table) {
            // The recorded process, and the members of its group or session
            // started since: of it (see provenTools).
            const bool root = e.identity.pid == tool.pid && e.identity.startTime == tool.startTime;
            const bool member = (e.group == tool.pid || e.session == tool.pid) &&
                                e.identity.startTime >= tool.startTime;
            if ((root || member) && !refused(e)) chosen[e.identity.pid] = e.identity;
        }
    }
    // Whatever runs the daemon's own copy of a tool, recorded or not: only
    // root can put a program there, and the daemon runs nothing from there
    // before it has ended its predecessor's.
    for (const darwin::ProcessEntry& e : table) {
        if (!runsCopy(e, copies) || refused(e)) continue;
        if (report && !chosen.count(e.identity.pid))
            LOG->info("Process {} runs the daemon's copy {}", static_cast<int>(e.identity.pid), e.executable);
        chosen[e.identity.pid] = e.identity;
    }
    // Whatever runs as the tool account: it runs the daemon's tools and
    // nothing else, so a process of it is a tool's even once its front and
    // `script` are gone (Debian's program below a front, say).
    for (const darwin::ProcessEntry& e : table) {
        if (!account || e.user != account->uid || chosen.count(e.identity.pid)) continue;
        if (report)
            LOG->info("Process {} runs as the tool account: {}", static_cast<int>(e.identity.pid), e.executable);
        chosen[e.identity.pid] = e.identity;
    }
    // What the chosen started, all the way down.
    darwin::addDescendants(table, chosen, [&](const darwin::ProcessEntry& e) { return !refused(e); });
    if (report)
        for (pid_t pid : strangers)
            LOG->warn("Process {} among the tools' or below them is another user's: left alone", static_cast<int>(pid));
    std::vector<darwin::ProcessIdentity> found;
    for (const auto& [pid, identity] : chosen)
        if (!spared.count(pid)) found.push_back(identity);
    return found;
}

}  // namespace

std::string toolCopies() {
    const std::string folder = darwin::kHelperPrivateFolder;
    const size_t slash = folder.rfind('/');
    const std::string parent = folder.substr(0, slash);
    char resolved[PATH_MAX];
    const std::string real = ::realpath(parent.c_str(), resolved) ? std::string(resolved) : parent;
    return real + folder.substr(slash) + "/" + tool_launch::kCopyFolderName;
}

void endTools(const std::vector<Tool>& tools, const std::string& copies, std::chrono::milliseconds grace) {
    // Judged once, while the recorded processes still run: a second look ends
    // what the first ones started on their way out (the scripts openvpn runs
    // when it goes down), in the groups the first look showed to be theirs.
    const std::vector<bool> proven = provenTools(tools);
    for (int round = 0; round < 3; ++round) {
        const std::vector<darwin::ProcessIdentity> targets = processesOf(tools, proven, copies, round == 0);
        if (targets.empty()) return;
        LOG->info("Ending {} processes an earlier daemon left running", targets.size());
        const darwin::Ending ending = darwin::endProcesses(targets, grace);
        for (const darwin::ProcessIdentity& p : ending.killed)
            LOG->warn("Process {} ignored SIGTERM: killed", static_cast<int>(p.pid));
        for (const darwin::ProcessIdentity& p : ending.left)
            LOG->error("Process {} did not end", static_cast<int>(p.pid));
    }
}

void undo(const StateRecord& record, const std::string& copies) {
    const bool thisBoot = record.boot == darwin::bootSession();
    // What runs a copy now is of this boot, whatever the record says.
    endTools(thisBoot ? record.tools : std::vector<Tool>{}, copies);
    if (thisBoot) {
        for (const Route& route : record.routes) {
            const auto result = MacPlatform::routeDelete(route.destination, route.gateway,
                                                         route.host ? MacPlatform::Host : MacPlatform::Net);
            if (result.exitCode != 0 && MacPlatform::routeFindCode(result.outConsoleOutput) != MacPlatform::NotInTable)
                LOG->error("Removing the route to {} failed", route.destination.toStdString());
        }
        for (const Device& device : record.devices) {
            if (darwin::tunnelDeviceExists(device.name) && !darwin::removeTunnelDevice(device.name))
                LOG->error("The device {} of {} is still there", device.name, device.owner);
        }
    } else {
        // Processes, routes and devices did not outlive the restart; DNS
        // settings did.
        LOG->info("The record is from an earlier boot: only DNS settings to give back");
    }
    for (auto it = record.dns.rbegin(); it != record.dns.rend(); ++it) writeBackDns(*it);
    removeDnsBackups();
}

bool startRecording(const std::string& folder, const std::string& copies) {
    std::string error;
    if (!prepareFolder(folder, error)) {
        LOG->critical("No record of what the daemon starts: {}", error);
        endTools({}, copies);
        return false;
    }
    const std::optional<StateRecord> earlier = readRecord(folder, kStateFile, error);
    if (!error.empty()) LOG->error("The earlier daemon's record is not acted on: {}", error);
    if (earlier) {
        LOG->info("An earlier daemon left {} tools, {} DNS settings, {} routes, {} devices: undoing",
                  earlier->tools.size(), earlier->dns.size(), earlier->routes.size(), earlier->devices.size());
        undo(*earlier, copies);
    } else {
        endTools({}, copies);
        removeDnsBackups();
    }
    Journal& j = journal();
    {
        std::lock_guard<std::mutex> lock(j.mutex);
        j.folder = folder;
        j.record = StateRecord{};
        j.on = true;
        if (!writeRecord(folder, kStateFile, j.record, error)) {
            LOG->critical("Cannot forget the earlier daemon's record: {}", error);
            j.on = false;
            return false;
        }
    }
    // The process runner's commands, as they start and once they are reaped.
    ExecuteCmd& runner = ExecuteCmd::instance();
    runner.processStarted.connect([](uint32_t id, pid_t pid) { toolStarted(commandKey(id), pid); });
    runner.processReaped.connect([](uint32_t id) { toolEnded(commandKey(id)); });
    return true;
}

void toolStarted(const std::string& key, pid_t pid) {
    const darwin::ProcessIdentity identity = darwin::identify(pid);
    if (identity.pid <= 0) return;  // already gone
    change([&](StateRecord& r) {
        r.tools.push_back({key, identity});
        return true;
    });
}

void toolEnded(const std::string& key) {
    change([&](StateRecord& r) {
        const auto before = r.tools.size();
        r.tools.erase(std::remove_if(r.tools.begin(), r.tools.end(), [&](const Tool& t) { return t.key == key; }),
                      r.tools.end());
        return r.tools.size() != before;
    });
}

void dnsReplaced(const std::string& owner, const std::vector<ServiceDns>& services) {
    // Only what a record may hold: a later daemon refuses a record out of form whole.
    std::vector<ServiceDns> kept;
    for (const ServiceDns& s : services) {
        if (keepable(s) && kept.size() < kMaxServices)
            kept.push_back(s);
        else
            LOG->warn("The DNS settings of {} cannot be recorded", s.service.toStdString());
    }
    if (kept.empty()) return;
    change([&](StateRecord& r) {
        for (const Dns& d : r.dns)
            if (d.owner == owner) return false;
        r.dns.push_back({owner, kept});
        return true;
    });
}

void dnsReplaced(const std::string& owner, const QList<MacPlatform::RecordedDns>& recorded) {
    std::vector<ServiceDns> services;
    for (const MacPlatform::RecordedDns& s : recorded)
        services.push_back({s.service, listOf(s.servers), listOf(s.domains)});
    dnsReplaced(owner, services);
}

void dnsReplaced(const std::string& owner, const QMap<QString, QStringList>& serversByService) {
    std::vector<ServiceDns> services;
    for (auto it = serversByService.cbegin(); it != serversByService.cend(); ++it)
        services.push_back({it.key(), it.value().isEmpty() ? QStringList{"Empty"} : it.value(), {}});
    dnsReplaced(owner, services);
}

void dnsReplaced(const std::string& owner, const QMap<QString, QString>& servers, const QMap<QString, QString>& search) {
    std::vector<ServiceDns> services;
    for (auto it = servers.cbegin(); it != servers.cend(); ++it)
        services.push_back({it.key(), listOf(it.value()), listOf(search.value(it.key()))});
    dnsReplaced(owner, services);
}

void dnsRestored(const std::string& owner) {
    change([&](StateRecord& r) {
        const auto before = r.dns.size();
        r.dns.erase(std::remove_if(r.dns.begin(), r.dns.end(), [&](const Dns& d) { return d.owner == owner; }),
                    r.dns.end());
        return r.dns.size() != before;
    });
}

void routeAdded(const Route& route) {
    change([&](StateRecord& r) {
        if (std::find(r.routes.begin(), r.routes.end(), route) != r.routes.end()) return false;
        r.routes.push_back(route);
        return true;
    });
}

void routeRemoved(const Route& route) {
    change([&](StateRecord& r) {
        const auto it = std::find(r.routes.begin(), r.routes.end(), route);
        if (it == r.routes.end()) return false;
        r.routes.erase(it);
        return true;
    });
}

void deviceInUse(const std::string& owner, const std::string& name) {
    change([&](StateRecord& r) {
        for (const Device& d : r.devices)
            if (d.owner == owner && d.name == name) return false;
        r.devices.push_back({owner, name});
        return true;
    });
}

void deviceReleased(const std::string& owner) {
    change([&](StateRecord& r) {
        const auto before = r.devices.size();
        r.devices.erase(std::remove_if(r.devices.begin(), r.devices.end(),
                                       [&](const Device& d) { return d.owner == owner; }),
                        r.devices.end());
        return r.devices.size() != before;
    });
}

}  // namespace recovery

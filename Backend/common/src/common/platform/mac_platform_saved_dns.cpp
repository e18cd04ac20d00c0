// Recording, resetting and writing back the DNS settings of every network
// service (MacPlatform's saved DNS maps).
#include <QRegularExpression>
#include <algorithm>
#include <mutex>

#include "common/platform/mac_platform.h"
#include "common/utils/network/network_parse.h"
#include "logger/logger.h"

namespace utils_test {

namespace {

std::mutex savedDnsMutex;

const QStringList kServiceErrors = {"The parameters were not valid", "is not a recognized network service",
                                    "Please note:", "Error service:", "Error:"};

// The tool's answer as recorded: trimmed, or "Empty" for no list at all
// (the tool answers that with a sentence).
QString recorded(const QString& answer) {
    const QString text = answer.trimmed();
    return text.isEmpty() || text.contains(' ') ? QString("Empty") : text;
}

QStringList recordedWords(const QString& value) {
    return value.split(QRegularExpression("[\\n ]"), Qt::SkipEmptyParts);
}

bool runStep(const QStringList& command, const char* outputLabel) {
    const auto result = MacPlatform::runCMD_posix(command);
    if (result.exitCode != 0) {
        LOG->error("Run command failed: {}", command.join(' ').toStdString());
        return false;
    }
    const QString answer = result.outConsoleOutput.trimmed();
    if (answer.contains("Error")) LOG->error("{}: {}", outputLabel, answer.toStdString());
    return true;
}

}  // namespace

bool MacPlatform::collectNewServiceDNS() {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    return collectLocked();
}

bool MacPlatform::collectLocked() {
    LOG->debug("Start collecing new service DNS...");
    serviceDns_.clear();
    serviceDnsSearch_.clear();
    const ProcessResult listing = runCMD_posix(QStringList{"networksetup", "-listallnetworkservices"});
    if (listing.exitCode != 0) {
        LOG->warn("Failed to list network services.");
        return false;
    }
    // The listing's first line is a note about the asterisk, not a service.
    for (const QString& name : network_parse::serviceNames(listing.outConsoleOutput)) {
        LOG->debug("{}", std::string(66, '-'));
        LOG->debug("service: {}", name.toStdString());
        if (serviceDns_.contains(name)) continue;
        const ProcessResult servers = runCMD_posix(QStringList{"networksetup", "-getdnsservers", name});
        if (servers.exitCode != 0) {
            LOG->warn("Failed to list network services.");
            continue;
        }
        const bool failed = std::any_of(kServiceErrors.begin(), kServiceErrors.end(),
                                        [&](const QString& e) { return servers.outConsoleOutput.contains(e); });
        if (failed) {
            LOG->error("Error service: {}", servers.outConsoleOutput.toStdString());
            continue;
        }
        LOG->debug("resultProcess.outConsoleOutput: {}", servers.outConsoleOutput.toStdString());
        const QString dns = recorded(servers.outConsoleOutput);
        LOG->debug("dnsServers: {}", dns.toStdString());
        serviceDns_[name] = dns;
        LOG->debug("Add static: {} - {}", name.toStdString(), dns.toStdString());

        const ProcessResult domains = runCMD_posix(QStringList{"networksetup", "-getsearchdomains", name});
        if (domains.exitCode != 0) {
            LOG->warn("Failed to list network services.");
            continue;
        }
        LOG->debug("resultProcess.outConsoleOutput: {}", domains.outConsoleOutput.toStdString());
        QString search = recorded(domains.outConsoleOutput);
        // What an earlier setDNS cleared is still the service's own setting
        // until it has been written back.
        if (searchDomainsHeld_.contains(name)) {
            if (search == "Empty") {
                search = searchDomainsHeld_.value(name);
            } else {
                searchDomainsHeld_.remove(name);
            }
        }
        LOG->debug("searchDomains: {}", search.toStdString());
        serviceDnsSearch_[name] = search;
        LOG->debug("Add search: {} - {}", name.toStdString(), search.toStdString());
    }
    return true;
}

bool MacPlatform::setDNS() {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    LOG->debug("Start setting DNS...");
    if (!collectLocked()) {
        LOG->error("Collect new DNS service failed.");
        return false;
    }
    // The servers stay as recorded (writing them back would change nothing),
    // and a service without search domains has nothing to reset: only the
    // search domains a service has are reset, one run each.
    for (auto it = serviceDns_.cbegin(); it != serviceDns_.cend(); ++it) {
        const QString& name = it.key();
        // A service whose search domains were not recorded keeps them: they
        // could not be written back.
        if (!serviceDnsSearch_.contains(name) || serviceDnsSearch_.value(name) == "Empty") continue;
        const ProcessResult search = runCMD_posix(QStringList{"networksetup", "-setsearchdomains", name, "Empty"});
        if (search.exitCode != 0) return false;
        if (!searchDomainsHeld_.contains(name)) searchDomainsHeld_[name] = serviceDnsSearch_.value(name);
        if (search.outConsoleOutput.trimmed().contains("Error")) {
            LOG->error("setSearchDomainsOutput: {}", search.outConsoleOutput.trimmed().toStdString());
        }
    }
    return true;
}

QList<MacPlatform::RecordedDns> MacPlatform::recordedDns() {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    QList<RecordedDns> out;
    for (auto it = serviceDns_.cbegin(); it != serviceDns_.cend(); ++it)
        out.append({it.key(), it.value(), serviceDnsSearch_.value(it.key())});
    return out;
}

bool MacPlatform::delDNS() {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    LOG->debug("Start deleting DNS...");
    return writeBackLocked(serviceDns_.keys());
}

bool MacPlatform::writeBack(const QStringList& services) {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    QStringList recordedOnes;
    for (const QString& name : serviceDns_.keys())
        if (services.contains(name)) recordedOnes << name;
    return writeBackLocked(recordedOnes);
}

bool MacPlatform::writeBackLocked(const QStringList& services) {
    for (const QString& name : services) {
        const QString servers = serviceDns_.value(name);
        LOG->debug("service: {}", name.toStdString());
        LOG->debug("SERVICE_DNS[service]: {}", servers.toStdString());
        if (!runStep(QStringList{"networksetup", "-setdnsservers", name} + recordedWords(servers),
                     "setdnsserversOutput")) {
            return false;
        }
        if (!serviceDnsSearch_.contains(name)) continue;
        const QStringList domains = recordedWords(serviceDnsSearch_.value(name));
        if (!runStep(QStringList{"networksetup", "-setsearchdomains", name} + domains, "setsearchdomainsOutput")) {
            return false;
        }
        searchDomainsHeld_.remove(name);
    }
    return true;
}

bool MacPlatform::giveBackReset(const QStringList& backAlready) {
    std::lock_guard<std::mutex> lock(savedDnsMutex);
    bool allBack = true;
    for (auto it = searchDomainsHeld_.begin(); it != searchDomainsHeld_.end();) {
        const QString& name = it.key();
        const QStringList domains = recordedWords(it.value());
        if (backAlready.contains(name)) {
            it = searchDomainsHeld_.erase(it);
            continue;
        }
        LOG->debug("Giving {} its search domains back", name.toStdString());
        if (!runStep(QStringList{"networksetup", "-setsearchdomains", name} + domains, "setsearchdomainsOutput")) {
            allBack = false;
            ++it;
            continue;
        }
        it = searchDomainsHeld_.erase(it);
    }
    return allBack;
}

}  // namespace utils_test

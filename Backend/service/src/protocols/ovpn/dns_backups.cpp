#include "dns_backups.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QStringList>

#include "common/platform/mac_platform.h"
#include "common/utils/unique_fd.h"
#include "logger/logger.h"
#include "recovery/root_record.h"

namespace dns_backups {

namespace {

constexpr const char* kDnsPrefix = "ZorvikTandem_dns_";
constexpr const char* kDomainPrefix = "ZorvikTandem_domain_";
// The script's down step notes here each backup it gave back, a name a line.
constexpr const char* kGivenNote = "ZorvikTandem_given";
// A backup holds a few words; anything larger is no backup of the script's.
constexpr off_t kMaxSize = 64 * 1024;

// The folder, when it is root's and nobody else may write to it.
UniqueFd openFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return UniqueFd();
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
        LOG->error("The DNS backups' folder {} is not root's alone: left as it is", folder);
        return UniqueFd();
    }
    return fd;
}

// A backup file as the script writes it: a regular file of root's.
bool isBackup(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && st.st_size <= kMaxSize;
}

Listing listIn(int folder) {
    Listing found;
    const int copy = ::dup(folder);
    if (copy < 0) return found;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return found;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kDnsPrefix, 0) != 0 && name.rfind(kDomainPrefix, 0) != 0) continue;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isBackup(st)) continue;
        found[name] = Stamp{st.st_ino, st.st_mtim};
    }
    ::closedir(dir);
    return found;
}

bool sameStamp(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// The words of a backup, each of the form its kind takes, or none. Read by
// its path: the folder is root's alone (openFolder), nobody else swaps its names.
QStringList wordsOf(const std::string& folder, const std::string& name, bool dns) {
    const root_record::Read backup = root_record::read(folder + "/" + name, kMaxSize);
    if (backup.status != root_record::Read::Taken) return {};
    const QStringList words = QString::fromStdString(backup.text).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    static const QRegularExpression address("^[0-9A-Fa-f.:]+$");
    static const QRegularExpression domain("^[A-Za-z0-9.-]+$");
    if (words == QStringList{"Empty"}) return words;
    for (const QString& word : words)
        if (word.startsWith('-') || !(dns ? address : domain).match(word).hasMatch()) return {};
    return words;
}

// The service a backup's name is of, and whether it holds DNS servers.
QString serviceOf(const std::string& name, bool* dns) {
    *dns = name.rfind(kDnsPrefix, 0) == 0;
    return QString::fromStdString(name.substr(std::string(*dns ? kDnsPrefix : kDomainPrefix).size()));
}

// Gives the service the setting the backup holds; false when it is not back.
bool giveBack(const std::string& folder, const std::string& name) {
    bool dns = false;
    const QString service = serviceOf(name, &dns);
    const QStringList words = wordsOf(folder, name, dns);
    if (words.isEmpty() || !utils_test::MacPlatform::isSafeNameArgument(service)) {
        LOG->error("The DNS backup {} holds no settings: left as it is", name);
        return false;
    }
    const QStringList command = QStringList{"networksetup", dns ? "-setdnsservers" : "-setsearchdomains", service} +
                                words;
    if (utils_test::MacPlatform::runCMD_posix(command).exitCode != 0) {
        LOG->error("Giving {} its own {} back failed", service.toStdString(), dns ? "DNS servers" : "search domains");
        return false;
    }
    return true;
}

// The backups the script's down step noted as given back.
QStringList notedBack(const std::string& folder) {
    const root_record::Read note = root_record::read(folder + "/" + kGivenNote, kMaxSize);
    if (note.status != root_record::Read::Taken) return {};
    return QString::fromStdString(note.text).split('\n', Qt::SkipEmptyParts);
}

void forgetNote(int folder) {
    if (::unlinkat(folder, kGivenNote, 0) != 0 && errno != ENOENT) LOG->error("Could not remove {}", kGivenNote);
}

bool removed(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) return true;
    LOG->error("Could not remove the DNS backup {}", name);
    return false;
}

}  // namespace

Listing list(const std::string& folder) {
    const UniqueFd fd = openFolder(folder);
    return fd ? listIn(fd.get()) : Listing{};
}

int giveBackSince(const Listing& before, const std::string& folder) {
    const UniqueFd fd = openFolder(folder);
    if (!fd) return 0;
    const QStringList back = notedBack(folder);
    int given = 0;
    for (const auto& [name, stamp] : listIn(fd.get())) {
        const auto earlier = before.find(name);
        if (earlier != before.end() && sameStamp(earlier->second, stamp)) continue;
        if (back.contains(QString::fromStdString(name))) {
            removed(fd.get(), name);
            continue;
        }
        if (giveBack(folder, name) && removed(fd.get(), name)) ++given;
    }
    forgetNote(fd.get());
    return given;
}

QStringList domainsSince(const Listing& before, const std::string& folder) {
    QStringList services;
    for (const auto& [name, stamp] : list(folder)) {
        const auto earlier = before.find(name);
        if (earlier != before.end() && sameStamp(earlier->second, stamp)) continue;
        bool dns = false;
        const QString service = serviceOf(name, &dns);
        if (!dns) services << service;
    }
    return services;
}

QStringList keptSince(const Listing& before, const std::string& folder) {
    QStringList services;
    for (const auto& [name, stamp] : list(folder)) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || !sameStamp(earlier->second, stamp)) continue;
        bool dns = false;
        const QString service = serviceOf(name, &dns);
        if (!services.contains(service)) services << service;
    }
    return services;
}

int removeLeftovers(const std::string& folder) {
    const UniqueFd fd = openFolder(folder);
    if (!fd) return 0;
    int count = 0;
    for (const auto& entry : listIn(fd.get()))
        if (removed(fd.get(), entry.first)) ++count;
    forgetNote(fd.get());
    return count;
}

}  // namespace dns_backups

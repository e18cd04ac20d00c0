#include "utils/manager_utils.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QStringList>

#include <optional>
#include <tuple>

#include "logger/logger.h"
#include "platform/darwin/authorization.h"
#include "platform/darwin/bundle_info.h"
#include "platform/darwin/main_bundle.h"
#include "platform/darwin/service_management.h"
#include "utils/hash_utils.h"

namespace utils {

namespace {

const QString kLabel = "K7ZQ2WXB5D.Kestrava.helper";
const char* const kBlessRight = "com.apple.ServiceManagement.blesshelper";
constexpr darwin::AuthorizationFlags kAuthorizationFlags = darwin::kAuthorizationFlagInteractionAllowed |
                                                           darwin::kAuthorizationFlagExtendRights |
                                                           darwin::kAuthorizationFlagPreAuthorize;

// Used only from the GUI thread, one operation at a time.
darwin::AuthorizationRef authorizationRef = nullptr;

QString jobPlistPath() {
    return QString("/Library/LaunchDaemons/%1.plist").arg(kLabel);
}
QString installedToolPath() {
    return QString("/Library/PrivilegedHelperTools/%1").arg(kLabel);
}

QString packagedToolPath() {
    return darwin::mainBundlePath() + "/" + QString("Contents/Library/LaunchServices/%1").arg(kLabel);
}

// The installed executable named by the job: element 0 of ProgramArguments.
std::optional<QString> installedToolOfJob() {
    const std::optional<QVariantMap> job = darwin::smJobCopyDictionary(darwin::kSMDomainSystemLaunchd, kLabel);
    if (!job) return std::nullopt;
    const QVariantList arguments = job->value("ProgramArguments").toList();
    return arguments.isEmpty() ? QString() : arguments.first().toString();
}

// launchd knows the job, or a file of it is in place (a link counts).
bool anythingInstalled() {
    const auto present = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    return installedToolOfJob().has_value() || present(jobPlistPath()) || present(installedToolPath());
}

QString bundleVersion(const QString& executable) {
    const std::optional<QVariantMap> info = darwin::copyInfoDictionaryForUrl(executable);
    return info ? info->value("CFBundleShortVersionString").toString() : QString();
}

// The leading decimal digits; 0 when there are none.
uint32_t componentValue(const QString& part) {
    int digits = 0;
    while (digits < part.size() && part.at(digits).isDigit() && part.at(digits).unicode() < 128) ++digits;
    return part.left(digits).toUInt();
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

QString smErrorText(int code) {
    switch (code) {
        case 2:
            return "kSMErrorInternalFailure: An internal failure has occurred.";
        case 3:
            return "kSMErrorInvalidSignature: The Application's code signature does not meet the requirements to "
                   "perform the operation.";
        case 4:
            return "kSMErrorAuthorizationFailure: The request required authorization (i.e. adding a job to the "
                   "kSMDomainSystemLaunchd domain) but the AuthorizationRef did not contain the required right.";
        case 5:
            return "kSMErrorToolNotValid: The specified path does not exist or the tool at the specified path is not "
                   "valid.";
        case 6:
            return "kSMErrorJobNotFound: A job with the given label could not be found.";
        case 7:
            return "kSMErrorServiceUnavailable: The service required to perform this operation is unavailable or is no "
                   "longer accepting requests.";
        case 8:
            return "kSMErrorJobPlistNotFound: A plist for the job could not be found.";
        case 9:
            return "kSMErrorJobMustBeEnabled: The job must be enabled.";
        case 10:
            return "kSMErrorInvalidPlist: The plist was invalid.";
        default:
            return QString("Failed install service. Error code: %1").arg(code);
    }
}

void freeAuthorization() {
    darwin::authorizationFree(authorizationRef, darwin::kAuthorizationFlagDefaults);
    authorizationRef = nullptr;
}

// A file as stat sees it: any rewrite or replacement changes the inode
// change time at least, which no user can set.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return std::tie(device, inode, size, modified.tv_sec, modified.tv_nsec, changed.tv_sec, changed.tv_nsec) ==
               std::tie(o.device, o.inode, o.size, o.modified.tv_sec, o.modified.tv_nsec, o.changed.tv_sec,
                        o.changed.tv_nsec);
    }
};

std::optional<FileStamp> stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Digests of the two helper binaries (tens of MB), taken again only when a
// file changed. Checks run on worker threads, hence the lock.
QByteArray digestOf(const QString& path) {
    static QMutex mutex;
    static QHash<QString, std::pair<FileStamp, QByteArray>> known;
    const std::optional<FileStamp> before = stampOf(path);
    if (!before) return {};
    {
        QMutexLocker lock(&mutex);
        const auto it = known.constFind(path);
        if (it != known.constEnd() && it->first == *before) return it->second;
    }
    const QByteArray digest = HashUtils::hashFile(path);
    // A file that changed while it was read keeps no digest.
    const std::optional<FileStamp> after = stampOf(path);
    if (!digest.isEmpty() && after && *after == *before) {
        QMutexLocker lock(&mutex);
        known.insert(path, {*before, digest});
    }
    return digest;
}

bool runPrivileged(const std::string& tool, const std::vector<std::string>& arguments) {
    return darwin::authorizationExecuteWithPrivileges(authorizationRef, tool, darwin::kAuthorizationFlagDefaults,
                                                      arguments) == darwin::errAuthorizationSuccess;
}

}  // namespace

bool ManagerUtils::initAuthorization() {
    LOG->debug("Start initialize Authorization...");
    if (authorizationRef) return true;
    const darwin::OSStatus status = darwin::authorizationCreate({{kBlessRight, 0}}, kAuthorizationFlags,
                                                                &authorizationRef);
    if (status != darwin::errAuthorizationSuccess) {
        LOG->error("Failed to create AuthorizationRef, return code: {}", status);
        authorizationRef = nullptr;
        return false;
    }
    return true;
}

bool ManagerUtils::installHelper() {
    LOG->debug("Start install service...");
    if (!initAuthorization()) return false;
    // An old installation goes first. With none, its removal would only
    // fail (the job is unknown) and cost launchd four checks of the caller.
    if (anythingInstalled()) uninstallHelper(false);

    int error = 0;
    const bool blessed = darwin::smJobBless(darwin::kSMDomainSystemLaunchd, kLabel, authorizationRef, &error);
    if (blessed) {
        LOG->debug("InstallHelper - SMJobBless - active");
    } else {
        LOG->error("{}", smErrorText(error).toStdString());
        LOG->error("Helper error code: {}", error);
    }
    freeAuthorization();
    return blessed;
}

bool ManagerUtils::uninstallHelper(bool freeAuthorizationAtEnd) {
    LOG->debug("Start remove service...");
    if (!initAuthorization()) return false;

    // launchctl's unload takes the job's file, not its label.
    if (!runPrivileged("/bin/launchctl", {"unload", jobPlistPath().toStdString()}))
        LOG->warn("Failed to remove launch daemon.");
    if (!runPrivileged("/bin/rm", {"-f", jobPlistPath().toStdString()})) LOG->warn("Failed to remove plist file.");
    if (!runPrivileged("/bin/rm", {"-f", installedToolPath().toStdString()}))
        LOG->warn("Failed to remove helper tool.");

    int error = 0;
    const bool removed = darwin::smJobRemove(darwin::kSMDomainSystemLaunchd, kLabel, authorizationRef, true, &error);
    if (removed) {
        LOG->debug("RemoveHelper - SMJobBless - active: ");
    } else {
        LOG->error("Helper error code: {}", error);
    }
    if (freeAuthorizationAtEnd) freeAuthorization();
    return removed;
}

bool ManagerUtils::checkVersionHelper(ServiceCommunication::CmdServiceVersion& version) {
    LOG->debug("Start check version service...");
    const std::optional<QString> installed = installedToolOfJob();
    if (!installed) {
        LOG->warn("Not installed helper");
        return false;
    }

    const QString currentVersion = bundleVersion(packagedToolPath());
    LOG->debug("currentBundleVersion: {}", currentVersion.toStdString());
    const QStringList current = currentVersion.split('.');
    LOG->debug("currentComponents.count: {}", current.size());
    if (current.size() != 3) {
        LOG->error("Invalid current version string");
        for (int i = 0; i < current.size(); ++i)
            LOG->error("CurrentComponents[{}] = {}", i, componentValue(current[i]));
        return false;
    }
    const uint32_t currentMajor = componentValue(current[0]);
    const uint32_t currentMinor = componentValue(current[1]);
    const uint32_t currentPatch = componentValue(current[2]);
    LOG->info("Current helper version: {} {} {}", currentMajor, currentMinor, currentPatch);

    const QString installedVersion = bundleVersion(*installed);
    LOG->debug("installedBundleVersion: {}", installedVersion.toStdString());
    const QStringList parts = installedVersion.split('.');
    LOG->debug("installedComponents.count: {}", parts.size());
    if (parts.size() != 3) {
        LOG->error("Invalid installed version string");
        for (int i = 0; i < parts.size(); ++i) LOG->error("installedComponents[{}] = {}", i, componentValue(parts[i]));
        return false;
    }
    const uint32_t installedMajor = componentValue(parts[0]);
    const uint32_t installedMinor = componentValue(parts[1]);
    const uint32_t installedPatch = componentValue(parts[2]);
    LOG->debug("installed helper version: {} {} {}", installedMajor, installedMinor, installedPatch);
    LOG->debug("installedMajor ({}) == currentMajor ({}) = {}", installedMajor, currentMajor,
               boolText(installedMajor == currentMajor));
    LOG->debug("installedMinor ({}) == currentMinor ({}) = {}", installedMinor, currentMinor,
               boolText(installedMinor == currentMinor));
    LOG->debug("installedPatch ({}) == currentPatch ({}) = {}", installedPatch, currentPatch,
               boolText(installedPatch == currentPatch));
    if (installedMajor != currentMajor || installedMinor != currentMinor || installedPatch != currentPatch)
        return false;
    version.major = installedMajor;
    version.minor = installedMinor;
    version.patch = installedPatch;
    return true;
}

bool ManagerUtils::isDemonLoad() {
    LOG->debug("Start check load service...");
    QProcess ps;
    ps.start("ps", {"aux"});
    if (!ps.waitForStarted()) {
        LOG->debug("Failed to start command");
        return false;
    }
    ps.closeWriteChannel();
    ps.waitForFinished(-1);
    const QString output = QString::fromLocal8Bit(ps.readAllStandardOutput());
    LOG->debug("Command finished with exit code: {}", ps.exitCode());
    bool found = false;
    for (const QString& line : output.split('\n')) {
        if (line.contains(kLabel) && !line.contains("grep")) {
            found = true;
            break;
        }
    }
    LOG->debug("Find name mac service: {}", found);
    return found;
}

bool ManagerUtils::isDemonPlistExist() {
    LOG->debug("Start check exist service plist...");
    const QString path = jobPlistPath();
    const bool exists = QFileInfo::exists(path);
    LOG->debug("File: {} {}", path.toStdString(), exists);
    return exists;
}

bool ManagerUtils::checkHelperHash() {
    LOG->debug("Start checking helper hash...");
    const std::optional<QString> installed = installedToolOfJob();
    if (!installed) {
        LOG->warn("Helper is not installed");
        return false;
    }
    const QString current = packagedToolPath();
    LOG->debug("Installed helper location: {}", installed->toStdString());
    LOG->debug("Current helper location: {}", current.toStdString());

    const QByteArray installedHash = digestOf(*installed);
    const QByteArray currentHash = digestOf(current);
    LOG->debug("Installed helper SHA256: {}", HashUtils::toHexString(installedHash).toStdString());
    LOG->debug("Current helper SHA256:   {}", HashUtils::toHexString(currentHash).toStdString());

    // A digest that could not be taken proves nothing: two unreadable files
    // are no match.
    if (!installedHash.isEmpty() && !currentHash.isEmpty() && HashUtils::compareHashes(installedHash, currentHash)) {
        LOG->info("Helper hash matches — OK");
        return true;
    }
    LOG->warn("Helper hash mismatch — reinstall required");
    return false;
}

}  // namespace utils

// Interface and DNS commands of MacPlatform, and its fixed DNS scripts.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include "common/global/common_global.h"
#include "common/platform/darwin/process_list.h"
#include "common/platform/mac_platform.h"
#include "common/utils/utils.h"
#include "common/utils/utils_mac.h"
#include "logger/logger.h"

namespace utils_test {

namespace {

const char* const kTunnelInterface = "utun123";
constexpr int kScriptTimeoutMs = 10000;
constexpr qint64 kAppWaitMs = 30000;
constexpr uid_t kFirstUserId = 501;

// Every script lists the services without the header note, one per line
// (a disabled service under its name, without the tool's "*"), and never
// lets a name or a file's words be re-read by the shell.
const QString kScriptFrame = R"(export PATH=/bin:/sbin:/usr/sbin:/usr/bin
services=$(networksetup -listallnetworkservices | grep -v denotes)
while IFS= read -r S; do
    S=${S#\*}
    [ -n "$S" ] || continue
%1
done <<< "$services"
)";

// A backup file is removed only once networksetup took its words.
const QString kUpdateDns = R"(    case "/$S/" in */../*) continue ;; esac
    for kind in dns domain; do
        file="/var/log/zorvikvpn/ZorvikTandem_${kind}_$S"
        [ -f "$file" ] || continue
        read -r -d '' -a words < "$file"
        if [ "$kind" = dns ]; then option=-setdnsservers; else option=-setsearchdomains; fi
        if networksetup "$option" "$S" "${words[@]}" < /dev/null; then
            rm -f -- "$file"
        fi
    done)";

const QString kIsEmptyDns = R"(    answer=$(networksetup -getdnsservers "$S" < /dev/null)
    if [[ "$answer" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        echo "$answer"
    fi)";

const QString kCleanDns = R"(    networksetup -setdnsservers "$S" Empty < /dev/null
    networksetup -setsearchdomains "$S" Empty < /dev/null)";

QString runScript(const QString& body) {
    QProcess bash;
    bash.start("/bin/bash", {"-c", kScriptFrame.arg(body)});
    bash.waitForFinished(kScriptTimeoutMs);
    const QString output = QString::fromUtf8(bash.readAllStandardOutput());
    LOG->debug("{}", output.toStdString());
    if (bash.state() != QProcess::NotRunning) {
        bash.kill();
        bash.waitForFinished(-1);
    }
    return output;
}

// Lets the thread's pending events run for a while, or just waits when the
// thread has no event loop to run.
void pause100ms() {
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    } else {
        QThread::msleep(100);
    }
}

}  // namespace

MacPlatform::ProcessResult MacPlatform::ifConfig(const QString& address, const QString& destination,
                                                 IfConfigInterfaceType type) {
    if (!isSafeAddressArgument(address) || address.isEmpty()) return refusedArgument(address);
    if (!isSafeAddressArgument(destination) || destination.isEmpty()) return refusedArgument(destination);
    return runCMD_posix(QStringList{"ifconfig", kTunnelInterface, address, destination, type == Up ? "up" : "down"});
}

MacPlatform::IfConfigCode MacPlatform::ifConfigFindCode(const QString& output) {
    LOG->debug("If config find code: {}", output.toStdString());
    const QStringList texts = {"permission denied", "bad value", "does not exist"};
    for (int i = 0; i < texts.size(); ++i) {
        if (output.contains(texts[i], Qt::CaseSensitive)) return static_cast<IfConfigCode>(i);
    }
    return Success;
}

MacPlatform::ProcessResult MacPlatform::addDNS(const QString& service, const QStringList& servers) {
    if (!isSafeNameArgument(service)) return refusedArgument(service);
    for (const QString& server : servers) {
        if (server.isEmpty() || !isSafeAddressArgument(server)) return refusedArgument(server);
    }
    return runCMD_posix(QStringList{"networksetup", "-setdnsservers", service} + servers);
}

MacPlatform::ProcessResult MacPlatform::delDNS(const QString& service, const QStringList&) {
    if (!isSafeNameArgument(service)) return refusedArgument(service);
    return runCMD_posix(QStringList{"networksetup", "-setdnsservers", service, "empty"});
}

void MacPlatform::updateDns() {
    runScript(kUpdateDns);
    LOG->debug("result output: {}", true);
}

bool MacPlatform::isEmptyDns() {
    const bool result = runScript(kIsEmptyDns).isEmpty();
    LOG->debug("result output: {}", result);
    return result;
}

void MacPlatform::cleanDns() {
    runScript(kCleanDns);
    LOG->debug("result output: {}", true);
}

bool MacPlatform::restartApplication(const QString& path) {
    const QString name = CommonGlobal::getAppName();
    QElapsedTimer waited;
    waited.start();
    while (!Utils::processIsRunning(name)) {
        if (waited.elapsed() >= kAppWaitMs) {
            LOG->error("Application process not found: {}", name.toStdString());
            return true;
        }
        pause100ms();
    }
    auto uid = darwin::processRealUid(name.toStdString()).value_or(0);
    if (uid == 0) {
        LOG->warn("Cannot run as root. Attempting to find a non-root user.");
        uid = kFirstUserId;
    }
    if (!isSafeNameArgument(path)) {
        LOG->error("Failed to launch application as user, error code: {}", "refused path");
        return true;
    }
    const int status = MacUtils::executeCommand("launchctl",
                                                {"asuser", std::to_string(uid), "open", path.toStdString()});
    if (status != 0) {
        LOG->error("Failed to launch application as user, error code: {}", status);
        return true;
    }
    LOG->info("Application launched successfully as user with UID: {}", uid);
    return false;
}

bool MacPlatform::turnOffInternet() {
    QProcess ifconfig;
    ifconfig.start("ifconfig", {"en0", "down"});
    ifconfig.waitForFinished(-1);
    return true;
}

}  // namespace utils_test

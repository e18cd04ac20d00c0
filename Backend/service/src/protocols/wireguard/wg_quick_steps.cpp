// The bring-up and tear-down as a whole, and the steps around them.
#include <QFile>
#include <QTextStream>

#include "common/platform/mac_platform.h"
#include "logger/logger.h"
#include "protocols/private_file.h"
#include "wg_output.h"
#include "wg_quick.h"

using utils_test::MacPlatform;

bool WGQuick::cmdUp() {
    if (!executeHooks(PRE_UP)) return false;
    return addIf();
}

bool WGQuick::cmdUpUtun() {
    if (!getRealInterface() || !setConfig()) return false;
    for (const QString& address : ADDRESSES) {
        if (!addAddr(address)) return false;
    }
    if (!setMTU() || !upIf()) return false;
    const auto allowed = MacPlatform::runTool(QStringList{wgTool(), "show", REAL_INTERFACE, "allowed-ips"});
    if (allowed.exitCode != 0) return false;
    for (const QString& range : wg_output::ipv4Ranges(allowed.outConsoleOutput)) {
        if (!addRoute(range)) return false;
    }
    if ((AUTO_ROUTE4 || AUTO_ROUTE6) && !setEndpointDirectRoute()) return false;
    if (!DNS.isEmpty() && !setDNS()) return false;
    return executeHooks(POST_UP);
}

bool WGQuick::cmdDown() {
    // Every step runs, whatever an earlier one gave: a tear-down that stops
    // half way leaves the machine without its routes or DNS.
    bool all = true;
    auto step = [&all](bool done, const char* what) {
        if (done) return;
        LOG->error("WireGuard tear-down: {} failed", what);
        all = false;
    };
    const auto listed = MacPlatform::runTool(QStringList{wgTool(), "show", "interfaces"});
    step(listed.exitCode == 0, "wg show interfaces");
    // With no interface left the earlier one is still the one to clean up.
    const QString earlier = REAL_INTERFACE;
    if (!getRealInterface()) REAL_INTERFACE = earlier;
    step(!REAL_INTERFACE.isEmpty() || !started_.empty(), "finding the interface");
    step(stopStartedProcesses(), "ending wireguard-go");
    step(executeHooks(PRE_DOWN), "PreDown");
    if (SAVE_CONFIG == 1) saveConfig();
    step(delIf(), "removing the interface's files");
    step(delRoutes(), "removing the routes");
    const bool dnsBack = delDNS();
    step(dnsBack, "restoring DNS");
    executeHooks(POST_DOWN);
    DNS.clear();
    DNS_SEARCH.clear();
    // What could not be written back is kept for the next tear-down.
    if (dnsBack) {
        SERVICE_DNS.clear();
        SERVICE_DNS_SEARCH.clear();
    }
    return all;
}

bool WGQuick::setConfig() {
    return MacPlatform::runTool(QStringList{wgTool(), "setconf", REAL_INTERFACE, CONFIG_FILE}).exitCode == 0;
}

bool WGQuick::executeHooks(const QStringList& hooks) {
    for (QString hook : hooks) {
        hook.replace("%i", REAL_INTERFACE).replace("%I", INTERFACE);
        if (MacPlatform::runCMD_posix(MacPlatform::splitCommandLine(hook)).exitCode != 0) return false;
    }
    return true;
}

void WGQuick::saveConfig() {
    QString replacement = "[Interface]\n";
    for (const QString& server : DNS) replacement += "DNS = " + server + "\n";
    if (!MTU.isEmpty()) replacement += "MTU = " + MTU + "\n";
    if (!TABLE.isEmpty()) replacement += "Table = " + TABLE + "\n";
    if (SAVE_CONFIG) replacement += "SaveConfig = true\n";
    const std::pair<const char*, const QStringList*> hooks[] = {{"PreUp", &PRE_UP},
                                                                {"PostUp", &POST_UP},
                                                                {"PreDown", &PRE_DOWN},
                                                                {"PostDown", &POST_DOWN}};
    for (const auto& [key, list] : hooks) {
        for (const QString& hook : *list) replacement += QString(key) + " = " + hook + "\n";
    }
    QFile file(CONFIG_FILE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    QByteArray bytes = file.readAll();
    file.close();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    QString text = QString::fromUtf8(bytes);
    text.replace("[Interface]\n", replacement);
    // The file holds the private key: the copy is root's alone as well.
    const QString temporary = CONFIG_FILE + ".tmp";
    if (!private_file::write(temporary, text.toUtf8())) return;
    if (QFile::remove(CONFIG_FILE)) QFile::rename(temporary, CONFIG_FILE);
}

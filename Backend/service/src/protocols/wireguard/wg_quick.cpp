// Reading the configuration, and creating and configuring the interface.
#include "wg_quick.h"

#include <net/if.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/platform/mac_platform.h"
#include "logger/logger.h"
#include "platform/darwin/tool_processes.h"
#include "protocols/private_file.h"
#include "protocols/tool_launch.h"
#include "recovery/recovery.h"
#include "wg_output.h"

using utils_test::MacPlatform;

namespace {

QString runFile(const QString& name, const char* suffix) {
    return QString(WGQuick::kRunDir) + "/" + name + suffix;
}

// An address as ifconfig takes it: an IPv4 or IPv6 address with an optional
// prefix length.
bool isAddressValue(const QString& value) {
    const QString address = value.trimmed().section('/', 0, 0);
    const QString prefix = value.trimmed().section('/', 1);
    static const QRegularExpression digits("^[0-9]{1,3}$");
    QHostAddress parsed;
    return parsed.setAddress(address) && (!value.contains('/') || digits.match(prefix).hasMatch());
}

// A value handed to a tool as one argument must not read as an option.
bool isPlainValue(const QString& value) {
    if (value.trimmed().startsWith('-')) return false;
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Whether some process still accepts connections on a Unix socket file.
bool socketServed(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address{};
    if (static_cast<size_t>(name.size()) >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool served = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return served;
}

}  // namespace

WGQuick::WGQuick() = default;
WGQuick::~WGQuick() = default;

QString WGQuick::wgTool() {
    return QString::fromStdString(tool_launch::copyFolder()) + "/" + kWgToolName;
}

QString WGQuick::goTool() {
    return QString::fromStdString(tool_launch::copyFolder()) + "/" + kGoToolName;
}

void WGQuick::die(const QString& message) {
    lastError_ = message;
    LOG->error("WireGuard: {}", message.toStdString());
}

void WGQuick::refuse(const QString& message) {
    refused_ = true;
    die(message);
}

bool WGQuick::readBool(int& out, const QString& text) {
    if (text.toLower() == "true") {
        out = 1;
        return true;
    }
    if (text.toLower() == "false") {
        out = 0;
        return true;
    }
    die("'" + text + "' is neither true nor false");
    return false;
}

bool WGQuick::parseOptions(const QString& configFile, const QString& interfaceName) {
    LOG->debug("Start parsing WireGuard options...");
    WG_CONFIG.clear();
    ADDRESSES.clear();
    MTU.clear();
    DNS.clear();
    DNS_SEARCH.clear();
    TABLE.clear();
    PRE_UP.clear();
    POST_UP.clear();
    PRE_DOWN.clear();
    POST_DOWN.clear();
    SAVE_CONFIG = 0;
    lastError_.clear();
    refused_ = false;

    if (!QFileInfo::exists(configFile)) {
        die("'" + configFile + "' does not exist");
        return false;
    }
    CONFIG_FILE = configFile;
    static const QRegularExpression fileName("(^|/)([a-zA-Z0-9_=+.-]{1,15})\\.conf$");
    if (!fileName.match(configFile).hasMatch()) {
        die("The config file must be a valid interface name, followed by .conf");
        return false;
    }
    if (interfaceName.isEmpty()) {
        die("Failed to extract interface name from the config file path");
        return false;
    }
    INTERFACE = interfaceName;

    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        die("Failed to open config file for reading");
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    bool inInterface = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QString stripped = line.section('#', 0, 0).trimmed();
        const QString key = stripped.section('=', 0, 0).trimmed();
        const QString value = stripped.section('=', -1).trimmed();
        if (line.startsWith('[')) {
            inInterface = line == "[Interface]";
            WG_CONFIG += line + "\n";
            continue;
        }
        const int taken = inInterface ? takeInterfaceValue(key, value) : 0;
        if (taken < 0) return false;
        if (taken == 0) WG_CONFIG += line + "\n";
    }
    file.close();
    LOG->debug("INTERFACE: {}", INTERFACE.toStdString());
    LOG->debug("CONFIG_FILE: {}", CONFIG_FILE.toStdString());
    LOG->debug("{}", std::string(25, '-'));
    LOG->debug("TABLE: {}", TABLE.toStdString());
    LOG->debug("SAVE_CONFIG: {}", SAVE_CONFIG);
    return true;
}

int WGQuick::takeInterfaceValue(const QString& key, const QString& value) {
    static const QRegularExpression serverPattern("(^[0-9.]+$)|(^.*:.*$)");
    static const QStringList hooks{"PreUp", "PostUp", "PreDown", "PostDown"};
    if (hooks.contains(key)) {
        // They would run as root, with whatever the profile says.
        refuse("WireGuard configuration refused: " + key + " commands are not allowed");
        return -1;
    }
    if (key == "Address") {
        ADDRESSES = value.split(',');
        for (const QString& address : ADDRESSES) {
            if (isAddressValue(address)) continue;
            refuse("WireGuard configuration refused: Address '" + address + "' is no IP address");
            return -1;
        }
    } else if (key == "MTU") {
        static const QRegularExpression number("^[0-9]{1,5}$");
        if (!number.match(value).hasMatch()) {
            refuse("WireGuard configuration refused: MTU '" + value + "' is no number");
            return -1;
        }
        MTU = value;
    } else if (key == "DNS") {
        for (const QString& part : value.split(',')) {
            if (!isPlainValue(part)) {
                refuse("WireGuard configuration refused: DNS '" + part + "' is not allowed");
                return -1;
            }
            (serverPattern.match(part).hasMatch() ? DNS : DNS_SEARCH) << part;
        }
    } else if (key == "Table") {
        TABLE = value;
    } else if (key == "SaveConfig") {
        return readBool(SAVE_CONFIG, value) ? 1 : -1;
    } else {
        return 0;
    }
    return 1;
}

bool WGQuick::addIf() {
    const auto listed = MacPlatform::runTool(QStringList{wgTool(), "show", "interfaces"});
    if (listed.exitCode != 0) return false;
    if (!listed.outConsoleOutput.trimmed().isEmpty()) clearEarlierInterfaces(listed.outConsoleOutput);
    if (!createDirWireguard(kRunDir)) return false;
    return copyFileInWireguard(kRunDir);
}

void WGQuick::clearEarlierInterfaces(const QString& listed) {
    // Only our own tool, run by root: a wireguard-go of anyone else lives on.
    bool ended = false;
    for (pid_t pid : darwin::rootProcessesRunning(goTool().toStdString())) {
        if (!darwin::killProcessRunning(pid, goTool().toStdString()))
            LOG->warn("An earlier wireguard-go ({}) did not end", static_cast<int>(pid));
        else
            recovery::toolEnded("wg:" + std::to_string(pid));
        ended = true;
    }
    {
        std::lock_guard<std::mutex> lock(startedMutex_);
        started_.clear();
    }
    for (const QString& name : wg_output::interfaceNames(listed)) {
        const QString socket = runFile(name, ".sock");
        const QByteArray device = name.toUtf8();
        // An ended tool lets go of its socket and interface only after its
        // process image is gone; until then a new interface of that name is
        // refused as busy. A tool of someone else's keeps serving.
        if (ended) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((socketServed(socket) || ::if_nametoindex(device.constData()) != 0) &&
                   std::chrono::steady_clock::now() < deadline)
                ::usleep(10000);
        }
        if (socketServed(socket)) continue;
        QFile::remove(socket);
        QFile::remove(runFile(name, ".name"));
    }
}

bool WGQuick::createDirWireguard(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    return QDir().mkpath(path);
}

bool WGQuick::copyFileInWireguard(const QString& dir) {
    const QString nameFile = dir + "/" + INTERFACE + ".name";
    if (QFileInfo::exists(nameFile) && !QFile::remove(nameFile)) return false;
    // It holds the private key.
    if (!private_file::write(nameFile, WG_CONFIG.toUtf8())) LOG->error("Cannot write {}", nameFile.toStdString());
    CONFIG_FILE = nameFile;
    return true;
}

bool WGQuick::runWireguardGO() {
    const std::string tool = goTool().toStdString();
    const std::vector<pid_t> before = darwin::rootProcessesRunning(tool);
    const auto result = MacPlatform::runTool(QStringList{goTool(), "utun"});
    if (result.exitCode != 0) {
        clearDNS();
        return false;
    }
    // wireguard-go serves the interface from a process of its own: the one
    // that was not there before is ours to end.
    const std::vector<pid_t> after = darwin::rootProcessesRunning(tool);
    std::lock_guard<std::mutex> lock(startedMutex_);
    for (pid_t pid : after) {
        if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
        started_.push_back(pid);
        recovery::toolStarted("wg:" + std::to_string(pid), pid);
    }
    return true;
}

bool WGQuick::getRealInterface() {
    const QString nameFile = runFile(INTERFACE, ".name");
    if (!QFileInfo::exists(nameFile)) {
        die("Failed to open 'wg show interfaces' for reading");
        return false;
    }
    const auto listed = MacPlatform::runTool(QStringList{wgTool(), "show", "interfaces"});
    if (listed.exitCode != 0) {
        die("Fatal: interface empty");
        return false;
    }
    const QString name = listed.outConsoleOutput.trimmed();
    const QString socket = runFile(name, ".sock");
    if (wg_output::interfaceNames(name) != QStringList{name} || !QFileInfo::exists(socket)) {
        die("Failed to open 'wg show interfaces' for reading");
        return false;
    }
    const qint64 diff = (QFileInfo(nameFile).lastModified().toMSecsSinceEpoch() -
                         QFileInfo(socket).lastModified().toMSecsSinceEpoch()) /
                        1000;
    if (diff < -1 || diff > 1) {
        die("diff >= 2 || diff <= -2");
        return false;
    }
    REAL_INTERFACE = name;
    return true;
}

bool WGQuick::addAddr(const QString& address) {
    const QString trimmed = address.trimmed();
    QStringList command{"ifconfig", REAL_INTERFACE};
    if (trimmed.contains(':')) {
        command << "inet6" << trimmed << "alias";
    } else {
        const QStringList parts = trimmed.split('/');
        const QString ip = parts.size() == 2 ? parts[0] : trimmed;
        command << "inet" << ip << ip << "alias";
    }
    return MacPlatform::runCMD_posix(command).exitCode == 0;
}

bool WGQuick::setMTU() {
    if (!MTU.isEmpty())
        return MacPlatform::runCMD_posix(QStringList{"ifconfig", REAL_INTERFACE, "mtu", MTU}).exitCode == 0;
    const auto netstat = MacPlatform::runCMD_posix(QStringList{"netstat", "-nr", "-f", "inet"});
    if (netstat.exitCode != 0) return false;
    const QString defaultIf = wg_output::defaultInterface(netstat.outConsoleOutput);
    int base = 1500;
    if (!defaultIf.isEmpty()) {
        const auto shown = MacPlatform::runCMD_posix(QStringList{"ifconfig", defaultIf});
        if (shown.exitCode != 0) return false;
        const int found = wg_output::mtu(shown.outConsoleOutput);
        if (found >= 1) base = found;
    }
    const int target = base - 80;
    const auto tunnel = MacPlatform::runCMD_posix(QStringList{"ifconfig", REAL_INTERFACE});
    if (tunnel.exitCode != 0) return false;
    if (wg_output::mtu(tunnel.outConsoleOutput) == target) return true;
    return MacPlatform::runCMD_posix(QStringList{"ifconfig", REAL_INTERFACE, "mtu", QString::number(target)})
               .exitCode == 0;
}

bool WGQuick::upIf() {
    return MacPlatform::runCMD_posix(QStringList{"ifconfig", REAL_INTERFACE, "up"}).exitCode == 0;
}

void WGQuick::clearDNS() {
    DNS.clear();
    DNS_SEARCH.clear();
    SERVICE_DNS.clear();
    SERVICE_DNS_SEARCH.clear();
}

bool WGQuick::stopStartedProcesses() {
    bool ended = true;
    for (pid_t pid : started_) {
        if (darwin::killProcessRunning(pid, goTool().toStdString())) {
            recovery::toolEnded("wg:" + std::to_string(pid));
            continue;
        }
        LOG->error("wireguard-go ({}) did not end", static_cast<int>(pid));
        ended = false;
    }
    if (ended) {
        std::lock_guard<std::mutex> lock(startedMutex_);
        started_.clear();
    }
    return ended;
}

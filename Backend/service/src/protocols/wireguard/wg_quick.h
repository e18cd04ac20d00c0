#pragma once

#include <sys/types.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <vector>

// The wg-quick procedure for macOS, run inside the daemon without a shell:
// reads a WireGuard configuration, starts wireguard-go ("zorvikx5-go"),
// configures the utun interface it creates with wg ("zorvikx5-wg") and the
// system's network tools, routes and DNS, and takes all of it down again.
// One thread at a time; the WireGuard runner owns one.
class WGQuick {
public:
    WGQuick();
    ~WGQuick();

    bool parseOptions(const QString& configFile, const QString& interfaceName);
    bool readBool(int& out, const QString& text);
    void die(const QString& message);

    bool cmdUp();
    bool cmdUpUtun();
    bool cmdDown();

    bool addIf();
    bool createDirWireguard(const QString& path);
    bool copyFileInWireguard(const QString& dir);
    bool runWireguardGO();
    bool getRealInterface();
    bool addAddr(const QString& address);
    bool setMTU();
    bool upIf();
    void clearDNS();

    bool collectGateways();
    bool collectEndpoints();
    bool collectNewServiceDNS();
    bool delRoutes();
    bool delIf();

    bool setConfig();
    bool addRoute(const QString& network);
    bool setEndpointDirectRoute();
    bool setDNS();
    bool delDNS();
    void saveConfig();
    bool executeHooks(const QStringList& hooks);

    // The text of the last failure (also logged), empty after a success of
    // parseOptions; `refused` tells a configuration refused for its content.
    QString lastError() const { return lastError_; }
    bool refused() const { return refused_; }
    // The wireguard-go processes this object started and has not ended; a
    // status request reads them from the service thread while a start runs.
    std::vector<pid_t> startedProcesses() const {
        std::lock_guard<std::mutex> lock(startedMutex_);
        return started_;
    }

    static constexpr const char* kRunDir = "/var/run/wireguard";
    static constexpr const char* kWgToolName = "zorvikx5-wg";
    static constexpr const char* kGoToolName = "zorvikx5-go";
    // The checked copies the WireGuard runner made of the package's tools.
    static QString wgTool();
    static QString goTool();

    QString REAL_INTERFACE;
    QString GATEWAY4;
    QString GATEWAY6;
    QStringList ENDPOINTS;
    QMap<QString, QString> SERVICE_DNS;
    QMap<QString, QString> SERVICE_DNS_SEARCH;
    QString CONFIG_FILE;
    QString WG_CONFIG;
    QString INTERFACE;
    QStringList ADDRESSES;
    QString MTU;
    QStringList DNS;
    QStringList DNS_SEARCH;
    QString TABLE;
    QStringList PRE_UP;
    QStringList POST_UP;
    QStringList PRE_DOWN;
    QStringList POST_DOWN;
    int32_t AUTO_ROUTE6 = 0;
    int32_t AUTO_ROUTE4 = 0;
    int32_t SAVE_CONFIG = 0;

private:
    // One [Interface] line: 1 when it is a setting handled here (stored),
    // 0 when it is passed on to wg, -1 when the configuration is refused.
    int takeInterfaceValue(const QString& key, const QString& value);
    void refuse(const QString& message);
    // Ends the wireguard-go processes of this object; false when one stays.
    bool stopStartedProcesses();
    // Ends wireguard-go processes left by an earlier daemon and removes the
    // files of interfaces nobody serves any more.
    void clearEarlierInterfaces(const QString& listed);

    QString lastError_;
    bool refused_ = false;
    // Changed under startedMutex_ (only by the thread running this object).
    std::vector<pid_t> started_;
    mutable std::mutex startedMutex_;
};

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace utils_test {

// The daemon's driver of the macOS network tools (route, netstat, ifconfig,
// networksetup): runners, routes, interface and DNS commands, and the saved
// DNS settings of every network service. Commands are argument vectors,
// never shell lines.
class MacPlatform {
public:
    struct ProcessResult {
        int32_t exitCode = 3;  // 0: the tool exited with 0; 3: anything else
        QString outConsoleOutput;
        QString outConsoleError;
    };

    struct NetStat {
        QString outDestination;
        QString outGatewayIp;
        QString outInterfaceName;
    };

    enum RouteType : int32_t { Host = 0, Net = 1 };

    enum RouteCode : int32_t {
        NoCode = 0,
        MustBeRoot = 1,
        BadAddress = 2,
        FileExists = 3,
        NotInTable = 4,
        NetworkUnreachable = 5,
        AddHost = 6,
        DeleteHost = 7,
        AddNet = 8,
        DeleteNet = 9,
    };

    enum IfConfigInterfaceType : int32_t { Up = 0, Down = 1 };

    enum IfConfigCode : int32_t { PermissionDenied = 0, BadValue = 1, DoesNotExist = 2, Success = 3 };

    MacPlatform() = default;
    ~MacPlatform() = default;

    // Runners: a program followed by its arguments. The text form splits a
    // command line at blanks, double quotes keeping words together.
    static ProcessResult runCMD_posix(const QStringList& command);
    static ProcessResult runCMD_posix(const QString& commandLine);
    // The same for one of the package's tools: in the tool environment
    // (darwin::toolEnvironment()), nothing of the daemon's.
    static ProcessResult runTool(const QStringList& command);
    static ProcessResult runCMD(const QStringList& command);  // gives up after 4 s
    static QStringList splitCommandLine(const QString& commandLine);

    // Routes.
    static ProcessResult routeAdd(const QString& destination, const QString& gateway, RouteType type);
    static ProcessResult routeDelete(const QString& destination, const QString& gateway, RouteType type);
    static RouteCode routeFindCode(const QString& output);
    static QString routeType(RouteType type);
    static bool checkIPv4Format(const QString& text);
    static NetStat findRoute(const QString& destination, const QString& gateway = {});

    // Tunnel interface and DNS servers of one network service.
    static ProcessResult ifConfig(const QString& address, const QString& destination, IfConfigInterfaceType type);
    static IfConfigCode ifConfigFindCode(const QString& output);
    static ProcessResult addDNS(const QString& service, const QStringList& servers);
    static ProcessResult delDNS(const QString& service, const QStringList& servers);

    // Fixed scripts over every network service.
    static void updateDns();   // restores from the backup files
    static bool isEmptyDns();  // no service has exactly one IPv4 server
    static void cleanDns();

    // True when the launch failed.
    static bool restartApplication(const QString& path);
    static bool turnOffInternet();

    // Saved DNS settings of every network service. Each operation holds the
    // maps for its whole run: the OpenVPN runner records on a thread of its own.
    static bool collectNewServiceDNS();
    static bool setDNS();
    static bool delDNS();
    // delDNS for the named services only (those recorded).
    static bool writeBack(const QStringList& services);
    // Gives back the search domains setDNS reset and nothing else (it resets
    // nothing else): no run when it reset nothing. A service of backAlready
    // has them back (openvpn's DNS script gave them back): it is left as it
    // is, unasked. False when one could not be written back; it stays held.
    static bool giveBackReset(const QStringList& backAlready = {});
    // What the last recording holds, service by service; a setting it could
    // not record is empty.
    struct RecordedDns {
        QString service;
        QString servers;
        QString domains;
    };
    static QList<RecordedDns> recordedDns();

    // Argument safety: texts from the client that become tool arguments.
    static bool isSafeAddressArgument(const QString& text);
    static bool isSafeNameArgument(const QString& text);

private:
    static ProcessResult runWith(const QStringList& command, bool toolEnvironment);
    // exitCode 3 and the reason; nothing is run.
    static ProcessResult refusedArgument(const QString& text);
    static bool collectLocked();
    static bool writeBackLocked(const QStringList& services);

    static QMap<QString, QString> serviceDns_;
    static QMap<QString, QString> serviceDnsSearch_;
    // Services whose search domains setDNS cleared and delDNS has not yet written back.
    static QMap<QString, QString> searchDomainsHeld_;
};

}  // namespace utils_test

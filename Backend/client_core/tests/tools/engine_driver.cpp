// Drives the connection engine through vpn::ServiceManager as the
// application does, against the real helper daemon. Staged signed as a
// package's Contents/MacOS/Kestrava so the daemon serves it.
//
//   Kestrava [--udp FILE] [--tcp FILE] [--credentials FILE] [--xray FILE] [--other-udp FILE]
//
// Reads one command a line on standard input:
//   connect P[,P...]   connectVPN with those protocols (OpenVpnUdp, OpenVpnTcp, Wireguard, ...)
//   connect-twice P Q  connectVPN(P) and, in the same turn, connectVPN(Q) with the --other-udp profile
//   connect-disconnect P  connectVPN(P) and, in the same turn, disconnectVPN, then waitDisconnecting
//   disconnect         disconnectVPN, then waitDisconnecting
//   adapter            the live OpenVPN attempt's device as it read it
//   limit MS           the OpenVPN start limit for later attempts
//   xraylimit MS       the Xray stage limit for later attempts
//   bridgelimit MS     the tun-to-SOCKS bridge stage limit for later attempts
//   cleanup            the facade's clean-up
//   quit
// and prints every engine signal with its arguments and the ms since the
// last connect call, e.g. "812 connectionConnected {3 OpenVpnUdp ok} [] false".
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine_support.h"
#include "connection_manager/connection_manager.h"
#include "helper/helper_mac.h"
#include "protocols/ovpn/openvpn_connection.h"
#include "service_manager/service_manager.h"

using namespace engine_test;

namespace {

std::mutex g_out;
QElapsedTimer g_since;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::cout << (g_since.isValid() ? g_since.elapsed() : 0) << " " << line << std::endl;
}

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The daemon here is started by the test or the run command, not installed.
class DriverLink : public Helper_mac {
public:
    using Helper_mac::Helper_mac;
    bool checkHelper() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    VpnServerInformation info;
    VpnServerInformation other;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--udp")
            info.openVpnConfig = readFile(argv[i + 1]);
        else if (option == "--other-udp")
            other.openVpnConfig = readFile(argv[i + 1]);
        else if (option == "--tcp")
            info.openVpnConfigTcp = readFile(argv[i + 1]);
        else if (option == "--credentials")
            info.credentialsPath = argv[i + 1];
        else if (option == "--xray")
            info.xrayConfig = readFile(argv[i + 1]);
    }
    vpn::ServiceManager::setHelperFactory_test(
        [](QObject* parent) { return std::shared_ptr<IHelper>(std::make_shared<DriverLink>(parent)); });
    auto manager = std::make_unique<vpn::ServiceManager>();
    auto* m = manager.get();
    QObject::connect(m, &vpn::ServiceManager::initHelperFinished,
                     [](vpn::HelperState s) { say("initHelperFinished " + std::string(enum_name::name(s))); });
    QObject::connect(m, &vpn::ServiceManager::connectionConnecting,
                     [](P p) { say("connectionConnecting " + name(p)); });
    QObject::connect(m, &vpn::ServiceManager::connectionConnected,
                     [](const ClientCommunication::ProtocolResult& r,
                        const QList<ClientCommunication::ProtocolResult>& l, bool multi) {
                         say("connectionConnected " + text(r) + " " + text(l) + (multi ? " true" : " false"));
                     });
    QObject::connect(m, &vpn::ServiceManager::connectionDisconnecting,
                     [](P p) { say("connectionDisconnecting " + name(p)); });
    QObject::connect(m, &vpn::ServiceManager::connectionDisconnected,
                     [](P p) { say("connectionDisconnected " + name(p)); });
    QObject::connect(m, &vpn::ServiceManager::connectionReconnecting,
                     [](P p) { say("connectionReconnecting " + name(p)); });
    QObject::connect(m, &vpn::ServiceManager::connectionError,
                     [](const QList<ClientCommunication::ProtocolResult>& l, bool multi) {
                         say("connectionError " + text(l) + (multi ? " true" : " false"));
                     });
    QObject::connect(m, &vpn::ServiceManager::connectionCrash,
                     [](P p, const vpn::ErrorEnums& e) { say("connectionCrash " + name(p) + " " + text(e)); });
    QObject::connect(m, &vpn::ServiceManager::servicesError,
                     [](vpn::ServiceError e) { say("servicesError " + std::to_string(static_cast<int>(e))); });
    m->start();

    // Ends after "quit" or at the end of the input, having posted the quit:
    // nothing it posts can outlive the application.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            QMetaObject::invokeMethod(
                &app,
                [&, line] {
                    const QString command = QString::fromStdString(line);
                    const QString verb = command.section(' ', 0, 0);
                    const QString argument = command.section(' ', 1);
                    const auto protocolsOf = [](const QString& list) {
                        std::vector<P> protocols;
                        for (const QString& word : list.split(',', Qt::SkipEmptyParts))
                            for (int i = 0; i <= 9; ++i)
                                if (word.toStdString() == enum_name::name(static_cast<P>(i)))
                                    protocols.push_back(static_cast<P>(i));
                        return protocols;
                    };
                    const auto connectWith = [&](const VpnServerInformation& server, const QString& list) {
                        const bool accepted = manager && manager->connectVPN(server, protocolsOf(list));
                        say(std::string("connectVPN ") + (accepted ? "true" : "false"));
                    };
                    if (verb == "connect") {
                        g_since.start();
                        connectWith(info, argument);
                    } else if (verb == "connect-twice") {
                        g_since.start();
                        connectWith(info, argument.section(' ', 0, 0));
                        connectWith(other, argument.section(' ', 1, 1));
                    } else if (verb == "connect-disconnect") {
                        g_since.start();
                        connectWith(info, argument);
                        const bool accepted = manager && manager->disconnectVPN();
                        say(std::string("disconnectVPN ") + (accepted ? "true" : "false"));
                        if (manager) manager->waitDisconnecting();
                        say("waitDisconnecting returned");
                    } else if (verb == "adapter") {
                        const auto* openvpn = manager ? dynamic_cast<const Connection::OpenVPNConnection*>(
                                                            manager->connectionManager_test()->connection())
                                                      : nullptr;
                        say("adapter " +
                            (openvpn ? openvpn->adapterInfo().adapterName.toStdString() : std::string("(none)")));
                    } else if (verb == "disconnect") {
                        const bool accepted = manager && manager->disconnectVPN();
                        say(std::string("disconnectVPN ") + (accepted ? "true" : "false"));
                        if (manager) manager->waitDisconnecting();
                        say("waitDisconnecting returned");
                    } else if (verb == "limit") {
                        qputenv("KESTRAVA_TEST_OPENVPN_LIMIT_MS", argument.toUtf8());
                        say("limit " + argument.toStdString());
                    } else if (verb == "xraylimit") {
                        qputenv("KESTRAVA_TEST_XRAY_LIMIT_MS", argument.toUtf8());
                        say("xraylimit " + argument.toStdString());
                    } else if (verb == "bridgelimit") {
                        qputenv("KESTRAVA_TEST_BRIDGE_LIMIT_MS", argument.toUtf8());
                        say("bridgelimit " + argument.toStdString());
                    } else if (verb == "cleanup") {
                        QElapsedTimer t;
                        t.start();
                        manager.reset();
                        say("cleanup done in " + std::to_string(t.elapsed()) + " ms");
                    }
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    input.join();
    manager.reset();
    return code;
}

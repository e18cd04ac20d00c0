// Drives the network environment as the application does, through
// vpn::ServiceManager and the real helper daemon. Staged signed as a
// package's Contents/MacOS/Kestrava so the daemon serves it.
//
//   Kestrava [--udp FILE] [--credentials FILE]
//
// Reads one command a line on standard input:
//   fw-on IP A,B LAN       the firewall client's firewallOn (whitelist A,B; LAN 0 or 1)
//   fw-read                a new firewall client's reading of pf
//   fw-anchor NAME         the rules of one anchor, as the daemon lists them
//   fw-off                 firewallOff
//   fw-state               the firewall client's own idea of its rules: on or off, and the whitelist
//   fw-boot 0|1 ITEM,ITEM  enableFirewallOnBoot(on, items), each item percent-encoded
//   fw-tunnel NAME [D,D]   setInterfaceToSkip_posix: the tunnel's device (and its DNS servers) in the VPN anchor
//   st-settings MODE H,H [PROTOCOL]  the split-tunnel manager's setSettings (include or
//                          exclude; OpenVpnUdp unless a protocol name is given)
//   xray-up [FILE] | xray-down  the daemon's Xray road through the link's senders
//   connect | disconnect   one OpenVPN (UDP) connection
//   st-start | st-stop     the manager's start and stop
//   delete                 the facade's clean-up, which deletes the manager
//   new                    a new facade, started
//   quit
// and prints one line per answer and engine signal.
#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "engine_support.h"
#include "firewall/firewall_controller_client.h"
#include "helper/helper_mac.h"
#include "service_manager/service_manager.h"
#include "split_tunneling/i_split_tunnel_manager.h"
#include "test_limits.h"

using namespace engine_test;

namespace {

void say(const std::string& line) {
    std::cout << "0 " << line << std::endl;
}

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class DriverLink : public Helper_mac {
public:
    using Helper_mac::Helper_mac;
    bool checkHelper() override { return true; }
};

Helper_mac* g_link = nullptr;

std::string sorted(const QSet<QString>& set) {
    QStringList list = set.values();
    std::sort(list.begin(), list.end());
    return list.join(',').toStdString();
}

QSet<QString> setOf(const QString& text) {
    const QStringList list = text.split(',', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// Waits until the command's output holds text.
bool outputShows(uint32_t cmdId, const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_limits::scaled(30000));
    do {
        ServiceCommunication::CmdAnswer answer;
        if (g_link->getUnblockingCmdStatus(cmdId, P::XRay, answer) && answer.log.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// xray with a SOCKS inbound (the configuration from file when one is named,
// its quotes escaped as the client sends them), the bridge, its device
// address, then DNS and routes.
bool xrayUp(const QString& file) {
    QString config = R"({\"inbounds\":[{\"listen\":\"127.0.0.1\",\"port\":10801,\"protocol\":\"socks\",)"
                     R"(\"settings\":{\"udp\":true}}],\"outbounds\":[{\"protocol\":\"freedom\"}]})";
    if (!file.isEmpty()) config = readFile(file).trimmed().replace('"', "\\\"");
    uint32_t xray = 0;
    uint32_t bridge = 0;
    ServiceCommunication::CmdAnswer up;
    return g_link->executeXray(config, "203.0.113.7", xray) == IHelper::ExecuteError::Success &&
           outputShows(xray, "started") && g_link->executeXrayWintunTunnel(bridge) == IHelper::ExecuteError::Success &&
           outputShows(bridge, "tun://utun123") && g_link->ifConfig(up) &&
           g_link->updateDnsXrayWintunTunnel(bridge, 0) == IHelper::ExecuteError::Success;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    VpnServerInformation info;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--udp")
            info.openVpnConfig = readFile(argv[i + 1]);
        else if (option == "--credentials")
            info.credentialsPath = argv[i + 1];
    }
    vpn::ServiceManager::setHelperFactory_test([](QObject* parent) {
        auto link = std::make_shared<DriverLink>(parent);
        g_link = link.get();
        return std::shared_ptr<IHelper>(link);
    });
    std::unique_ptr<vpn::ServiceManager> manager;
    const auto newFacade = [&] {
        manager = std::make_unique<vpn::ServiceManager>();
        auto* m = manager.get();
        QObject::connect(m, &vpn::ServiceManager::initHelperFinished,
                         [](vpn::HelperState s) { say("initHelperFinished " + std::string(enum_name::name(s))); });
        QObject::connect(m, &vpn::ServiceManager::connectionConnected,
                         [](const ClientCommunication::ProtocolResult& r,
                            const QList<ClientCommunication::ProtocolResult>&,
                            bool) { say("connectionConnected " + text(r)); });
        QObject::connect(m, &vpn::ServiceManager::connectionDisconnected,
                         [](P p) { say("connectionDisconnected " + name(p)); });
        QObject::connect(m, &vpn::ServiceManager::connectionError,
                         [](const QList<ClientCommunication::ProtocolResult>& l, bool) {
                             say("connectionError " + text(l));
                             // What the tool said, while the daemon still holds it: why it failed.
                             for (const auto& r : l) {
                                 ServiceCommunication::CmdAnswer answer;
                                 if (!g_link->getUnblockingCmdStatus(r.cmdId, r.protocol, answer)) continue;
                                 for (const QString& line : QString::fromStdString(answer.log).split('\n'))
                                     std::cout << "tool " << line.toStdString() << std::endl;
                             }
                         });
        QObject::connect(m, &vpn::ServiceManager::splitTunnelError,
                         [](P p, const vpn::ErrorEnums& e) { say("splitTunnelError " + name(p) + " " + text(e)); });
        m->start();
    };
    newFacade();

    // Ends after "quit" or at the end of the input, having posted the quit:
    // nothing it posts can outlive the application.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            QMetaObject::invokeMethod(
                &app,
                [&, line] {
                    const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
                    const QString verb = words.value(0);
                    vpn::ISplitTunnelManager* st = manager ? manager->splitTunnelManager() : nullptr;
                    if (verb == "fw-on") {
                        const bool ok = FirewallControllerClient::instance(g_link).firewallOn(words.value(1),
                                                                                              setOf(words.value(2)),
                                                                                              words.value(3) == "1",
                                                                                              false);
                        say(std::string("firewallOn ") + (ok ? "true" : "false"));
                    } else if (verb == "fw-read") {
                        FirewallControllerClient fresh(g_link);
                        FirewallControllerClient::FirewallState state;
                        fresh.getFirewallStateFromPfctl(state);
                        say("fw-read pf=" + std::to_string(state.isPfEnabled) +
                            " anchors=" + std::to_string(state.isAnchorsPresent) +
                            " loaded=" + std::to_string(fresh.firewallActualState()) + " ips=" + sorted(state.ips));
                    } else if (verb == "fw-anchor") {
                        QString rules;
                        g_link->getFirewallRules(vpn::CmdIpVersion::IPv4, "", words.value(1), rules);
                        say("fw-anchor " + std::to_string(rules.split('\n', Qt::SkipEmptyParts).size()));
                    } else if (verb == "fw-state") {
                        const FirewallControllerClient& client = FirewallControllerClient::instance(g_link);
                        say("fw-state on=" + std::to_string(client.isFirewallEnabled_test()) +
                            " ips=" + sorted(client.whitelistIps_test()));
                    } else if (verb == "fw-boot") {
                        QSet<QString> items;
                        for (const QString& item : words.value(2).split(',', Qt::SkipEmptyParts))
                            items.insert(QUrl::fromPercentEncoding(item.toUtf8()));
                        const bool ok =
                            FirewallControllerClient::instance(g_link).enableFirewallOnBoot(words.value(1) == "1",
                                                                                            items);
                        say(std::string("fw-boot ") + (ok ? "true" : "false"));
                    } else if (verb == "new") {
                        newFacade();
                        say("new");
                    } else if (verb == "fw-off") {
                        const bool ok = FirewallControllerClient::instance(g_link).firewallOff();
                        say(std::string("firewallOff ") + (ok ? "true" : "false"));
                    } else if (verb == "fw-tunnel") {
                        FirewallControllerClient::instance(g_link).setInterfaceToSkip_posix(
                            words.value(1), words.value(2).split(',', Qt::SkipEmptyParts));
                        say("fw-tunnel " + words.value(1).toStdString());
                    } else if (verb == "st-settings") {
                        const auto mode = words.value(1) == "include" ? vpn::SplitTunnelingMode::Inclusive
                                                                      : vpn::SplitTunnelingMode::Exclusive;
                        P protocol = P::OpenVpnUdp;
                        for (int i = 0; i <= 9; ++i)
                            if (words.value(3).toStdString() == enum_name::name(static_cast<P>(i)))
                                protocol = static_cast<P>(i);
                        const bool ok = st && st->setSettings(mode, protocol,
                                                              words.value(2).split(',', Qt::SkipEmptyParts), "");
                        say(std::string("setSettings ") + (ok ? "true" : "false"));
                    } else if (verb == "xray-up") {
                        say(std::string("xray-up ") + (xrayUp(words.value(1)) ? "ok" : "failed"));
                    } else if (verb == "xray-down") {
                        ServiceCommunication::CmdAnswer answer;
                        g_link->executeTaskKill(P::XRay, 0, "", "", answer);
                        say("xray-down " + std::to_string(answer.executed));
                    } else if (verb == "connect") {
                        const bool ok = manager && manager->connectVPN(info, {P::OpenVpnUdp});
                        say(std::string("connectVPN ") + (ok ? "true" : "false"));
                    } else if (verb == "disconnect") {
                        if (manager && manager->disconnectVPN()) manager->waitDisconnecting();
                        say("disconnected");
                    } else if (verb == "st-start") {
                        say("start " + std::to_string(st ? static_cast<int>(st->start()) : -1));
                    } else if (verb == "st-stop") {
                        say(std::string("stop ") + (st && st->stop() ? "true" : "false"));
                    } else if (verb == "delete") {
                        manager.reset();
                        say("deleted");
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

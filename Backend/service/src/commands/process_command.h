#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/ipc/cmd_answer.h"
#include "common/ipc/helper_command.h"
#include "common/ipc/request_loader.h"

// The process that wrote a request, as the kernel reports it. Files a request
// names are opened with this user's rights, never the daemon's.
struct RequestSender {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// The daemon's command table and dispatcher. Every request's record is read
// with the checked reader before any handler runs, so a handler only ever
// sees a whole, well-formed record of its command's type.
class ProcessCommand {
public:
    using Answer = ServiceCommunication::CmdAnswer;
    using Record = ServiceCommunication::RequestRecord;
    using Handler = Answer (*)(const Record& record);
    using CommandMap = std::map<ServiceCommunication::HelperCommand, Handler>;

    static ProcessCommand& instance();

    static Answer processCommand(uint32_t cmdId, const std::string& payload, const RequestSender& sender = {});
    static bool processCommand(ServiceCommunication::HelperCommand command, const std::string& payload, Answer& answer,
                               const RequestSender& sender = {});

    // The sender of the request this thread is handling; the default,
    // nobody, outside a request.
    static const RequestSender& currentSender();

    // Commands answered on the service thread as they come: they take no
    // handler lock and never wait on another request. Unknown ones count.
    static bool answeredAtOnce(uint32_t cmdId);

    // Everyone's clean-up (sleep, restart, shutdown, log-out, the daemon's
    // end): stop every tool the daemon started and switch split tunnelling
    // off. pf rules stay as they are. Runs under the handler lock; starts
    // still under way are dropped.
    void onClientAppDisconnected();
    // One user's clean-up, once that user's last connection closed: the same
    // for that user's tools and requests only. Tunnel state another user's
    // running work holds (the runners, split tunnelling) stays as it is. pf
    // the user changed is given back without the handler lock (pfctl's
    // flush takes as long as the load), pf the user's until then.
    void onClientAppDisconnected(uid_t user);

    // Split-tunnel calls for the daemon's own use (the clean-up); zero answers.
    static Answer sendConnectStatus_(bool isConnected, protocol::VpnProtocolType protocol,
                                     const ServiceCommunication::AdapterGatewayInfo& defaultAdapter,
                                     const ServiceCommunication::AdapterGatewayInfo& vpnAdapter,
                                     const std::string& connectedIp, const std::string& remoteIp);
    static Answer splitTunnelingSettings_(bool isActive, vpn::SplitTunnelingMode mode, bool allowLanTraffic,
                                          const std::vector<std::string>& files, const std::vector<std::string>& ips,
                                          const std::vector<std::string>& hosts);

    static const CommandMap bCommands;

private:
    ProcessCommand() = default;
};

// Each area of commands adds its handlers to the map.
namespace commands {
void addOtherCommands(ProcessCommand::CommandMap& map);
void addTunnelCommands(ProcessCommand::CommandMap& map);
void addFirewallCommands(ProcessCommand::CommandMap& map);
// One user's clean-up: pf changed on that user's request is given back as
// the daemon found it (the system's ruleset, enabled or not as it was).
void givePfBackOf(uid_t user);
// One user's clean-up: the tunnel reported down to split tunnelling, before
// that user's pf is given back.
void reportTunnelDownOf(uid_t user);
// One user's clean-up: link-layer addresses changed on that user's request
// are given back.
void giveLinkAddressesBack(uid_t user);
}  // namespace commands

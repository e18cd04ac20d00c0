#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/ipc/cmd_answer.h"
#include "common/ipc/helper_command.h"
#include "common/ipc/request_loader.h"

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

    static Answer processCommand(uint32_t cmdId, const std::string& payload);
    static bool processCommand(ServiceCommunication::HelperCommand command, const std::string& payload,
                               Answer& answer);

    // The tunnel is down and the client gone: stop every tool the daemon
    // started and switch split tunnelling off. pf rules stay as they are.
    void onClientAppDisconnected();

    static const CommandMap bCommands;

private:
    ProcessCommand() = default;
};

// Each area of commands adds its handlers to the map.
namespace commands {
void addOtherCommands(ProcessCommand::CommandMap& map);
void addTunnelCommands(ProcessCommand::CommandMap& map);
}  // namespace commands

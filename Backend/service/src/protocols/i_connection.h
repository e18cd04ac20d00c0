#pragma once

#include <cstdint>
#include <vector>

#include "common/ipc/cmd_answer.h"
#include "common/ipc/request_loader.h"

// A runner of one kind of VPN tool. It starts, stops and reports only the
// tool it started itself.
class IConnection {
public:
    virtual ~IConnection() = default;
    // The start request's record, already read and checked.
    virtual ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) = 0;
    virtual ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) = 0;
    virtual ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) = 0;
    // The process runner's commands a stop of this runner would end and
    // forget (the last ones it started); none for a runner without such.
    virtual std::vector<uint32_t> currentCommands() const { return {}; }
    // Whether changes of its last start to the machine (DNS, routes) stand
    // until its stop gives them back, whether or not its tool still runs.
    virtual bool hasChangesToUndo() const { return false; }
};

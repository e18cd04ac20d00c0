#pragma once

#include <sys/types.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/global/shared_types.h"

// The daemon's runner of long-lived tool processes, addressed by command id.
class IExecuteCmd {
public:
    struct CmdInfo {
        uint32_t id = 0;
        bool isFinished = false;
        protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
        uid_t owner = static_cast<uid_t>(-1);  // the user whose request started it
    };

    // Status of a command whose process still runs; every other state is 0.
    static constexpr uint32_t kStatusRunning = 2;

    virtual ~IExecuteCmd() = default;

    virtual void clearAllCmds() = 0;
    virtual std::vector<CmdInfo> getAllCmd() = 0;
    virtual void clearCmd(uint32_t id) = 0;
    virtual uint32_t getStatus(uint32_t id, protocol::VpnProtocolType protocol, std::string& log) = 0;

    // Once per tracked command whose process ended without the runner
    // stopping it: protocol, command id, exit status 0, final text. Emitted on
    // the command's reader thread with no lock of the runner held.
    boost::signals2::signal<void(protocol::VpnProtocolType, uint32_t, bool, const std::string&)> processFinished;
    // The same, with the user whose request started the command.
    boost::signals2::signal<void(uid_t, protocol::VpnProtocolType, uint32_t, bool, const std::string&)>
        processFinishedFor;
};

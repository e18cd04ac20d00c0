#pragma once

#include <cstdint>
#include <string>

#include "common/global/shared_types.h"

// The daemon's answer to every request, and the record of a notice it pushes
// on its own. Members are in wire order.

namespace ServiceCommunication {

struct CmdAnswer {
    uint32_t cmdId = 0;      // tool command the answer concerns
    uint32_t reserved1 = 0;
    int32_t executed = 0;    // 1 when the request was carried out
    bool succeeded = false;
    std::string output;
    std::string error;
    vpn::ExitCode exitCode = vpn::ExitCode::Undefined;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    std::string log;
    int32_t reserved3 = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar & cmdId & reserved1 & executed & succeeded & output & error & exitCode & protocol & log & reserved3;
    }
};

// Version of the helper daemon as the client compares it; never sent.
struct CmdServiceVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar & major & minor & patch;
    }
};

}  // namespace ServiceCommunication

#pragma once

#include <cstdint>
#include <string>

#include "common/global/shared_types.h"

// The daemon's answer to every request, and the record of a notice it pushes
// on its own. Members are in wire order.

namespace ServiceCommunication {

struct CmdAnswer {
    uint32_t cmdId = 0;  // tool command the answer concerns
    uint32_t reserved1 = 0;
    int32_t executed = 0;  // 1 when the request was carried out
    bool succeeded = false;
    std::string output;
    std::string error;
    vpn::ExitCode exitCode = vpn::ExitCode::Undefined;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    std::string log;
    int32_t reserved3 = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& cmdId& reserved1& executed& succeeded& output& error& exitCode& protocol& log& reserved3;
    }
};

// The daemon writes one answer per request: its text is written here exactly
// as the Boost text archive writes it (no header; class information "0 0",
// numbers and lengths in the classic form, a text after its length), without
// the stream and the locales the archive builds for every record, which cost
// more than the rest of a request.
inline std::string toArchiveText(const CmdAnswer& answer) {
    std::string text;
    text.reserve(48 + answer.output.size() + answer.error.size() + answer.log.size());
    text += "0 0";
    const auto number = [&text](auto value) {
        text += ' ';
        text += std::to_string(value);
    };
    const auto words = [&](const std::string& value) {
        number(value.size());
        text += ' ';
        text += value;
    };
    number(answer.cmdId);
    number(answer.reserved1);
    number(answer.executed);
    number(answer.succeeded ? 1 : 0);
    words(answer.output);
    words(answer.error);
    number(static_cast<int>(answer.exitCode));
    number(static_cast<int>(answer.protocol));
    words(answer.log);
    number(answer.reserved3);
    return text;
}

// Version of the helper daemon as the client compares it; never sent.
struct CmdServiceVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& major& minor& patch;
    }
};

}  // namespace ServiceCommunication

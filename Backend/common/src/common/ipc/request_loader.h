#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/ipc/checked_reader.h"
#include "common/ipc/command_records.h"
#include "common/ipc/helper_command.h"

// Which record each command carries, and a checked load of it.

namespace ServiceCommunication {

// One alternative per request record; the index is the record's kind.
using RequestRecord =
    std::variant<std::monostate, CmdGetStatus, CmdClearCmds, CmdTaskKill, CmdStartOpenVPN, CmdStartXray,
                 CmdStartWintunTunnel, CmdStartShadowSocks, CmdStartWireGuard, CmdSendConnectStatus,
                 CmdSplitTunnelingSettings, CmdClearFirewallRules, CmdCheckFirewallState, CmdSetFirewallRules,
                 CmdGetFirewallRules, CmdSetFirewalOnBoot, CmdSetApplicationPath, CmdSetMacAddress,
                 CmdSetMacSpoofingOnBoot, CmdFirewallOn, CmdAddHosts, CmdDisableDnsTraffic, CmdResetNetworkAdapter,
                 CmdDefaultDns, CmdWmicGetConfigErrorCode, CmdCloseTcpConnections, CmdChangeMTU, CmdDeleteRoute,
                 CmdSetDNSScriptEnabled, CmdSetIPv6Enabled, CmdApplyCustomDNS>;

inline constexpr size_t kRecordKinds = std::variant_size_v<RequestRecord>;

struct CommandRecord {
    size_t kind = 0;            // index into RequestRecord; 0: the command carries none
    bool readByDaemon = false;  // false: the daemon ignores the payload
};

// The record a command carries; kind 0 for identifiers without one (and
// for every identifier above 107).
CommandRecord commandRecord(uint32_t cmdId) noexcept;

// Loads a record of the given kind from a whole payload; kind 0 loads
// nothing. Throws MalformedPayload.
RequestRecord loadRecordOfKind(size_t kind, std::string_view payload);

struct LoadedRequest {
    RequestRecord record;                  // monostate when the daemon reads no record
    std::optional<MalformedReason> error;  // set: the payload is malformed, record is empty
};

// What the daemon reads for a request: the command's record when it reads
// one, nothing otherwise. Never throws for a bad payload. A payload accepted
// here reads into the same record through Boost's text_iarchive, so handlers
// may be given that archive once this check has passed.
LoadedRequest loadRequest(uint32_t cmdId, std::string_view payload);

}  // namespace ServiceCommunication

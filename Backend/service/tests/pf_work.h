#pragma once

// Long pf work of one user, for the tests and the benchmark that time
// another user's answers meanwhile.
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

#include "common/ipc/archive_text.h"
#include "common/ipc/framing.h"
#include "common/ipc/network_records.h"

namespace pf_work {

// Plain rules as long as the client's own lines, up to a size.
inline std::string ruleset(size_t bytes) {
    std::string text;
    for (uint32_t i = 0; text.size() < bytes - 128; ++i)
        text += "pass out quick inet proto tcp from 10." + std::to_string((i >> 8) & 255) + "." +
                std::to_string(i & 255) + ".1 to 198.51.100." + std::to_string(i % 250) + " port 443\n";
    return text;
}

// The client's address table with that many addresses.
inline std::string table(uint32_t addresses) {
    std::string text = "table <zorvikvpn_ips> persist {";
    for (uint32_t i = 0; i < addresses; ++i)
        text += " 10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    return text + " }\n";
}

// SET_FIREWALL_RULES as a whole frame in hex, as the test client's "write" takes it.
inline QString setRulesFrame(const std::string& rules, const char* anchor = "", const char* tableName = "") {
    ServiceCommunication::CmdSetFirewallRules set;
    set.rules = rules;
    set.group = anchor;
    set.table = tableName;
    const std::string frame = *ServiceCommunication::requestFrame(39, static_cast<int32_t>(::getpid()),
                                                                  ServiceCommunication::toArchiveText(set));
    return QString::fromLatin1(QByteArray::fromStdString(frame).toHex());
}

}  // namespace pf_work

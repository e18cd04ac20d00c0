#pragma once

// What the connection engine's in-process tests share: a daemon link that
// answers from the test, a recorder of signals as text, and a deadline spin.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/command_records.h"
#include "connection_manager/connection_records.h"
#include "helper/helper.h"
#include "link_support.h"
#include "service_manager/service_manager.h"

namespace engine_test {

using link_test::spin;
using link_test::spinUntil;
namespace SC = ServiceCommunication;
using C = SC::HelperCommand;
using P = protocol::VpnProtocolType;

inline QCoreApplication& app() {
    QCoreApplication& a = link_test::app();
    vpn::registerEngineMetaTypes();
    return a;
}

inline std::string name(P p) {
    return std::string(enum_name::name(p));
}

// "CODE/TYPE/VALUE", and the error's detail in quotes when it has one.
inline std::string text(const vpn::ErrorEnums& e) {
    const std::string name = std::to_string(e.code()) + "/" + e.typeName() + "/" + e.valueName();
    return e.detail().empty() ? name : name + " \"" + e.detail() + "\"";
}

inline std::string text(const ClientCommunication::ProtocolResult& r) {
    return "{" + std::to_string(r.cmdId) + " " + name(r.protocol) + " " + (r.error.isSuccess() ? "ok" : text(r.error)) +
           "}";
}

inline std::string text(const QList<ClientCommunication::ProtocolResult>& list) {
    std::string out = "[";
    for (const auto& r : list) out += (out.size() > 1 ? " " : "") + text(r);
    return out + "]";
}

// Thread-safe list of events as text.
class Events {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : all()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    bool has(const std::string& prefix) const { return count(prefix) > 0; }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }
    std::string joined() const {
        std::string out;
        for (const auto& e : all()) out += e + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The senders are real; the exchange is the test's. Commands land in events
// as "CLEAR_CMDS 7", "TASK_KILL 7", "START_OPENVPN", "GET_CMD_STATUS 7".
class ScriptedHelper : public Helper {
public:
    ScriptedHelper() { currentState_ = static_cast<int32_t>(vpn::HelperState::Connected); }

    void setState(vpn::HelperState state) { currentState_ = static_cast<int32_t>(state); }
    bool startHelper() override { return true; }
    void stopHelper() override {}
    void doDisconnectAndReconnect() override {}
    bool isHelperConnectedEmitted() override { return linkUp; }
    bool runCommand(C command, const std::string& payload, SC::CmdAnswer& answer) override {
        std::string event;
        switch (command) {
            case C::CLEAR_CMDS:
                event = "CLEAR_CMDS " + std::to_string(SC::loadRecord<SC::CmdClearCmds>(payload).cmdId);
                break;
            case C::TASK_KILL:
                event = "TASK_KILL " + std::to_string(SC::loadRecord<SC::CmdTaskKill>(payload).cmdId);
                break;
            case C::GET_CMD_STATUS:
                event = "GET_CMD_STATUS " + std::to_string(SC::loadRecord<SC::CmdGetStatus>(payload).cmdId);
                break;
            case C::START_OPENVPN:
                event = "START_OPENVPN";
                break;
            default:
                event = "command " + std::to_string(static_cast<uint32_t>(command));
        }
        events.add(event);
        answer = SC::CmdAnswer{};
        answer.executed = 1;
        answer.succeeded = true;
        return onCommand ? onCommand(command, payload, answer) : true;
    }

    Events events;
    bool linkUp = true;
    std::function<bool(C, const std::string&, SC::CmdAnswer&)> onCommand;
};

}  // namespace engine_test

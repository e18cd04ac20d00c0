#include "process_command.h"

#include "common/utils/enum_name.h"
#include "common/utils/execute_cmd.h"
#include "handler_lock.h"
#include "logger/logger.h"
#include "ownership.h"
#include "placement.h"
#include "runner_table.h"
#include "user_folders.h"

#include <optional>

using ServiceCommunication::HelperCommand;

namespace {

ProcessCommand::CommandMap buildCommandMap() {
    ProcessCommand::CommandMap map;
    commands::addOtherCommands(map);
    commands::addTunnelCommands(map);
    commands::addFirewallCommands(map);
    ownership::install();
    return map;
}

std::string commandName(uint32_t cmdId) {
    return std::string(ServiceCommunication::helperCommandName(cmdId));
}

// One per thread: requests are served on the service thread and on request threads.
RequestSender& senderSlot() {
    thread_local RequestSender sender;
    return sender;
}

// Keeps the sender known to the handler for exactly one request.
class SenderScope {
public:
    explicit SenderScope(const RequestSender& sender) { senderSlot() = sender; }
    ~SenderScope() { senderSlot() = RequestSender{}; }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;
};

// Dispatch of a known command: the record is read first, whole and checked;
// a payload that does not hold it is refused before anything starts. The
// handler runs under the handler lock unless its command is answered at once,
// and only where the command's placement lets it while another user's tunnel
// work runs, before it starts and each time it takes the lock back.
ProcessCommand::Answer dispatch(uint32_t cmdId, ProcessCommand::Handler handler, const std::string& payload,
                                const RequestSender& sender) {
    ServiceCommunication::LoadedRequest request = ServiceCommunication::loadRequest(cmdId, payload);
    LOG->debug("helperCommand: {}", commandName(cmdId));
    if (request.error) {
        LOG->warn("Malformed request for {}: {}", commandName(cmdId), std::string(enum_name::name(*request.error)));
        ProcessCommand::Answer refused{};
        refused.exitCode = vpn::ExitCode::Failed;
        refused.error = "Malformed request";
        return refused;
    }
    std::optional<handler_lock::Held> held;
    if (!ProcessCommand::answeredAtOnce(cmdId)) held.emplace();
    SenderScope scope(sender);
    const auto command = static_cast<HelperCommand>(cmdId);
    if (auto answered = commands::answerBeforeHandler(command, request.record, sender.uid)) return *answered;
    // Asked again as the handler takes the lock back after long work: another
    // user's start may have gone through meanwhile. The handler then drops
    // what it prepared, and the request is answered as if it came now.
    std::optional<ProcessCommand::Answer> answeredMeanwhile;
    handler_lock::Recheck recheck([&] {
        if (!answeredMeanwhile) answeredMeanwhile = commands::answerBeforeHandler(command, request.record, sender.uid);
        return !answeredMeanwhile;
    });
    ProcessCommand::Answer answer = handler(request.record);
    if (answeredMeanwhile) return *answeredMeanwhile;
    // A start that went through may hold out the user whose report split tunnelling keeps.
    if (commands::placementOf(command) == commands::Placement::Refused) ownership::dropHeldOutSplitState();
    return answer;
}

}  // namespace

const ProcessCommand::CommandMap ProcessCommand::bCommands = buildCommandMap();

ProcessCommand& ProcessCommand::instance() {
    static ProcessCommand processCommand;
    return processCommand;
}

const RequestSender& ProcessCommand::currentSender() {
    return senderSlot();
}

bool ProcessCommand::answeredAtOnce(uint32_t cmdId) {
    // A status reads only the tool table and started processes, which lock themselves.
    return cmdId == static_cast<uint32_t>(HelperCommand::GET_CMD_STATUS) ||
           bCommands.find(static_cast<HelperCommand>(cmdId)) == bCommands.end();
}

ProcessCommand::Answer ProcessCommand::processCommand(uint32_t cmdId, const std::string& payload,
                                                      const RequestSender& sender) {
    const auto found = bCommands.find(static_cast<HelperCommand>(cmdId));
    if (found == bCommands.end()) {
        LOG->warn("Unknown command id: {}", cmdId);
        Answer answer{};
        answer.exitCode = vpn::ExitCode::ErrorCmdStatus;
        return answer;
    }
    return dispatch(cmdId, found->second, payload, sender);
}

bool ProcessCommand::processCommand(HelperCommand command, const std::string& payload, Answer& answer,
                                    const RequestSender& sender) {
    const auto cmdId = static_cast<uint32_t>(command);
    const auto found = bCommands.find(command);
    if (found == bCommands.end()) {
        LOG->warn("Unknown command id: {}", commandName(cmdId));
        answer.exitCode = vpn::ExitCode::ErrorCmdStatus;
        answer.executed = 0;
        return false;
    }
    answer = dispatch(cmdId, found->second, payload, sender);
    return true;
}

void ProcessCommand::onClientAppDisconnected() {
    handler_lock::Held held;
    // Everyone's work ends: no request of anyone's comes in the middle.
    handler_lock::Kept kept;
    handler_lock::cleanedUp();
    LOG->debug("Start disconnecting from client app...");
    commands::reportTunnelDown();
    for (const IExecuteCmd::CmdInfo& info : ExecuteCmd::instance().getAllCmd()) commands::stopToolsOf(info.protocol);
    commands::stopUntrackedTunnels();
    ExecuteCmd::instance().clearAllCmds();
    ownership::forgetAll();
    LOG->debug("Finish disconnecting from client app");
}

void ProcessCommand::onClientAppDisconnected(uid_t user) {
    handler_lock::Held held;
    handler_lock::cleanedUp(user);
    LOG->debug("Start disconnecting from client app...");
    ExecuteCmd& runner = ExecuteCmd::instance();
    // While another user's work holds the machine, the runners and split
    // tunnelling are theirs: only this user's own (ended) commands go. Split
    // tunnelling set by another user stays as well.
    if (!ownership::heldByOther(user)) {
        if (ownership::splitStateOwner().value_or(user) == user) commands::reportTunnelDownOf(user);
        for (const IExecuteCmd::CmdInfo& info : runner.getAllCmd())
            if (info.owner == user) commands::stopToolsOf(info.protocol);
        if (ownership::wireguardOwner().value_or(user) == user) commands::stopUntrackedTunnels();
    }
    for (const IExecuteCmd::CmdInfo& info : runner.getAllCmd())
        if (info.owner == user) runner.clearCmd(info.id);
    // Whether or not a tool of the user's ran: pf the user changed, link
    // addresses the user changed and the folder the user named are the
    // user's to take along.
    commands::givePfBackOf(user);
    commands::giveLinkAddressesBack(user);
    user_folders::forget(user);
    ownership::forget(user);
    LOG->debug("Finish disconnecting from client app");
}

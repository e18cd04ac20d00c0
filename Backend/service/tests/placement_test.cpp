// Every command the daemon handles has its place for a user while another
// user's tunnel work runs, and no other command has one.
#include <gtest/gtest.h>

#include "commands/placement.h"
#include "commands/process_command.h"

using ServiceCommunication::HelperCommand;

TEST(Placement, EveryHandledCommandIsPlacedAndNoOther) {
    // The count ends the enumeration: the walk below reaches every command.
    ASSERT_FALSE(ServiceCommunication::helperCommandName(ServiceCommunication::kHelperCommandCount - 1).empty());
    ASSERT_TRUE(ServiceCommunication::helperCommandName(ServiceCommunication::kHelperCommandCount).empty());
    for (uint32_t id = 0; id < ServiceCommunication::kHelperCommandCount; ++id) {
        const auto command = static_cast<HelperCommand>(id);
        SCOPED_TRACE(std::string(ServiceCommunication::helperCommandName(id)));
        EXPECT_EQ(commands::placementOf(command).has_value(), ProcessCommand::bCommands.count(command) == 1);
    }
    for (const auto& [command, handler] : ProcessCommand::bCommands)
        EXPECT_LT(static_cast<uint32_t>(command), ServiceCommunication::kHelperCommandCount);
}

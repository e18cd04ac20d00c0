#include "common/ipc/helper_command.h"

#include "common/utils/enum_name.h"

namespace ServiceCommunication {

std::string_view helperCommandName(uint32_t cmdId) {
    if (cmdId >= kHelperCommandCount) return {};
    return enum_name::name(static_cast<HelperCommand>(cmdId));
}

}  // namespace ServiceCommunication

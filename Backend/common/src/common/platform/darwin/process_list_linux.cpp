#include "process_list.h"

#include "process_table.h"

namespace darwin {

std::optional<uid_t> processRealUid(const std::string& name) {
    for (const ProcessEntry& entry : processTable())
        if (entry.name == name && entry.user != static_cast<uid_t>(-1)) return entry.user;
    return std::nullopt;
}

}  // namespace darwin

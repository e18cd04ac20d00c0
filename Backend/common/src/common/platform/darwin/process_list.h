#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Running processes (libproc on a Mac).
namespace darwin {

// The real user id of the first process whose name is exactly `name`.
std::optional<uid_t> processRealUid(const std::string& name);

}  // namespace darwin

#pragma once

#include <optional>
#include <string>

namespace darwin {

// Short name of the user logged in at the console, if any.
std::optional<std::string> consoleUserName();

}  // namespace darwin

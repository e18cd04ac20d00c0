#pragma once

#include <string>

// Names of the login window's notifications about log-out, restart and shutdown.
namespace LoginWindow {
extern const std::string kLWShutdownInitiated;
extern const std::string kLWRestartInitiated;
extern const std::string kLWLogoutInitiated;
extern const std::string kLWCancelledInitiated;
extern const std::string kLWPointOfNoReturn;
}  // namespace LoginWindow

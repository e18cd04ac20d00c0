#include "login_window.h"

namespace LoginWindow {
const std::string kLWShutdownInitiated = "com.apple.system.loginwindow.shutdownInitiated";
const std::string kLWRestartInitiated = "com.apple.system.loginwindow.restartinitiated";
const std::string kLWLogoutInitiated = "com.apple.system.loginwindow.logoutInitiated";
const std::string kLWCancelledInitiated = "com.apple.system.loginwindow.logoutcancelled";
const std::string kLWPointOfNoReturn = "com.apple.system.loginwindow.logoutNoReturn";
}  // namespace LoginWindow

#include "utils/manager_utils.h"

// Installation through the launchd stand-in is not wired yet: every check
// fails, so the client never believes a helper is installed.
namespace utils {

bool ManagerUtils::initAuthorization() { return false; }
bool ManagerUtils::installHelper() { return false; }
bool ManagerUtils::uninstallHelper(bool) { return false; }
bool ManagerUtils::checkVersionHelper(ServiceCommunication::CmdServiceVersion&) { return false; }
bool ManagerUtils::isDemonLoad() { return false; }
bool ManagerUtils::isDemonPlistExist() { return false; }
bool ManagerUtils::checkHelperHash() { return false; }

}  // namespace utils

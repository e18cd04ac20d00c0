#include "server_api.h"

namespace vpn {

// Not built yet: no probe answers.
bool ServerApi::isThereInternet(int) { return false; }
bool ServerApi::waitForInternetStarted(int) { return false; }
bool ServerApi::checkHasSslHandshakeError() { return false; }
bool ServerApi::isBlockedDueTorrents() { return false; }

}  // namespace vpn

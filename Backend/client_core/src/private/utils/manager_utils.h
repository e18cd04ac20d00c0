#pragma once

#include "common/ipc/cmd_answer.h"

namespace utils {

// Installs the privileged helper daemon from the client's own package and
// checks the installed one: present, running, same version, same bytes.
class ManagerUtils {
public:
    static bool initAuthorization();
    static bool installHelper();
    // freeAuthorization: give the authorization back at the end.
    static bool uninstallHelper(bool freeAuthorization);
    static bool checkVersionHelper(ServiceCommunication::CmdServiceVersion& version);
    static bool isDemonLoad();
    static bool isDemonPlistExist();
    static bool checkHelperHash();
};

}  // namespace utils

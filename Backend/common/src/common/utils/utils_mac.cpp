#include "utils_mac.h"

#include <sys/stat.h>

#include "common/platform/darwin/console_user.h"
#include "logger/logger.h"

std::string MacUtils::getLoggedInUserName(bool& ok) {
    ok = false;
    const auto name = darwin::consoleUserName();
    if (!name) {
        LOG->warn("Failed to get console user");
        return {};
    }
    if (name->size() > 255) {
        LOG->warn("Failed to convert CFString to C string");
        return {};
    }
    LOG->debug("Logged-in user: {}", *name);
    ok = true;
    return *name;
}

bool MacUtils::isFileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

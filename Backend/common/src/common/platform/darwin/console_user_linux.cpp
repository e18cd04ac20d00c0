#include "console_user.h"

#include <pwd.h>
#include <sys/stat.h>

#include <vector>

namespace darwin {

// The console user owns /dev/console, as on a Mac.
std::optional<std::string> consoleUserName() {
    struct stat st {};
    if (stat("/dev/console", &st) != 0) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return std::nullopt;
    return std::string(result->pw_name);
}

}  // namespace darwin

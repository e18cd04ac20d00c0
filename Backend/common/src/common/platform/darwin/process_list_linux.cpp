#include "process_list.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace darwin {

std::optional<uid_t> processRealUid(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<uid_t> found;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream fields(line.substr(4));
            uid_t uid = 0;
            if (fields >> uid) found = uid;
            break;
        }
        if (found) break;
    }
    closedir(proc);
    return found;
}

}  // namespace darwin

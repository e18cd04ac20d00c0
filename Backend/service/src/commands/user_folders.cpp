#include "user_folders.h"

#include <map>
#include <mutex>

#include "common/global/application_paths.h"

namespace user_folders {

namespace {
std::mutex g_mutex;
std::map<uid_t, QString> g_applicationDirs;  // under g_mutex
}  // namespace

void setApplicationDir(uid_t uid, const QString& applicationDir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_applicationDirs[uid] = applicationDir;
}

std::string resourcesOf(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_applicationDirs.find(uid);
    if (found == g_applicationDirs.end() || found->second.isEmpty()) return {};
    return global::ApplicationPaths::siblingOf(found->second, "Resources").toStdString();
}

void forget(uid_t uid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_applicationDirs.erase(uid);
}

}  // namespace user_folders

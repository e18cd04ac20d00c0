#include "launcher/launcher.h"

#include "logger/logger.h"
#include "platform/darwin/login_items.h"
#include "platform/darwin/main_bundle.h"

namespace ls = darwin::ls;

namespace {

QUrl applicationUrl() {
    return ls::folderUrl(darwin::mainBundlePath());
}

Launcher::AppServiceStatus addLoginItem(const QUrl& appUrl) {
    if (appUrl.isEmpty()) {
        LOG->error("Failed to get app URL");
        return Launcher::AppServiceStatus::AccessError;
    }
    auto list = ls::SessionLoginItems::create();
    if (!list) {
        LOG->error("Failed to create LSSharedFileList");
        return Launcher::AppServiceStatus::AccessError;
    }
    if (!list->insertLast(appUrl)) {
        LOG->error("Failed to insert login item");
        return Launcher::AppServiceStatus::AccessError;
    }
    LOG->debug("Successfully added login item");
    return Launcher::AppServiceStatus::EnableSuccess;
}

Launcher::AppServiceStatus removeLoginItems(const QUrl& appUrl) {
    if (appUrl.isEmpty()) {
        LOG->error("Failed to get app URL");
        return Launcher::AppServiceStatus::AccessError;
    }
    auto list = ls::SessionLoginItems::create();
    if (!list) {
        LOG->error("Failed to create LSSharedFileList");
        return Launcher::AppServiceStatus::AccessError;
    }
    const auto items = list->snapshot();
    if (!items) {
        LOG->error("Failed to copy login items snapshot");
        return Launcher::AppServiceStatus::AccessError;
    }
    LOG->debug("Login items count = {}", items->size());
    bool removed = false;
    // Every item that opens the package goes, not only the first.
    for (std::size_t i = 0; i < items->size(); ++i) {
        ls::Status error = ls::kNoErr;
        const auto url = (*items)[i].resolve(&error);
        if (!url) {
            LOG->error("Failed to resolve item at index {} (error: {})", i, error);
            continue;
        }
        const QString path = url->toLocalFile();
        LOG->debug("Found login item path = {}", path.isEmpty() ? std::string("<null>") : path.toStdString());
        if (*url == appUrl) {
            LOG->debug("Match found, removing item");
            list->remove((*items)[i]);
            removed = true;
        }
    }
    if (!removed) {
        LOG->debug("disableLoginItem: No matching login item found to remove");
        return Launcher::AppServiceStatus::NotFound;
    }
    LOG->debug("Login item removed successfully");
    return Launcher::AppServiceStatus::DisableSuccess;
}

}  // namespace

Launcher::Launcher(int pollIntervalMs, QObject* parent) : QObject(parent) {
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &Launcher::checkStatus);
    lastState_ = isLoginItemEnabled();
    pollTimer_.start();
}

Launcher::~Launcher() {
    pollTimer_.stop();
}

bool Launcher::isLoginItemEnabled() {
    auto list = ls::SessionLoginItems::create();
    if (!list) {
        LOG->error("Failed to create LSSharedFileList for session login items");
        return false;
    }
    const auto items = list->snapshot();
    if (!items) {
        LOG->error("Failed to copy snapshot of login items");
        return false;
    }
    const QUrl appUrl = applicationUrl();
    for (std::size_t i = 0; i < items->size(); ++i) {
        ls::Status error = ls::kNoErr;
        const auto url = (*items)[i].resolve(&error);
        if (!url) {
            LOG->error("Failed to resolve login item at index {} (error: {})", i, error);
            continue;
        }
        if (*url == appUrl) return true;
    }
    return false;
}

Launcher::AppServiceStatus Launcher::setLoginItemEnabled(bool enable) {
    const QString bundlePath = darwin::mainBundlePath();
    LOG->debug("Application path: {}", bundlePath.toStdString());
    const QUrl appUrl = ls::folderUrl(bundlePath);
    if (appUrl.isEmpty()) {
        LOG->error("Failed to create app URL from bundle");
        return AppServiceStatus::AccessError;
    }
    if (enable) {
        if (isLoginItemEnabled()) {
            LOG->debug("Login item already enabled");
            return AppServiceStatus::AlreadyRegistered;
        }
        const AppServiceStatus status = addLoginItem(appUrl);
        if (status != AppServiceStatus::EnableSuccess) return status;
        lastState_ = true;
        LOG->debug("Login item successfully enabled (Open at Login turned ON)");
        return status;
    }
    if (!isLoginItemEnabled()) {
        LOG->debug("Login item already disabled");
        return AppServiceStatus::NotRegistered;
    }
    const AppServiceStatus status = removeLoginItems(appUrl);
    if (status != AppServiceStatus::DisableSuccess) return status;
    lastState_ = false;
    LOG->debug("Login item successfully disabled (Open at Login turned OFF)");
    return status;
}

void Launcher::checkStatus() {
    const bool enabled = isLoginItemEnabled();
    if (enabled == lastState_) return;
    lastState_ = enabled;
    emit autostartStatusChanged(enabled);
}

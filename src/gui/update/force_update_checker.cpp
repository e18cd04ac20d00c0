#include "gui/update/force_update_checker.h"

#include "gui/update/new_version_dialog.h"

ForceUpdateChecker::ForceUpdateChecker(NewVersionDialog& dialog) : dialog_(dialog) {
    connect(&timer_, &QTimer::timeout, this, &ForceUpdateChecker::timerTimeout);
}

void ForceUpdateChecker::start() {
    timer_.start(kIntervalMs);
}

void ForceUpdateChecker::stop() {
    if (timer_.isActive()) timer_.stop();
}

void ForceUpdateChecker::timerTimeout() {
    // A timeout queued before stop(), or one inside a running check.
    if (!timer_.isActive() || busy_) return;
    busy_ = true;
    if (dialog_.checkForceUpdate()) emit hasForceUpdates();
    busy_ = false;
}

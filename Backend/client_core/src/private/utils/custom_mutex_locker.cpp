#include "utils/custom_mutex_locker.h"

#include <QRecursiveMutex>

#include "logger/logger.h"

CustomMutexLocker::CustomMutexLocker(QBasicMutex* mutex) : QMutexLocker(mutex) {
    LOG->debug("Create CustomMutexLocker(Qt5): this={}, mutex={}", static_cast<const void*>(this),
               static_cast<const void*>(mutex));
}

CustomMutexLocker::CustomMutexLocker(QRecursiveMutex* mutex) : QMutexLocker(mutex) {
    LOG->debug("Create CustomMutexLocker(Qt5): this={}, mutex={}", static_cast<const void*>(this),
               static_cast<const void*>(mutex));
}

// QMutexLocker's destructor unlocks when the lock is still held.
CustomMutexLocker::~CustomMutexLocker() {
    LOG->debug("Destroy CustomMutexLocker(Qt5): this={}", static_cast<const void*>(this));
}

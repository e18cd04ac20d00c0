#pragma once

#include <QMutexLocker>

class QRecursiveMutex;

// A scoped lock that logs when it is taken and given back, so a lock-up in the
// client shows which scope holds the mutex. A null mutex locks nothing.
class CustomMutexLocker : public QMutexLocker {
public:
    explicit CustomMutexLocker(QBasicMutex* mutex);
    explicit CustomMutexLocker(QRecursiveMutex* mutex);
    virtual ~CustomMutexLocker();

    CustomMutexLocker(const CustomMutexLocker&) = delete;
    CustomMutexLocker& operator=(const CustomMutexLocker&) = delete;
};

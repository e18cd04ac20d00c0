#include "reader_writer_lock.h"

#include <cerrno>

bool ReaderWriterLock::EnterReaderLock() {
    return pthread_rwlock_rdlock(&lock_) == 0;
}

bool ReaderWriterLock::LeaveReaderLock() {
    return pthread_rwlock_unlock(&lock_) == 0;
}

bool ReaderWriterLock::EnterWriterLock() {
    return pthread_rwlock_wrlock(&lock_) == 0;
}

bool ReaderWriterLock::LeaveWriterLock() {
    return pthread_rwlock_unlock(&lock_) == 0;
}

namespace {
int probe(pthread_rwlock_t* lock, int (*attempt)(pthread_rwlock_t*)) {
    const int result = attempt(lock);
    if (result == 0) {
        pthread_rwlock_unlock(lock);
        return 0;
    }
    if (result == EBUSY) return 1;
    errno = result;
    return -1;
}
}  // namespace

int ReaderWriterLock::WasReaderLocked() {
    return probe(&lock_, &pthread_rwlock_tryrdlock);
}

int ReaderWriterLock::WasWriterLocked() {
    return probe(&lock_, &pthread_rwlock_trywrlock);
}

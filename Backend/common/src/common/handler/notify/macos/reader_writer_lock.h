#pragma once

#include <pthread.h>

// One POSIX read-write lock, ready without an initialisation call and never destroyed.
class ReaderWriterLock {
public:
    ReaderWriterLock() = default;
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    bool EnterReaderLock();
    bool LeaveReaderLock();
    bool EnterWriterLock();
    bool LeaveWriterLock();
    // 1 when busy; 0 when it was free (released again at once); -1 on any
    // other error, with errno set.
    int WasReaderLocked();
    int WasWriterLocked();

private:
    pthread_rwlock_t lock_ = PTHREAD_RWLOCK_INITIALIZER;
};

class ReaderLock {
public:
    explicit ReaderLock(ReaderWriterLock& lock) : lock_(lock) { lock_.EnterReaderLock(); }
    ~ReaderLock() { lock_.LeaveReaderLock(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    ReaderWriterLock& lock_;
};

class WriterLock {
public:
    explicit WriterLock(ReaderWriterLock& lock) : lock_(lock) { lock_.EnterWriterLock(); }
    ~WriterLock() { lock_.LeaveWriterLock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    ReaderWriterLock& lock_;
};

// Takes the lock for writing only when there is one.
class WriterLockCond {
public:
    explicit WriterLockCond(ReaderWriterLock* lock) : lock_(lock) {
        if (lock_) lock_->EnterWriterLock();
    }
    ~WriterLockCond() {
        if (lock_) lock_->LeaveWriterLock();
    }
    WriterLockCond(const WriterLockCond&) = delete;
    WriterLockCond& operator=(const WriterLockCond&) = delete;

private:
    ReaderWriterLock* lock_;
};

// hwsync.h - the two synchronisation objects shared by Tarsel and its producer plug-ins.
//
// Both sides of the producer contract touch the same lock and event objects (the buffer lists'
// locks, a stream's counter lock and ready event), so their definitions live in the public
// header. Core and plug-ins share one process and one C++ runtime.
#ifndef HWSYNC_H
#define HWSYNC_H

#include <chrono>
#include <cstdint>
#include <mutex>

#include "hwthread.h"

// Re-entrant lock: a thread that holds it may take it again (code that locks a port may be
// re-entered through the node map it serves). clang's analysis treats it as a plain capability:
// it flags a second acquisition it can see in one function, so re-entry happens only across
// calls the analysis does not follow.
class TARSEL_CAPABILITY("mutex") HwCriticalSection {
public:
    void Enter() TARSEL_ACQUIRE() { mutex_.lock(); }
    bool TryEnter() TARSEL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void Leave() TARSEL_RELEASE() { mutex_.unlock(); }

    // BasicLockable. std::lock_guard is no scoped capability for the analysis: use HwLockGuard.
    void lock() TARSEL_ACQUIRE() { Enter(); }
    bool try_lock() TARSEL_TRY_ACQUIRE(true) { return TryEnter(); }
    void unlock() TARSEL_RELEASE() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a HwCriticalSection for a scope. The pointer form is for the shared records' locks,
// which may be null: a record without a lock is used unguarded (by one thread).
class TARSEL_SCOPED_CAPABILITY HwLockGuard {
public:
    explicit HwLockGuard(HwCriticalSection& lock) TARSEL_ACQUIRE(lock) : lock_(&lock) {
        lock_->Enter();
    }
    explicit HwLockGuard(HwCriticalSection* lock) TARSEL_ACQUIRE(lock) : lock_(lock) {
        if (lock_) lock_->Enter();
    }
    ~HwLockGuard() TARSEL_RELEASE() {
        if (lock_) lock_->Leave();
    }
    HwLockGuard(const HwLockGuard&) = delete;
    HwLockGuard& operator=(const HwLockGuard&) = delete;

private:
    HwCriticalSection* lock_;
};

// Auto-reset event: Set() releases one waiter (or the next Wait() if nobody waits); several
// Set() calls between two waits release one wait.
class HwEvent {
public:
    explicit HwEvent(bool signalled = false) : signalled_(signalled) {}

    void Set() {
        {
            tarsel::MutexLocker guard(mutex_);
            signalled_ = true;
        }
        cond_.notify_one();
    }

    void Reset() {
        tarsel::MutexLocker guard(mutex_);
        signalled_ = false;
    }

    // Waits up to timeoutMs milliseconds; true when the event was signalled (and is now reset).
    bool Wait(uint64_t timeoutMs) {
        // Clamp so that "wait for ever" values do not overflow the clock arithmetic.
        const auto limit =
            std::chrono::milliseconds(timeoutMs > kMaxWaitMs ? kMaxWaitMs : timeoutMs);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        tarsel::MutexLocker guard(mutex_);
        while (!signalled_) {
            if (cond_.wait_until(guard, deadline) == std::cv_status::timeout && !signalled_)
                return false;
        }
        signalled_ = false;
        return true;
    }

private:
    static constexpr uint64_t kMaxWaitMs = 1000ull * 60 * 60 * 24 * 365;
    tarsel::Mutex mutex_;
    tarsel::ConditionVariable cond_;
    bool signalled_ TARSEL_GUARDED_BY(mutex_);
};

#endif // HWSYNC_H

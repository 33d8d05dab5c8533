// hwsync.h - the two synchronisation objects shared by Tarsel and its producer plug-ins.
//
// Both sides of the producer contract touch the same lock and event objects (the buffer lists'
// locks, a stream's counter lock and ready event), so their definitions live in the public
// header. Core and plug-ins share one process and one C++ runtime.
#ifndef HWSYNC_H
#define HWSYNC_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Re-entrant lock: a thread that holds it may take it again (code that locks a port may be
// re-entered through the node map it serves).
class HwCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }

    // BasicLockable, for std::lock_guard and friends.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Auto-reset event: Set() releases one waiter (or the next Wait() if nobody waits); several
// Set() calls between two waits release one wait.
class HwEvent {
public:
    explicit HwEvent(bool signalled = false) : signalled_(signalled) {}

    void Set() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            signalled_ = true;
        }
        cond_.notify_one();
    }

    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }

    // Waits up to timeoutMs milliseconds; true when the event was signalled (and is now reset).
    bool Wait(uint64_t timeoutMs) {
        std::unique_lock<std::mutex> guard(mutex_);
        // Clamp so that "wait for ever" values do not overflow the clock arithmetic.
        const auto limit = std::chrono::milliseconds(timeoutMs > kMaxWaitMs ? kMaxWaitMs : timeoutMs);
        if (!cond_.wait_for(guard, limit, [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    static constexpr uint64_t kMaxWaitMs = 1000ull * 60 * 60 * 24 * 365;
    std::mutex mutex_; // guards signalled_
    std::condition_variable cond_;
    bool signalled_;
};

#endif // HWSYNC_H

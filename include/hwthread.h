// hwthread.h - lock annotations for clang's thread-safety analysis, and the annotated mutex the
// core, the plug-ins and Vyn use for their mutex-protected members.
//
// With clang and -Wthread-safety the compiler checks that a member marked
// TARSEL_GUARDED_BY(lock) is touched only with the lock held and that functions marked
// TARSEL_REQUIRES(lock) are called with it held. Other compilers see empty macros.
// libstdc++'s std::mutex carries no annotations, hence the thin wrappers below.
#ifndef HWTHREAD_H
#define HWTHREAD_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TARSEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TARSEL_THREAD_ATTRIBUTE(x)
#endif

#define TARSEL_CAPABILITY(name) TARSEL_THREAD_ATTRIBUTE(capability(name))
#define TARSEL_SCOPED_CAPABILITY TARSEL_THREAD_ATTRIBUTE(scoped_lockable)
#define TARSEL_GUARDED_BY(lock) TARSEL_THREAD_ATTRIBUTE(guarded_by(lock))
#define TARSEL_PT_GUARDED_BY(lock) TARSEL_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define TARSEL_REQUIRES(...) TARSEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TARSEL_EXCLUDES(...) TARSEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TARSEL_ACQUIRE(...) TARSEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TARSEL_TRY_ACQUIRE(...) TARSEL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TARSEL_RELEASE(...) TARSEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TARSEL_RETURN_CAPABILITY(lock) TARSEL_THREAD_ATTRIBUTE(lock_returned(lock))
#define TARSEL_NO_THREAD_SAFETY_ANALYSIS TARSEL_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace tarsel {

// std::mutex with the capability attribute.
class TARSEL_CAPABILITY("mutex") Mutex {
public:
    void lock() TARSEL_ACQUIRE() { mutex_.lock(); }
    bool try_lock() TARSEL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void unlock() TARSEL_RELEASE() { mutex_.unlock(); }

    // For std::condition_variable only (see ConditionVariable).
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Scoped holder of a Mutex; like std::unique_lock it can be released and taken again.
class TARSEL_SCOPED_CAPABILITY MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) TARSEL_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~MutexLocker() TARSEL_RELEASE() {}
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    void lock() TARSEL_ACQUIRE() { lock_.lock(); }
    void unlock() TARSEL_RELEASE() { lock_.unlock(); }

    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// Condition variable waited on through a MutexLocker. The analysis cannot see that the wait
// gives the lock up and takes it back; to the caller the lock stays held throughout. Predicates
// are lambdas the analysis does not check under the lock: wait in a loop on guarded state.
class ConditionVariable {
public:
    void notify_one() noexcept { cond_.notify_one(); }
    void notify_all() noexcept { cond_.notify_all(); }

    void wait(MutexLocker& locker) { cond_.wait(locker.native()); }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(MutexLocker& locker, const std::chrono::duration<Rep, Period>& d,
                  Predicate pred) {
        return cond_.wait_for(locker.native(), d, pred);
    }
    template <typename Clock, typename Duration>
    std::cv_status wait_until(MutexLocker& locker,
                              const std::chrono::time_point<Clock, Duration>& t) {
        return cond_.wait_until(locker.native(), t);
    }

private:
    std::condition_variable cond_;
};

} // namespace tarsel

#endif // HWTHREAD_H

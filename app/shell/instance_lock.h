// instance_lock.h - one running copy of Vyn per user session.
#ifndef VYN_SHELL_INSTANCE_LOCK_H
#define VYN_SHELL_INSTANCE_LOCK_H

#include <QLockFile>
#include <QString>

#include <memory>

namespace vyn {

inline constexpr const char* kInstanceLockName = "Orvane Mutex";
// Overrides the folder of the lock file (tests run in parallel, each with its own folder).
inline constexpr const char* kInstanceLockDirVariable = "VYN_LOCK_DIR";

// A lock file named after the single-instance mutex, held for the life of the process; the
// operating system's lock goes with the process, so a copy started after a crash is not
// refused.
class InstanceLock {
public:
    // The lock file path: $VYN_LOCK_DIR, else the runtime folder, else the temp folder.
    static QString lockFilePath();

    // Returns false when another running copy holds the lock.
    bool acquire();
    bool isHeld() const { return lock_ && lock_->isLocked(); }
    void release();

private:
    std::unique_ptr<QLockFile> lock_;
};

} // namespace vyn

#endif

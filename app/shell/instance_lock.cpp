#include "shell/instance_lock.h"

#include <QDir>
#include <QStandardPaths>

namespace vyn {

QString InstanceLock::lockFilePath() {
    QString folder = qEnvironmentVariable(kInstanceLockDirVariable);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    QDir().mkpath(folder);
    return QDir(folder).filePath(QString(kInstanceLockName) + ".lock");
}

bool InstanceLock::acquire() {
    if (isHeld()) return true;
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: only a lock whose process has gone is taken over.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return true;
    lock_.reset();
    return false;
}

void InstanceLock::release() {
    if (lock_) lock_->unlock();
    lock_.reset();
}

} // namespace vyn

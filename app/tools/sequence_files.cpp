#include "tools/sequence_files.h"

#include <algorithm>

namespace vyn::sequence {

QString fileName(const QString& folder, const QString& prefix, const Stamp& s) {
    QString safePrefix = prefix;
    safePrefix.replace('/', '_');
    return folder + '/' + safePrefix +
           QString::asprintf("%04d%02d%02d%02d%02d%03d.raw", s.year, s.month, s.day, s.minute,
                             s.second, s.millisecond);
}

QString uniqueName(const QString& name, const std::function<bool(const QString&)>& exists) {
    if (!exists(name)) return name;
    const QString stem = name.endsWith(".raw") ? name.chopped(4) : name;
    for (int n = 2;; ++n) {
        const QString candidate = stem + QString::asprintf("_%d.raw", n);
        if (!exists(candidate)) return candidate;
    }
}

unsigned limitCount(int64_t requested, bool diskMode) {
    const int64_t limit = diskMode ? kMaxDiskFrames : kMaxMemoryFrames;
    return static_cast<unsigned>(std::clamp<int64_t>(requested, 1, limit));
}

} // namespace vyn::sequence

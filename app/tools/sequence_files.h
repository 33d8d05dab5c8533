// sequence_files.h - names and sizes of the raw files a sequence capture writes.
#ifndef VYN_TOOLS_SEQUENCE_FILES_H
#define VYN_TOOLS_SEQUENCE_FILES_H

#include <QString>

#include <cstdint>
#include <functional>

namespace vyn::sequence {

struct Stamp {
    int year = 0, month = 0, day = 0, minute = 0, second = 0, millisecond = 0;
};

// "<folder>/<prefix>YYYYMMDDmmssSSS.raw" (the name carries no hour). Path separators in the
// prefix become '_' so that the file stays in the chosen folder.
QString fileName(const QString& folder, const QString& prefix, const Stamp& stamp);

// `name`, or, when `exists` reports it taken, the first free "<stem>_2.raw", "<stem>_3.raw"...
QString uniqueName(const QString& name, const std::function<bool(const QString&)>& exists);

// The count a run records: 0 becomes 1; at most 999 in disk mode and 50 in memory mode.
unsigned limitCount(int64_t requested, bool diskMode);

inline constexpr unsigned kMaxDiskFrames = 999;
inline constexpr unsigned kMaxMemoryFrames = 50;

// SaveImage's format for raw frames: bits x channels in bits 16 to 23.
inline int rawFormat(int bits, int channels) {
    return (bits * channels) << 16;
}

} // namespace vyn::sequence

#endif

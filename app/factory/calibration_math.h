// calibration_math.h - the arithmetic of the sensor calibration: pixel depth, the DSNU
// difference and PRNU quotient over a statistics buffer, and the name of a merged file.
#ifndef VYN_FACTORY_CALIBRATION_MATH_H
#define VYN_FACTORY_CALIBRATION_MATH_H

#include <QString>
#include <QTime>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vyn::calibration {

inline constexpr int64_t kMono8 = 0x01080001;

// Depth of the statistics samples for a "PixelFormat" value: 8 for Mono8 (or the plain value
// 8), else 12; 8 when the camera has no pixel format.
int depthOfFormat(std::optional<int64_t> pixelFormat);
// The depth rounded up to whole bytes, in bits (8 or 16), and in bytes (1 or 2).
int roundedBits(int depth);
int bytesPerPixel(int depth);

// PRNU gain coefficients. Each sample (8 or 16 bits by `depth`, read unsigned) minus
// `targetDark` divides rateMax * 4096 (an unsigned 32-bit product); a difference of 0 counts
// as 1 and a negative one gives 0. The destination keeps the low 8 or 16 bits. `bytes` bytes
// of both buffers are used (an odd last byte of a 16-bit view is left alone).
void quotient(const uint8_t* source, uint8_t* destination, size_t bytes, int depth,
              unsigned rateMax, int targetDark);

// DSNU offsets: rateMax * targetDark minus each sample (read signed), saturated to the signed
// range of the sample size.
void difference(const uint8_t* source, uint8_t* destination, size_t bytes, int depth,
                unsigned rateMax, int targetDark);

// "merge_MMSS.ext" for the minute and second of `time`; without an extension no dot follows.
QString mergeFileName(const QTime& time, const QString& extension);

} // namespace vyn::calibration

#endif

// calibration_math.cpp - pixel depth, DSNU difference, PRNU quotient, merge file names.
#include "factory/calibration_math.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vyn::calibration {

int depthOfFormat(std::optional<int64_t> pixelFormat) {
    if (!pixelFormat) return 8;
    return *pixelFormat == 8 || *pixelFormat == kMono8 ? 8 : 12;
}

// Integer division rounds up to whole bytes: depth 12 gives 19 / 8 = 2, so 16 bits; depth 8 gives
// 15 / 8 = 1, so 8 bits.
int roundedBits(int depth) {
    return (depth + 7) / 8 * 8;
}

int bytesPerPixel(int depth) {
    return roundedBits(depth) / 8;
}

namespace {

// Samples are host-order 16-bit values in the statistics lines; memcpy keeps unaligned views
// well defined.
uint16_t load16(const uint8_t* at) {
    uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void store16(uint8_t* at, uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

// The subtraction is done in 64 bits so a sample below `targetDark` turns negative instead of
// wrapping. Negative values must be gone before the unsigned cast, which would make them huge
// divisors.
uint32_t quotientOf(uint32_t sample, uint32_t dividend, int targetDark) {
    int64_t d = int64_t{sample} - targetDark;
    if (d == 0) d = 1;
    if (d < 0) return 0;
    return static_cast<uint32_t>(dividend / static_cast<uint64_t>(d));
}

// Clamps while the value is still 64 bits wide; narrowing first would already have lost the
// overflow.
template <typename T> T saturate(int64_t value) {
    return static_cast<T>(
        std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

} // namespace

// `source` and `destination` may be the same buffer, since each sample is read before its own
// place is written. With rateMax 200, targetDark 50 and a sample of 150, the result is 819200 /
// 100 = 8192.
void quotient(const uint8_t* source, uint8_t* destination, size_t bytes, int depth,
              unsigned rateMax, int targetDark) {
    const uint32_t dividend = static_cast<uint32_t>(rateMax) * 4096u; // wraps like the device's
    if (bytesPerPixel(depth) == 1) {
        for (size_t i = 0; i < bytes; ++i)
            destination[i] = static_cast<uint8_t>(quotientOf(source[i], dividend, targetDark));
        return;
    }
    for (size_t i = 0; i + 1 < bytes; i += 2)
        store16(destination + i,
                static_cast<uint16_t>(quotientOf(load16(source + i), dividend, targetDark)));
}

void difference(const uint8_t* source, uint8_t* destination, size_t bytes, int depth,
                unsigned rateMax, int targetDark) {
    // Widened before multiplying, so the product does not wrap in 32 bits.
    const int64_t level = int64_t{rateMax} * targetDark;
    if (bytesPerPixel(depth) == 1) {
        for (size_t i = 0; i < bytes; ++i) {
            // The signed reading matters from 0x80 up: byte 200 counts as -56, so a level of 100
            // gives 156, which is stored as 127.
            const auto sample = static_cast<int8_t>(source[i]);
            destination[i] = static_cast<uint8_t>(saturate<int8_t>(level - sample));
        }
        return;
    }
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto sample = static_cast<int16_t>(load16(source + i));
        store16(destination + i, static_cast<uint16_t>(saturate<int16_t>(level - sample)));
    }
}

// The hour is not part of the name: 9:05:07 with "bin" gives "merge_0507.bin".
QString mergeFileName(const QTime& time, const QString& extension) {
    QString name = QString("merge_%1%2")
                       .arg(time.minute(), 2, 10, QLatin1Char('0'))
                       .arg(time.second(), 2, 10, QLatin1Char('0'));
    if (!extension.isEmpty()) name += '.' + extension;
    return name;
}

} // namespace vyn::calibration

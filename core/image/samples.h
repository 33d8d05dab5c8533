// Row conversions shared by the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarsel::image {

// The high byte (second byte) of each of `count` little-endian 16-bit samples.
inline void HighBytes(const uint8_t* source, size_t count, uint8_t* target) {
    for (size_t i = 0; i < count; ++i)
        target[i] = source[2 * i + 1];
}

// Copies `pixels` three-sample pixels of `sampleBytes` bytes each, exchanging the first and
// third sample (blue-green-red to red-green-blue).
inline void SwapFirstAndThird(const uint8_t* source, size_t pixels, size_t sampleBytes,
                              uint8_t* target) {
    if (sampleBytes == 1) {
        for (size_t i = 0; i < pixels; ++i, source += 3, target += 3) {
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
        }
        return;
    }
    for (size_t i = 0; i < pixels; ++i, source += 6, target += 6) {
        target[0] = source[4];
        target[1] = source[5];
        target[2] = source[2];
        target[3] = source[3];
        target[4] = source[0];
        target[5] = source[1];
    }
}

} // namespace tarsel::image

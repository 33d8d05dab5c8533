// Row conversions shared by the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarsel::image {

// The high byte (second byte) of each of `count` little-endian 16-bit samples.
// Called for every 16-bit row saved as BMP or JPEG, hence the vector path.
inline void HighBytes(const uint8_t* source, size_t count, uint8_t* target) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
        __m128i high = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), high);
    }
#endif
    for (; i < count; ++i)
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

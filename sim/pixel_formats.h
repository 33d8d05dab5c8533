// The pixel formats the simulated sensor produces (GenICam PFNC codes).
#pragma once

#include <cstdint>

namespace sim {

namespace pfnc {
inline constexpr uint32_t Mono8 = 0x01080001;
inline constexpr uint32_t Mono10 = 0x01100003;
inline constexpr uint32_t Mono12 = 0x01100005;
inline constexpr uint32_t BayerBG8 = 0x0108000B;
inline constexpr uint32_t BayerGB8 = 0x0108000A;
} // namespace pfnc

inline bool IsSupportedPixelFormat(uint32_t format) {
    return format == pfnc::Mono8 || format == pfnc::Mono10 || format == pfnc::Mono12 ||
           format == pfnc::BayerBG8 || format == pfnc::BayerGB8;
}

// Bytes per pixel of a supported format: 10- and 12-bit data travel in 16-bit words.
inline uint32_t BytesPerPixel(uint32_t format) {
    return ((format >> 16) & 0xFF) > 8 ? 2 : 1;
}

// Largest sample value of a supported format.
inline uint32_t MaxSample(uint32_t format) {
    switch (format) {
    case pfnc::Mono10:
        return 1023;
    case pfnc::Mono12:
        return 4095;
    default:
        return 255;
    }
}

// The "ColorType" the capture program reads: 1 for mono, otherwise the colour code from which
// it picks its demosaicing (46: blue-green first row, 47: green-blue first row).
inline uint32_t ColorTypeOf(uint32_t format) {
    switch (format) {
    case pfnc::BayerBG8:
        return 46;
    case pfnc::BayerGB8:
        return 47;
    default:
        return 1;
    }
}

} // namespace sim

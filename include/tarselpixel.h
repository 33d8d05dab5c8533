// tarselpixel.h - how SaveImage reads a PFNC pixel format: channels, bits per channel and, for
// the packed mono and Bayer formats of cameras, the packing. Header-only and free of
// dependencies, so that programs check a frame against the very rule the writer reads it by.
#pragma once

#include <cstdint>
#include <optional>

namespace tarsel::image {

enum class Packing : uint8_t {
    None,      // one byte per 8-bit sample, otherwise a 16-bit little-endian word per sample
    GigEPair,  // GigE Vision "Packed": two pixels in three bytes, the middle byte holding the
               // low bits of both (pixel 0 in its low nibble, pixel 1 in its high nibble)
    LsbStream, // PFNC "p": pixels follow each other in one bit stream, least significant bit
               // first
};

struct PixelLayout {
    uint8_t channels = 0;       // 1 (grey, also Bayer mosaics) or 3 (blue, green, red)
    uint8_t bitsPerChannel = 0; // significant bits of a sample
    Packing packing = Packing::None;
};

// The packed formats known by their full code. Their bits 16 to 23 give the bits a pixel
// occupies in the stream, not a sample size.
constexpr std::optional<PixelLayout> PackedLayout(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case 0x010C0004: // Mono10Packed
    case 0x010C0026: // BayerGR10Packed
    case 0x010C0027: // BayerRG10Packed
    case 0x010C0028: // BayerGB10Packed
    case 0x010C0029: // BayerBG10Packed
        return PixelLayout{1, 10, Packing::GigEPair};
    case 0x010C0006: // Mono12Packed
    case 0x010C002A: // BayerGR12Packed
    case 0x010C002B: // BayerRG12Packed
    case 0x010C002C: // BayerGB12Packed
    case 0x010C002D: // BayerBG12Packed
        return PixelLayout{1, 12, Packing::GigEPair};
    case 0x010A0046: // Mono10p
    case 0x010A0052: // BayerBG10p
    case 0x010A0054: // BayerGB10p
    case 0x010A0056: // BayerGR10p
    case 0x010A0058: // BayerRG10p
        return PixelLayout{1, 10, Packing::LsbStream};
    case 0x010C0047: // Mono12p
    case 0x010C0053: // BayerBG12p
    case 0x010C0055: // BayerGB12p
    case 0x010C0057: // BayerGR12p
    case 0x010C0059: // BayerRG12p
        return PixelLayout{1, 12, Packing::LsbStream};
    default:
        return std::nullopt;
    }
}

// Packed colour, YUV and 3-D formats that are not unpacked here. Their bits 16 to 23 (10, 12,
// 30 or 36) would describe 16-bit samples and read far past the frame, so they are refused.
constexpr bool RefusedPacked(uint32_t pixelFormat) {
    switch (pixelFormat) {
    case 0x021E0048: // BGR10p
    case 0x02240049: // BGR12p
    case 0x021E005C: // RGB10p
    case 0x0224005D: // RGB12p
    case 0x02240034: // RGB12V1Packed
    case 0x020C001E: // YUV411_8_UYYVYY
    case 0x020C003C: // YCbCr411_8_CbYYCrYY
    case 0x020C003F: // YCbCr601_411_8_CbYYCrYY
    case 0x020C0042: // YCbCr709_411_8_CbYYCrYY
    case 0x010A00D5: // Coord3D_A10p
    case 0x010A00D6: // Coord3D_B10p
    case 0x010A00D7: // Coord3D_C10p
    case 0x010C00D8: // Coord3D_A12p
    case 0x010C00D9: // Coord3D_B12p
    case 0x010C00DA: // Coord3D_C12p
    case 0x021E00DB: // Coord3D_ABC10p
    case 0x021E00DC: // Coord3D_ABC10p_Planar
    case 0x022400DE: // Coord3D_ABC12p
    case 0x022400DF: // Coord3D_ABC12p_Planar
        return true;
    default:
        return false;
    }
}

// The layout SaveImage reads `pixelFormat` by: a known packed format by its code, any other by
// its bits 16 to 23 alone (8, 10, 12, 16 grey; 24, 30, 36, 48 colour). Empty when refused.
constexpr std::optional<PixelLayout> LayoutOf(uint32_t pixelFormat) {
    if (auto packed = PackedLayout(pixelFormat)) return packed;
    if (RefusedPacked(pixelFormat)) return std::nullopt;
    const unsigned bitsPerPixel = (pixelFormat >> 16) & 0xFFu;
    switch (bitsPerPixel) {
    case 8:
    case 10:
    case 12:
    case 16:
        return PixelLayout{1, static_cast<uint8_t>(bitsPerPixel), Packing::None};
    case 24:
    case 30:
    case 36:
    case 48:
        return PixelLayout{3, static_cast<uint8_t>(bitsPerPixel / 3), Packing::None};
    default:
        return std::nullopt;
    }
}

// Bytes of memory an image of width x height pixels occupies in `layout`; packed rows follow
// each other without padding, as cameras send them. Sizes beyond 64 bits give 0.
constexpr uint64_t ImageBytes(const PixelLayout& layout, uint64_t width, uint64_t height) {
    uint64_t pixels = 0;
    if (__builtin_mul_overflow(width, height, &pixels)) return 0;
    uint64_t bits = 0;
    switch (layout.packing) {
    case Packing::None: {
        const uint64_t sampleBytes = layout.bitsPerChannel == 8 ? 1 : 2;
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(pixels, sampleBytes * layout.channels, &bytes)) return 0;
        return bytes;
    }
    case Packing::GigEPair: // 12 bits a pixel whatever the depth; a last odd pixel takes 2 bytes
        if (__builtin_mul_overflow(pixels, uint64_t{12}, &bits)) return 0;
        break;
    case Packing::LsbStream:
        if (__builtin_mul_overflow(pixels, uint64_t{layout.bitsPerChannel}, &bits)) return 0;
        break;
    }
    return bits / 8 + (bits % 8 ? 1 : 0);
}

} // namespace tarsel::image

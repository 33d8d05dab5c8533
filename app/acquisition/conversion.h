// conversion.h - camera frames into the view's 8-bit display buffer.
//
// Pure functions, no locks and no library calls: the acquisition worker runs them on every
// frame, the tests compare them with OpenCV and the benchmark times them.
//
// Display buffer layout: mono frames are stored bottom-up (display row i is camera row
// height - 1 - i, as a bottom-up bitmap); colour frames are three bytes per pixel (blue,
// green, red) in camera row order, placed one row up and one column left of OpenCV's bilinear
// Bayer-to-BGR result, with the last two rows repeating the two before them.
#ifndef VYN_ACQUISITION_CONVERSION_H
#define VYN_ACQUISITION_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vyn::convert {

// How the samples of a pixel format are stored: 8-bit in bytes, 10- and 12-bit in 16-bit
// little-endian words.
enum class SampleDepth { Bits8 = 8, Bits10 = 10, Bits12 = 12 };

// 8 and PFNC codes with 8 bits per pixel (Mono8, the 8-bit Bayer formats) are 8-bit data; 10
// and Mono10 are 10-bit; everything else is 12-bit data in 16-bit words.
SampleDepth depthOfPixelFormat(uint64_t pixelFormat);
inline int bytesPerSample(SampleDepth depth) {
    return depth == SampleDepth::Bits8 ? 1 : 2;
}
// Number of 8-bit windows ("Bit Range" entries): 1, 3 or 5.
int windowCount(SampleDepth depth);
// Right shift of bit window `bitWindow`; an index past the last window of the depth uses the
// last window (bits 0-7), a negative one the first.
int windowShift(SampleDepth depth, int64_t bitWindow);

// Bytes of one frame from "Width", "Height" and "PixelFormat" when a camera has no
// "PayloadSize": 1 byte per pixel for 8-bit formats, otherwise 2. Without a pixel format the
// larger size is used so that no frame can overrun its buffer. Empty for sizes that are not
// positive or do not fit a buffer (BufferNew takes a 32-bit size).
std::optional<int64_t> fallbackPayload(int64_t width, int64_t height,
                                       std::optional<uint64_t> pixelFormat);

// Display channel mode from the camera's "ColorType".
struct ChannelMode {
    int channels = 1;
    int colourCode = 1;
};
ChannelMode channelModeForColorType(int64_t colorType);

// Mono: rows reversed, 8-bit samples copied, 16-bit samples shifted right by `shift` with
// only the low 8 bits kept (bits above the window wrap; nothing saturates).
void copyMono8(const uint8_t* src, uint8_t* dst, int width, int height);
void shiftMono16(const uint16_t* src, uint8_t* dst, int width, int height, int shift);

// Colour: bilinear demosaic of a Bayer mosaic with colour code 46 to 49 (48 and 49 put blue
// before the middle byte's other neighbour, 47 and 49 start the first row with green) into
// 3 bytes per pixel. The 16-bit form brings each result to 8 bits with the mono shift rule.
// Frames smaller than 3 x 3 give a black picture.
void demosaic8(const uint8_t* src, uint8_t* dst, int width, int height, int colourCode);
void demosaic16(const uint16_t* src, uint8_t* dst, int width, int height, int colourCode,
                int shift);

// One frame as the worker sees it.
struct Frame {
    const void* data = nullptr;
    size_t size = 0; // bytes available at data
    int64_t width = 0;
    int64_t height = 0;
    uint64_t pixelFormat = 0;
};

// Bytes a frame of this size and depth needs, or 0 when the size is not usable.
size_t frameBytes(int64_t width, int64_t height, SampleDepth depth);
// Bytes of the display buffer for a frame: width x height x channels + 1.
size_t displayBytes(int64_t width, int64_t height, int channels);

enum class ConvertResult {
    Converted, // the display buffer holds the frame
    Unchanged, // four channels: the picture is left as it is
    Refused,   // no data, a size that does not fit, or misaligned 16-bit samples
};

// Converts `frame` into `dst` (displayBytes() of the frame with `channels`).
ConvertResult convertFrame(const Frame& frame, int channels, int colourCode, int64_t bitWindow,
                           uint8_t* dst);

} // namespace vyn::convert

#endif

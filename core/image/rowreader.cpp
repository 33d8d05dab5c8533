#include "core/image/rowreader.h"

namespace tarsel::image {

namespace {

void Store(uint8_t* target, unsigned value) {
    target[0] = static_cast<uint8_t>(value);
    target[1] = static_cast<uint8_t>(value >> 8);
}

// Pixel i of a pair lives in bytes 3(i/2) to 3(i/2)+2: the high bits of pixel 0, the low bits of
// both (pixel 0 in bits 0-3, pixel 1 in bits 4-7), the high bits of pixel 1.
void UnpackGigEPairs(unsigned bits, const uint8_t* stream, uint64_t first, size_t count,
                     uint8_t* target) {
    const unsigned lowBits = bits - 8;
    const unsigned lowMask = (1u << lowBits) - 1;
    for (uint64_t i = first; i < first + count; ++i, target += 2) {
        const uint8_t* pair = stream + 3 * (i / 2);
        const unsigned value = i % 2 == 0 ? (pair[0] << lowBits) | (pair[1] & lowMask)
                                          : (pair[2] << lowBits) | ((pair[1] >> 4) & lowMask);
        Store(target, value);
    }
}

// Pixel i occupies bits i*bits to i*bits+bits-1 of the stream, byte 0 first, each byte from
// its least significant bit.
void UnpackLsbStream(unsigned bits, const uint8_t* stream, uint64_t first, size_t count,
                     uint8_t* target) {
    const unsigned mask = (1u << bits) - 1;
    uint64_t bit = first * bits;
    for (size_t n = 0; n < count; ++n, bit += bits, target += 2) {
        const uint8_t* at = stream + bit / 8;
        const unsigned shift = static_cast<unsigned>(bit % 8);
        // Only the bytes this pixel touches: the last pixel may end in the stream's last byte.
        unsigned word = at[0] | at[1] << 8;
        if (shift + bits > 16) word |= static_cast<unsigned>(at[2]) << 16;
        Store(target, (word >> shift) & mask);
    }
}

} // namespace

void UnpackPixels(Packing packing, unsigned bits, const uint8_t* stream, uint64_t first,
                  size_t count, uint8_t* target) {
    switch (packing) {
    case Packing::GigEPair:
        UnpackGigEPairs(bits, stream, first, count, target);
        break;
    case Packing::LsbStream:
        UnpackLsbStream(bits, stream, first, count, target);
        break;
    case Packing::None:
        break;
    }
}

RowReader::RowReader(const ImageDescription& image) : image_(image) {
    if (image.packing != Packing::None) row_.resize(image.stride);
}

const uint8_t* RowReader::Row(int32_t y) {
    if (image_.packing == Packing::None)
        return image_.pixels + static_cast<size_t>(y) * image_.stride;
    const size_t samples = static_cast<size_t>(image_.width) * image_.channels;
    UnpackPixels(image_.packing, image_.bitsPerChannel, image_.pixels,
                 static_cast<uint64_t>(y) * samples, samples, row_.data());
    return row_.data();
}

} // namespace tarsel::image

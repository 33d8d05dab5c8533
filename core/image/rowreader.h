// Rows of an image for the format writers: in place for unpacked images, unpacked one row at a
// time for packed ones, so that no writer copies a whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image/imagewriter.h"

namespace tarsel::image {

// Writes `count` pixels of a packed stream, starting at pixel `first` of the whole image, to
// `target` as 16-bit little-endian samples holding the `bits` significant bits (low-aligned,
// as the unpacked formats hold them). Reads no byte past the last of those pixels.
void UnpackPixels(Packing packing, unsigned bits, const uint8_t* stream, uint64_t first,
                  size_t count, uint8_t* target);

class RowReader {
public:
    // Allocates one row for a packed image (std::bad_alloc when that fails).
    explicit RowReader(const ImageDescription& image);

    // Row y, stride bytes: a pointer into the caller's memory or into the reader's own row,
    // valid until the next call.
    const uint8_t* Row(int32_t y);

private:
    const ImageDescription& image_;
    std::vector<uint8_t> row_;
};

} // namespace tarsel::image

/*
 * Writes an image as an uncompressed, bottom-up Windows bitmap with 8 bits per channel. The sizes
 * are settled first, because the header records the file size before any pixel is written; then
 * the headers, a palette for grey images and the padded rows go through one BufferedWriter. Write
 * errors collect there and become a status after Close.
 */
#include <cstdint>
#include <vector>

#include "core/image/bufferedwriter.h"
#include "core/image/rowreader.h"
#include "core/image/samples.h"
#include "core/image/writers.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteSize = 256 * 4;

bool WriteHeaders(BufferedWriter& out, const ImageDescription& image, uint32_t fileSize,
                  uint32_t headerSize) {
    out.Write("BM", 2);
    out.Put32(fileSize);
    out.Put32(0);
    out.Put32(headerSize);
    out.Put32(kInfoHeaderSize);
    out.Put32(static_cast<uint32_t>(image.width));
    out.Put32(static_cast<uint32_t>(image.height)); // positive: rows bottom-up
    out.Put16(1);
    out.Put16(static_cast<uint16_t>(8 * image.channels));
    for (int i = 0; i < 6; ++i) // compression, size, resolutions, colours used and important
        out.Put32(0);
    if (image.channels == 1) {
        // Entry i is the grey whose blue, green and red all equal i: 128 becomes 0x00808080.
        for (uint32_t i = 0; i < 256; ++i)
            out.Put32(i | i << 8 | i << 16);
    }
    return !out.failed();
}

} // namespace

int BmpWriter::Write(const ImageDescription& image, const char* path) const {
    const size_t rowBytes = static_cast<size_t>(image.width) * image.channels;
    // Bitmap rows end on a multiple of four bytes: 5 grey pixels take 8 bytes, 3 colour pixels (9
    // bytes) take 12.
    const size_t paddedRow = (rowBytes + 3) & ~size_t{3};
    // 1078 bytes for grey, 54 for colour, which has no palette.
    const uint32_t headerSize =
        kFileHeaderSize + kInfoHeaderSize + (image.channels == 1 ? kPaletteSize : 0);
    const uint64_t fileSize = static_cast<uint64_t>(paddedRow) * image.height + headerSize;
    if (fileSize > UINT32_MAX) // the header's size field is 32 bits
        return GC_ERR_INVALID_PARAMETER;
    const bool wideSamples = image.bitsPerChannel > 8;
    std::vector<uint8_t> row(wideSamples ? rowBytes : 0);
    RowReader rows(image);

    BufferedWriter out;
    if (!out.Open(path)) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    if (WriteHeaders(out, image, static_cast<uint32_t>(fileSize), headerSize)) {
        for (int32_t y = image.height - 1; y >= 0; --y) {
            const uint8_t* source = rows.Row(y);
            if (wideSamples) {
                HighBytes(source, rowBytes, row.data());
                source = row.data();
            }
            out.Write(source, rowBytes);
            // WriteZeros also reports a failure of the pixel write before it, even when the
            // padding is empty.
            if (!out.WriteZeros(paddedRow - rowBytes)) break;
        }
    }
    if (!out.Close()) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    return GC_ERR_SUCCESS;
}

} // namespace tarsel::image

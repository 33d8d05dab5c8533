/*
 * Writes an image as an uncompressed BMP with 8 bits per channel: headers, a grey palette for
 * one-channel images, then the rows from bottom to top, each padded to a multiple of 4 bytes. The
 * sizes are worked out first, because the header states the file size before any pixel is written.
 * Unpacked 8-bit images then go out straight from the caller's memory, and all others pass through
 * a conversion block. Errors collect in the BufferedWriter and are turned into a status when it is
 * closed.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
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
// Padded rows are gathered into blocks of about this size, which go to the file in one write.
constexpr size_t kBlockSize = 64 * 1024;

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
    // Zero is valid in all six: it means no compression, and with 8 bits per pixel a full palette
    // of 256 colours.
    for (int i = 0; i < 6; ++i) // compression, size, resolutions, colours used and important
        out.Put32(0);
    // One-channel pixels are palette indices, so entry i must be the grey of level i: 128 gives
    // 0x00808080, stored as 80 80 80 00.
    if (image.channels == 1) {
        for (uint32_t i = 0; i < 256; ++i)
            out.Put32(i | i << 8 | i << 16);
    }
    return !out.failed();
}

// 8-bit rows of the caller's memory go to the file as they are, gathered with their padding
// into few writes; other rows are converted into blocks of about kBlockSize bytes.
bool WriteRowsInPlace(BufferedWriter& out, const ImageDescription& image, size_t rowBytes,
                      size_t paddedRow) {
    static const uint8_t zeros[4] = {};
    std::vector<iovec> parts;
    parts.reserve(2 * static_cast<size_t>(image.height));
    for (int32_t y = image.height - 1; y >= 0; --y) {
        const uint8_t* row = image.pixels + static_cast<size_t>(y) * image.stride;
        // The cast is only there because iovec has no const form; writing reads the pixels and
        // changes just the iovec entries.
        parts.push_back({const_cast<uint8_t*>(row), rowBytes});
        if (paddedRow > rowBytes)
            parts.push_back({const_cast<uint8_t*>(zeros), paddedRow - rowBytes});
    }
    return out.WriteParts(parts.data(), parts.size());
}

bool WriteConvertedRows(BufferedWriter& out, const ImageDescription& image, size_t rowBytes,
                        size_t paddedRow) {
    // A row wider than kBlockSize still gets a block of one row. With 5760-byte rows, 65536 / 5760
    // gives 11 rows.
    const size_t blockRows = std::max<size_t>(1, kBlockSize / paddedRow);
    std::vector<uint8_t> block(paddedRow * std::min<size_t>(blockRows, image.height));
    RowReader rows(image);
    size_t used = 0;
    for (int32_t y = image.height - 1; y >= 0; --y) {
        uint8_t* target = block.data() + used;
        const uint8_t* source = rows.Row(y);
        if (image.bitsPerChannel > 8)
            HighBytes(source, rowBytes, target);
        else
            std::memcpy(target, source, rowBytes);
        std::memset(target + rowBytes, 0, paddedRow - rowBytes);
        used += paddedRow;
        // The block holds whole rows, so `used` meets its size exactly; y == 0 sends a last,
        // partly filled block.
        if (used == block.size() || y == 0) {
            if (!out.Write(block.data(), used)) return false;
            used = 0;
        }
    }
    return true;
}

} // namespace

int BmpWriter::Write(const ImageDescription& image, const char* path) const {
    const size_t rowBytes = static_cast<size_t>(image.width) * image.channels;
    // Rounds up to a multiple of 4: 5 pixels of 3 channels take 15 bytes, padded to 16.
    const size_t paddedRow = (rowBytes + 3) & ~size_t{3};
    const uint32_t headerSize =
        kFileHeaderSize + kInfoHeaderSize + (image.channels == 1 ? kPaletteSize : 0);
    const uint64_t fileSize = static_cast<uint64_t>(paddedRow) * image.height + headerSize;
    // Checked before Open, which would truncate an existing file.
    if (fileSize > UINT32_MAX) // the header's size field is 32 bits
        return GC_ERR_INVALID_PARAMETER;

    BufferedWriter out;
    if (!out.Open(path)) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    // The row writers' results can be dropped: the first error stays in `out`, and Close then
    // fails and removes the file.
    if (WriteHeaders(out, image, static_cast<uint32_t>(fileSize), headerSize)) {
        if (image.bitsPerChannel == 8 && image.packing == Packing::None)
            WriteRowsInPlace(out, image, rowBytes, paddedRow);
        else
            WriteConvertedRows(out, image, rowBytes, paddedRow);
    }
    if (!out.Close()) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    return GC_ERR_SUCCESS;
}

} // namespace tarsel::image

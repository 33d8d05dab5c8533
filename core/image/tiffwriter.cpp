#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/image/bufferedwriter.h"
#include "core/image/rowreader.h"
#include "core/image/samples.h"
#include "core/image/writers.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

constexpr size_t kStripTarget = 8192;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kEntryCount = 9;

// A directory entry: tag, type, count, then the value itself (when it fits in 4 bytes, left
// justified) or the offset of the values.
void Entry(BufferedWriter& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    out.Put16(tag);
    out.Put16(type);
    out.Put32(count);
    out.Put32(value);
}

struct Layout {
    size_t rowBytes = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t strips = 0;
};

Layout PlanStrips(const ImageDescription& image, unsigned sampleBits) {
    Layout layout;
    layout.rowBytes = (sampleBits / 8) * static_cast<size_t>(image.width) * image.channels;
    size_t rows = std::max<size_t>(1, kStripTarget / layout.rowBytes);
    layout.rowsPerStrip = static_cast<uint32_t>(std::min<size_t>(rows, image.height));
    layout.strips =
        (static_cast<uint32_t>(image.height) + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
    return layout;
}

// Classic TIFF addresses everything with 32-bit offsets.
bool FitsInTiff(const ImageDescription& image, const Layout& layout) {
    if (layout.rowBytes > UINT32_MAX) return false;
    uint64_t total = 8 + static_cast<uint64_t>(layout.rowBytes) * image.height +
                     8ull * layout.strips + 6 + 2 + 12ull * kEntryCount + 4;
    return total <= UINT32_MAX;
}

} // namespace

int TiffWriter::Write(const ImageDescription& image, const char* path) const {
    unsigned sampleBits = 0;
    switch (image.bitsPerChannel) {
    case 8:
        sampleBits = 8;
        break;
    case 10:
    case 12:
    case 14:
    case 16:
        sampleBits = 16;
        break;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
    const Layout layout = PlanStrips(image, sampleBits);
    if (!FitsInTiff(image, layout)) return GC_ERR_INVALID_PARAMETER;
    const bool colour = image.channels == 3;
    std::vector<uint8_t> row(colour ? layout.rowBytes : 0);
    std::vector<uint32_t> offsets(layout.strips);
    std::vector<uint32_t> counts(layout.strips);
    RowReader rows(image);

    BufferedWriter out;
    if (!out.Open(path)) return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    out.Write("II*\0", 4);
    out.Put32(0); // first directory's offset, patched at the end

    uint32_t y = 0;
    for (uint32_t s = 0; s < layout.strips && !out.failed(); ++s) {
        offsets[s] = static_cast<uint32_t>(out.Tell());
        uint32_t end = std::min<uint32_t>(y + layout.rowsPerStrip, image.height);
        for (; y < end; ++y) {
            const uint8_t* source = rows.Row(static_cast<int32_t>(y));
            if (colour) {
                SwapFirstAndThird(source, image.width, sampleBits / 8, row.data());
                source = row.data();
            }
            if (!out.Write(source, layout.rowBytes)) break;
        }
        counts[s] = static_cast<uint32_t>(out.Tell() - offsets[s]);
    }

    // Counts go in as SHORT while they fit; a row of more than 65535 bytes needs LONG.
    const bool longCounts =
        std::any_of(counts.begin(), counts.end(), [](uint32_t c) { return c > 0xFFFF; });
    uint32_t offsetsValue = offsets[0];
    uint32_t countsValue = counts[0];
    uint16_t countsType = kLong;
    if (layout.strips >= 2) {
        offsetsValue = static_cast<uint32_t>(out.Tell());
        for (uint32_t offset : offsets)
            out.Put32(offset);
        countsType = longCounts ? kLong : kShort;
        if (layout.strips == 2 && !longCounts) {
            countsValue = counts[0] | counts[1] << 16; // two SHORTs fit in the entry itself
        } else {
            countsValue = static_cast<uint32_t>(out.Tell());
            for (uint32_t count : counts)
                longCounts ? out.Put32(count) : out.Put16(static_cast<uint16_t>(count));
        }
    }
    uint32_t bitsValue = sampleBits;
    if (colour) {
        bitsValue = static_cast<uint32_t>(out.Tell());
        for (int i = 0; i < 3; ++i)
            out.Put16(static_cast<uint16_t>(sampleBits));
    }

    const uint32_t directory = static_cast<uint32_t>(out.Tell());
    out.Put16(kEntryCount);
    Entry(out, 256, kLong, 1, static_cast<uint32_t>(image.width));
    Entry(out, 257, kLong, 1, static_cast<uint32_t>(image.height));
    Entry(out, 258, kShort, image.channels, bitsValue);
    Entry(out, 259, kLong, 1, 1);               // no compression
    Entry(out, 262, kShort, 1, colour ? 2 : 1); // RGB, or black is zero
    Entry(out, 273, kLong, layout.strips, offsetsValue);
    Entry(out, 277, kShort, 1, image.channels);
    Entry(out, 278, kLong, 1, layout.rowsPerStrip);
    Entry(out, 279, countsType, layout.strips, countsValue);
    out.Put32(0); // no further directory
    out.Patch32(4, directory);
    if (!out.Close()) return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    return GC_ERR_SUCCESS;
}

} // namespace tarsel::image

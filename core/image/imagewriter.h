// Image files: the image description, the writer interface and the format registry.
//
// SaveImage (tarsel.h) describes the caller's memory as an ImageDescription, picks a writer
// from the registry by the path's extension and lets it write the file. HwSystem links the
// built-in writers into the registry when it is constructed and unlinks them when it is
// destroyed; SaveImage links them itself if it runs before that.
//
// Test seams for a full disk (the capture program shows "Insufficient disk space!" on -1021):
//   - in-process tests that link tarsel_core: ReplaceWriterForTesting() puts a writer of the
//     test's own (for example one that returns GC_ERR_OUT_OF_MEMORY) in a registry slot;
//   - tests that only see libTarsel.so: save to a symbolic link such as "full.bmp" that points
//     at /dev/full; every writer then reports -1021.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarselpixel.h"

namespace tarsel::image {

// One image in memory. Samples of more than 8 bits are 16-bit little-endian words; colour
// pixels hold blue, green, red. A packed image (packing other than None) holds its pixels as
// the camera sent them; writers read its rows through RowReader, which unpacks each row into
// stride bytes of 16-bit samples.
struct ImageDescription {
    int32_t width = 0;               // pixels per row
    int32_t height = 0;              // rows
    uint8_t bitsPerChannel = 0;      // 8, 10, 12 or 16 (writers also take 14)
    uint8_t channels = 0;            // 1 (grey) or 3 (blue, green, red)
    size_t stride = 0;               // bytes per (unpacked) row; wide so that long rows stay exact
    const uint8_t* pixels = nullptr; // first byte of the top row, or of the packed stream
    Packing packing = Packing::None;

    // Bytes of the caller's memory the image covers: what a RAW file holds.
    size_t SourceBytes() const {
        if (packing == Packing::None) return stride * static_cast<size_t>(height);
        return static_cast<size_t>(ImageBytes({channels, bitsPerChannel, packing},
                                              static_cast<uint64_t>(width),
                                              static_cast<uint64_t>(height)));
    }
};

// Builds the description from SaveImage's arguments. The known packed mono and Bayer formats
// (pixelformat.h) are described by their code; for every other code only bits 16 to 23 (the
// effective bits per pixel) count. Empty for null pixels, a non-positive size or bits per pixel
// other than 8, 10, 12, 16 (grey) and 24, 30, 36, 48 (colour).
std::optional<ImageDescription> DescribeImage(const void* pixels, int width, int height,
                                              int pixelFormat);

// A format writer. Returns 0 or a GC_ERROR status; GC_ERR_OUT_OF_MEMORY (-1021) means the disk
// (or quota) is full. Writers hold no state and may run on several threads at once.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual int Write(const ImageDescription& image, const char* path) const = 0;
};

// Registry slots, in the order they are searched.
enum class Format { Raw = 0, Bmp, Jpeg, Tiff, Png };
inline constexpr int kFormatCount = 5;

// The registry's description text of a slot, such as "Windows bitmap (*.bmp;*.dib)".
const char* FormatDescription(Format format);

// The built-in writer of a slot (always available, linked or not).
const ImageWriter& BuiltinWriter(Format format);

// Puts the five built-in writers into the registry; a second call does nothing.
void LinkWriters();
// Empties the registry; SaveImage links it again on its next call.
void UnlinkWriters();

// The extension of `path`: the run of letters and digits after the last "." of its file name
// (at most 128 characters). Empty when there is none.
std::string_view ExtensionOf(std::string_view path);

// Whether `extension` is one of the "*.ext" patterns after the "(" of `description`, letter
// case ignored.
bool DescriptionMatches(std::string_view description, std::string_view extension);

// The linked writer for `path`, or null when the registry is unlinked or no entry matches.
const ImageWriter* FindWriter(std::string_view path);

// Describes the image, finds its writer (linking the registry first if needed) and writes.
// Never throws.
int SaveImageFile(const void* pixels, int width, int height, int pixelFormat, const char* path);

// Test hook: links the registry if needed, then puts `writer` in the slot of `format` (null puts
// the built-in writer back) and returns the writer that was there. The caller keeps `writer`
// alive while it is linked and restores the previous one when done.
const ImageWriter* ReplaceWriterForTesting(Format format, const ImageWriter* writer);

} // namespace tarsel::image

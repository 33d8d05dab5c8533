#include <csetjmp>
#include <png.h>
#include <zlib.h>

#include "core/image/bufferedwriter.h"
#include "core/image/rowreader.h"
#include "core/image/writers.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

// Bigger IDAT chunks than libpng's 8 KiB default: fewer chunk headers and CRC passes.
constexpr size_t kCompressionBuffer = 64 * 1024;

void OnPngError(png_structp png, png_const_charp message) {
    platform::DebugPrintf("SaveImage: libpng: %s\n", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp message) {
    platform::DebugPrintf("SaveImage: libpng warning: %s\n", message);
}

// libpng's bytes go through our writer, so that a full disk is seen (errno) rather than only a
// generic write error.
void OnPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<BufferedWriter*>(png_get_io_ptr(png));
    if (!out->Write(data, length)) png_error(png, "file write failed");
}

void OnPngFlush(png_structp) {}

// Everything that may end in png_error runs here: after the long jump only trivially
// destructible locals exist, and none of them is read.
bool Encode(png_structp png, png_infop info, const ImageDescription& image, int bitDepth,
            BufferedWriter* out, RowReader* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, OnPngWrite, OnPngFlush);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
    png_set_compression_buffer_size(png, kCompressionBuffer);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), bitDepth,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (image.channels == 3) png_set_bgr(png);
    if (bitDepth == 16) png_set_swap(png); // our samples are little-endian, PNG's big-endian
    // libpng copies each row into its own buffer before transforming it, so the caller's rows
    // are read in place.
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png, rows->Row(y));
    png_write_end(png, info);
    return true;
}

} // namespace

int PngWriter::Write(const ImageDescription& image, const char* path) const {
    int bitDepth = 0;
    switch (image.bitsPerChannel) {
    case 8:
        bitDepth = 8;
        break;
    case 10:
    case 12:
    case 14:
    case 16:
        bitDepth = 16;
        break;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
    RowReader rows(image);
    // Created for the libpng this program is built with; the run-time library checks it.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png) return GC_ERR_INVALID_PARAMETER;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return GC_ERR_OUT_OF_MEMORY;
    }
    BufferedWriter out;
    if (!out.Open(path)) {
        png_destroy_write_struct(&png, &info);
        return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    }
    const bool encoded = Encode(png, info, image, bitDepth, &out, &rows);
    png_destroy_write_struct(&png, &info);
    if (encoded)
        out.Close();
    else
        out.Discard(); // no half image stays behind
    if (out.failed()) return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    return encoded ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

} // namespace tarsel::image

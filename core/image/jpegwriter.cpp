#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/image/bufferedwriter.h"
#include "core/image/rowreader.h"
#include "core/image/samples.h"
#include "core/image/writers.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

constexpr int kQuality = 95;
constexpr size_t kDestinationBuffer = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    platform::DebugPrintf("SaveImage: libjpeg: %s\n", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    platform::DebugPrintf("SaveImage: libjpeg warning: %s\n", text);
}

// Compressed bytes go through our writer, so that a full disk is seen (errno).
struct Destination {
    jpeg_destination_mgr pub;
    BufferedWriter* out;
    JOCTET buffer[kDestinationBuffer];
};

void OnInitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kDestinationBuffer;
}

boolean OnEmptyBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg calls this with the whole buffer full, whatever free_in_buffer says.
    if (!dest->out->Write(dest->buffer, kDestinationBuffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
    OnInitDestination(cinfo);
    return TRUE;
}

void OnTermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    size_t n = kDestinationBuffer - dest->pub.free_in_buffer;
    if (n > 0 && !dest->out->Write(dest->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// libjpeg-turbo reads blue-green-red rows itself (and converts them with its vector code);
// other libjpeg builds get red-green-blue rows from us. Both give the same file.
#if defined(JCS_EXTENSIONS)
constexpr bool kReadsBgr = true;
constexpr J_COLOR_SPACE kColourInput = JCS_EXT_BGR;
#else
constexpr bool kReadsBgr = false;
constexpr J_COLOR_SPACE kColourInput = JCS_RGB;
#endif

// Builds the 8-bit scan line of a source row: 16-bit samples by their high byte, colour
// samples in the order libjpeg reads. Returns the source row itself where it already fits.
JSAMPROW ScanLine(const ImageDescription& image, const uint8_t* source, uint8_t* line,
                  uint8_t* wide) {
    const size_t samples = static_cast<size_t>(image.width) * image.channels;
    if (image.bitsPerChannel > 8) {
        HighBytes(source, samples, wide);
        source = wide;
    }
    if (image.channels == 3 && !kReadsBgr) {
        SwapFirstAndThird(source, image.width, 1, line);
        return line;
    }
    if (source == wide) return wide;
    return const_cast<JSAMPROW>(source); // libjpeg only reads input rows
}

// Everything that may end in the error exit runs here: after the long jump only trivially
// destructible locals exist, and none of them is read.
bool Encode(jpeg_compress_struct* cinfo, ErrorManager* errors, Destination* dest,
            const ImageDescription& image, RowReader* rows, uint8_t* line, uint8_t* wide) {
    if (setjmp(errors->jump)) return false;
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    cinfo->input_components = image.channels;
    cinfo->in_color_space = image.channels == 3 ? kColourInput : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, kQuality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    for (int32_t y = 0; y < image.height; ++y) {
        JSAMPROW row = ScanLine(image, rows->Row(y), line, wide);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// jpeg_create_compress fails only for lack of memory.
bool Create(jpeg_compress_struct* cinfo, ErrorManager* errors) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(cinfo);
    return true;
}

} // namespace

int JpegWriter::Write(const ImageDescription& image, const char* path) const {
    if (image.channels != 1 && image.channels != 3) return GC_ERR_INVALID_PARAMETER;
    const size_t samples = static_cast<size_t>(image.width) * image.channels;
    std::vector<uint8_t> line(image.channels == 3 && !kReadsBgr ? samples : 0);
    std::vector<uint8_t> wide(image.bitsPerChannel > 8 ? samples : 0);
    auto dest = std::make_unique<Destination>();
    RowReader rows(image);

    jpeg_compress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnJpegError;
    errors.pub.output_message = OnJpegMessage;
    if (!Create(&cinfo, &errors)) return GC_ERR_OUT_OF_MEMORY;

    BufferedWriter out;
    if (!out.Open(path)) {
        jpeg_destroy_compress(&cinfo);
        return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    }
    dest->out = &out;
    dest->pub.init_destination = OnInitDestination;
    dest->pub.empty_output_buffer = OnEmptyBuffer;
    dest->pub.term_destination = OnTermDestination;
    const bool encoded =
        Encode(&cinfo, &errors, dest.get(), image, &rows, line.data(), wide.data());
    jpeg_destroy_compress(&cinfo);
    if (encoded)
        out.Close();
    else
        out.Discard(); // no half image stays behind
    if (out.failed()) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    return encoded ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

} // namespace tarsel::image

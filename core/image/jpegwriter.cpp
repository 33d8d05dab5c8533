#include <algorithm>
#include <csetjmp>
#include <cstring>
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

// Rows handed to libjpeg per call: the height of a block row of the grey image, and of two
// for colour (one row of chroma blocks).
constexpr int kGreyRows = DCTSIZE;
constexpr int kColourRows = 2 * DCTSIZE;

// Buffers of the rows handed over, allocated before compression starts.
struct RowBuffers {
    std::vector<uint8_t> block;   // rows of paddedWidth (grey) or width x 3 (colour) bytes
    std::vector<uint8_t> swapped; // one 8-bit colour row before reordering (other libjpeg builds)
    size_t rowBytes = 0;
    size_t paddedWidth = 0; // grey: the width rounded up to whole blocks
};

// Grey images skip libjpeg's colour conversion and edge expansion: they go in as raw data, one
// block row at a time, padded as libjpeg pads scan lines (the last pixel repeated to whole
// blocks, the last row repeated to a whole block row), so the file is the same. 8-bit rows
// whose width fills whole blocks are read in place.
void WriteGreyRows(jpeg_compress_struct* cinfo, const ImageDescription& image, RowReader* rows,
                   RowBuffers* buffers) {
    const auto width = static_cast<size_t>(image.width);
    const bool inPlace = image.bitsPerChannel == 8 && image.packing == Packing::None &&
                         buffers->paddedWidth == width;
    JSAMPROW pointers[kGreyRows];
    JSAMPARRAY planes[1] = {pointers};
    for (int32_t top = 0; top < image.height; top += kGreyRows) {
        for (int r = 0; r < kGreyRows; ++r) {
            const int32_t y = top + r;
            if (y >= image.height) {
                pointers[r] = pointers[r - 1];
                continue;
            }
            const uint8_t* source = rows->Row(y);
            if (inPlace) {
                pointers[r] = const_cast<JSAMPROW>(source); // libjpeg only reads input rows
                continue;
            }
            uint8_t* row = buffers->block.data() + r * buffers->paddedWidth;
            if (image.bitsPerChannel > 8)
                HighBytes(source, width, row);
            else
                std::memcpy(row, source, width);
            std::memset(row + width, row[width - 1], buffers->paddedWidth - width);
            pointers[r] = row;
        }
        jpeg_write_raw_data(cinfo, planes, kGreyRows);
    }
}

// Colour rows as scan lines in the order libjpeg reads, several per call: 8-bit rows in place
// where libjpeg reads blue-green-red, other rows by their high bytes and/or reordered.
void WriteColourRows(jpeg_compress_struct* cinfo, const ImageDescription& image, RowReader* rows,
                     RowBuffers* buffers) {
    const auto width = static_cast<size_t>(image.width);
    const bool inPlace = image.bitsPerChannel == 8 && image.packing == Packing::None && kReadsBgr;
    JSAMPROW pointers[kColourRows];
    for (int32_t top = 0; top < image.height; top += kColourRows) {
        const int count = std::min(kColourRows, image.height - top);
        for (int r = 0; r < count; ++r) {
            const uint8_t* source = rows->Row(top + r);
            uint8_t* row = buffers->block.data() + r * buffers->rowBytes;
            if (inPlace) {
                pointers[r] = const_cast<JSAMPROW>(source);
                continue;
            }
            if (image.bitsPerChannel > 8) {
                if (kReadsBgr) {
                    HighBytes(source, buffers->rowBytes, row);
                } else {
                    HighBytes(source, buffers->rowBytes, buffers->swapped.data());
                    SwapFirstAndThird(buffers->swapped.data(), width, 1, row);
                }
            } else {
                SwapFirstAndThird(source, width, 1, row);
            }
            pointers[r] = row;
        }
        jpeg_write_scanlines(cinfo, pointers, static_cast<JDIMENSION>(count));
    }
}

// Everything that may end in the error exit runs here: after the long jump only trivially
// destructible locals exist, and none of them is read.
bool Encode(jpeg_compress_struct* cinfo, ErrorManager* errors, Destination* dest,
            const ImageDescription& image, RowReader* rows, RowBuffers* buffers) {
    if (setjmp(errors->jump)) return false;
    cinfo->dest = &dest->pub;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    cinfo->input_components = image.channels;
    cinfo->in_color_space = image.channels == 3 ? kColourInput : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, kQuality, TRUE);
    const bool grey = image.channels == 1;
    cinfo->raw_data_in = grey ? TRUE : FALSE;
    jpeg_start_compress(cinfo, TRUE);
    if (grey) {
        if (cinfo->comp_info[0].width_in_blocks * DCTSIZE != buffers->paddedWidth)
            ERREXIT(cinfo, JERR_BAD_DCTSIZE); // not the block layout the rows were padded for
        WriteGreyRows(cinfo, image, rows, buffers);
    } else {
        WriteColourRows(cinfo, image, rows, buffers);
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
    RowBuffers buffers;
    const auto width = static_cast<size_t>(image.width);
    buffers.rowBytes = width * image.channels;
    if (image.channels == 1) {
        buffers.paddedWidth = (width + DCTSIZE - 1) / DCTSIZE * DCTSIZE;
        buffers.block.resize(buffers.paddedWidth * kGreyRows);
    } else {
        buffers.block.resize(buffers.rowBytes * kColourRows);
        if (image.bitsPerChannel > 8 && !kReadsBgr) buffers.swapped.resize(buffers.rowBytes);
    }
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
    const bool encoded = Encode(&cinfo, &errors, dest.get(), image, &rows, &buffers);
    jpeg_destroy_compress(&cinfo);
    if (encoded)
        out.Close();
    else
        out.Discard(); // no half image stays behind
    if (out.failed()) return FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED);
    return encoded ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

} // namespace tarsel::image

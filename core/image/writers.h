// The five built-in format writers.
#pragma once

#include "core/image/imagewriter.h"

namespace tarsel::image {

// Uncompressed memory image, top row first, no header; packed images as they are (no
// unpacking). Cannot create: -1002.
class RawWriter final : public ImageWriter {
public:
    int Write(const ImageDescription& image, const char* path) const override;
};

// Windows bitmap, rows bottom-up and padded to 4 bytes, a grey palette for one channel, the high
// byte of 16-bit samples. Cannot create: -1002; larger than 4 GiB: -1009.
class BmpWriter final : public ImageWriter {
public:
    int Write(const ImageDescription& image, const char* path) const override;
};

// Little-endian uncompressed TIFF in strips of about 8192 bytes. Unsupported depth, cannot
// create, or larger than 4 GiB: -1009.
class TiffWriter final : public ImageWriter {
public:
    int Write(const ImageDescription& image, const char* path) const override;
};

// PNG through libpng: Sub filter, zlib level 1, Huffman-only, compressed in segments of rows on
// up to `threads` threads (0: as many as the machine has, at most 8); the file does not depend
// on the number. Unsupported depth, cannot create or a libpng error: -1009.
class PngWriter final : public ImageWriter {
public:
    explicit PngWriter(unsigned threads = 0) : threads_(threads) {}
    int Write(const ImageDescription& image, const char* path) const override;

private:
    unsigned threads_;
};

// Baseline JPEG through libjpeg at quality 95; 16-bit samples by their high byte. Cannot create:
// -1002; a libjpeg error: -1009.
class JpegWriter final : public ImageWriter {
public:
    int Write(const ImageDescription& image, const char* path) const override;
};

// Every writer: a full disk or quota gives -1021. Packed images are read through RowReader,
// one unpacked row at a time. A file that could not be completed is removed (BufferedWriter).

} // namespace tarsel::image

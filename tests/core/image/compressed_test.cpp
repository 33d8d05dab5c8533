// The PNG and JPEG writers against references built here: the PNG file taken apart chunk by
// chunk, inflated by zlib and unfiltered, must give the samples in the file's order, and small
// images must come out as libpng alone writes them; the JPEG file must be the very bytes that
// libjpeg writes when fed the same scan lines one by one.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "core/image/imagewriter.h"
#include "core/image/writers.h"
#include "imagetestutil.h"

namespace {

using namespace tarsel::image;
using imagetest::ReadBytes;
using imagetest::ScratchDir;
using imagetest::TestImage;

// `name` becomes the tail of the gtest name, so it must be unique within a suite and hold only
// letters, digits or underscores. `bits` is the depth in use, not the storage size: a 12-bit
// sample still fills two bytes.
struct Case {
    const char* name;
    int width, height, channels, bits;
};

// Saves from memory that starts one byte past an allocation's start: no writer may count on
// aligned rows.
int SaveUnaligned(const TestImage& image, const std::string& path) {
    // With n image bytes the copy occupies offsets 1 to n, hence the one extra byte.
    std::vector<uint8_t> shifted(image.bytes.size() + 1);
    std::memcpy(shifted.data() + 1, image.bytes.data(), image.bytes.size());
    return SaveImageFile(shifted.data() + 1, image.width, image.height, image.PixelFormat(),
                         path.c_str());
}

// The top byte is widened before its shift, because as a plain int a byte of 0x80 or more would be
// shifted into the sign bit. `at()` throws when a field reaches past the end of the vector instead
// of reading on.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 |
           b.at(at + 3);
}

// ---- PNG ----

struct PngParts {
    std::vector<uint8_t> header; // IHDR data
    std::vector<uint8_t> stream; // the IDAT data laid end to end
    std::vector<size_t> idatSizes;
};

// Walks the chunks: signature, IHDR, consecutive IDATs, an empty IEND and nothing after, every
// CRC right.
PngParts TakeApart(const std::vector<uint8_t>& file) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PngParts parts;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(std::memcmp(file.data(), kSignature, 8), 0);
    std::vector<std::string> order;
    size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: 12 bytes around the
    // data. A chunk whose stated length runs past the end stops the walk, which leaves `at` short
    // of the file size and fails the check after the loop.
    while (at + 12 <= file.size()) {
        const uint32_t length = Be32(file, at);
        if (at + 12 + length > file.size()) break;
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = file.data() + at + 8;
        // The CRC covers type and data but not the length field, so it runs over length + 4 bytes
        // from at + 4.
        EXPECT_EQ(crc32(0, file.data() + at + 4, length + 4), Be32(file, at + 8 + length))
            << "CRC of " << type << " at " << at;
        if (type == "IHDR") parts.header.assign(data, data + length);
        if (type == "IDAT") {
            parts.stream.insert(parts.stream.end(), data, data + length);
            parts.idatSizes.push_back(length);
        }
        // Runs of equal types collapse to one name: IHDR, IDAT, IDAT, IEND gives three entries. An
        // IDAT that comes after some other chunk would be listed again and fail the comparison
        // below.
        if (order.empty() || order.back() != type) order.push_back(type);
        at += 12 + length;
        if (type == "IEND") {
            EXPECT_EQ(length, 0u);
        }
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last whole chunk";
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    return parts;
}

// The samples of a row in the file's order: red first, 16-bit samples big-endian.
std::vector<uint8_t> FileRow(const TestImage& image, int y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < image.width; ++x)
        for (int c = 0; c < image.channels; ++c) {
            // Memory holds blue first, so for colour c = 0 reads channel 2, which is red, and c =
            // 2 reads blue.
            unsigned v = image.Sample(x, y, image.channels == 3 ? 2 - c : c);
            // High byte first: 0x0ABC goes out as 0x0A, 0xBC. A one-byte sample skips this push.
            if (image.SampleBytes() == 2) row.push_back(static_cast<uint8_t>(v >> 8));
            row.push_back(static_cast<uint8_t>(v));
        }
    return row;
}

// What libpng writes by itself with the writer's settings.
std::vector<uint8_t> LibpngReference(const TestImage& image) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, since no error handler of our own was
    // given above. The branch must free the structs itself, and the empty vector it returns cannot
    // equal a real file.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed on the reference";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + n);
        },
        nullptr);
    // These four settings decide the compressed bytes, so they must change together with the
    // writer's or the byte comparison fails. The 64 KiB buffer is also what makes each full IDAT
    // 65536 bytes long.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
    png_set_compression_buffer_size(png, 64 * 1024);
    png_set_IHDR(png, info, image.width, image.height, image.bits == 8 ? 8 : 16,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Both conversions are set after the header is written and before the first row. The source
    // rows are blue first and little-endian, while PNG wants red first and big-endian.
    if (image.channels == 3) png_set_bgr(png);
    if (image.bits > 8) png_set_swap(png);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, const_cast<png_bytep>(image.bytes.data() + y * image.Stride()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

class PngStream : public testing::TestWithParam<Case> {};

TEST_P(PngStream, InflatesToSubFilteredRowsOfTheSamples) {
    const Case& c = GetParam();
    ScratchDir dir;
    TestImage image = imagetest::NoiseImage(c.width, c.height, c.channels, c.bits);
    ASSERT_EQ(SaveUnaligned(image, dir.File("i.png")), 0);
    const std::vector<uint8_t> file = ReadBytes(dir.File("i.png"));
    // The file is checked from the outside in: chunks, header fields, zlib header, inflated size,
    // and last the rows with the filter undone.
    PngParts parts = TakeApart(file);
    ASSERT_EQ(parts.header.size(), 13u);
    EXPECT_EQ(Be32(parts.header, 0), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Be32(parts.header, 4), static_cast<uint32_t>(c.height));
    // PNG has no 12-bit depth, so 12-bit images are declared as 16.
    EXPECT_EQ(parts.header[8], c.bits == 8 ? 8 : 16);
    // Colour type 2 is RGB and 0 is greyscale.
    EXPECT_EQ(parts.header[9], c.channels == 3 ? 2 : 0);
    // The compression, filter and interlace bytes are ORed together, so a single non-zero one
    // fails.
    EXPECT_EQ(parts.header[10] | parts.header[11] | parts.header[12], 0);
    // Only the last IDAT may be shorter than 65536 bytes, so the loop leaves it out.
    for (size_t i = 0; i + 1 < parts.idatSizes.size(); ++i)
        EXPECT_EQ(parts.idatSizes[i], 65536u) << "IDAT " << i;

    const size_t rowBytes = image.Stride();
    // The Sub filter predicts a byte from the one a whole pixel to its left: 6 bytes back for
    // 16-bit colour, 1 for 8-bit grey.
    const size_t pixelBytes = image.SampleBytes() * c.channels;
    // Each row is preceded by one filter-type byte: the 37 x 23 grey image inflates to 38 * 23 =
    // 874 bytes.
    const size_t size = (rowBytes + 1) * c.height;
    ASSERT_GE(parts.stream.size(), 2u);
    // The first two bytes are the zlib header. The low four bits of the first name the method, its
    // high four bits give the window as a power of two above 256, and the top two bits of the
    // second give the level. A high nibble of 7 means 1 << 15 = 32768 bytes.
    EXPECT_EQ(parts.stream[0] & 0x0F, 8) << "deflate";
    EXPECT_EQ(parts.stream[1] >> 6, 0) << "fastest level";
    const size_t window = size_t{1} << (8 + (parts.stream[0] >> 4));
    EXPECT_GE(window, std::min<size_t>(size, 32768)) << "declared window too small";
    // With one byte to spare, a stream that is one byte too long shows up in the size check below;
    // a longer one does not fit and makes uncompress fail.
    std::vector<uint8_t> filtered(size + 1);
    uLongf inflated = filtered.size();
    ASSERT_EQ(uncompress(filtered.data(), &inflated, parts.stream.data(), parts.stream.size()),
              Z_OK)
        << "zlib rejects the stream (or its Adler-32)";
    ASSERT_EQ(inflated, size);
    for (int y = 0; y < c.height; ++y) {
        const uint8_t* f = filtered.data() + y * (rowBytes + 1);
        // A row one pixel wide has no left neighbour, so type 0 (no filter) is expected there and
        // type 1 (Sub) elsewhere.
        ASSERT_EQ(f[0], c.width == 1 ? 0 : 1) << "filter type of row " << y;
        std::vector<uint8_t> row(rowBytes);
        // Undoes Sub from left to right, since each byte needs the already restored one before it.
        // The first pixel is predicted from zero, and sums wrap at 256: 0xFF + 2 gives 1.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(f[1 + i] + (i >= pixelBytes ? row[i - pixelBytes] : 0));
        ASSERT_EQ(row, FileRow(image, y)) << "row " << y;
    }
    // Up to one segment of rows the file is what libpng writes on its own.
    if (size <= 256 * 1024) {
        // The 400 x 300 grey case has 401 * 300 = 120300 filtered bytes and is compared; the 700 x
        // 700 one has 701 * 700 = 490700 and is not.
        EXPECT_TRUE(file == LibpngReference(image)) << "differs from libpng's own file";
    }
}

// The segment names follow from 256 KiB per segment: 1001 x 300 in 16-bit colour is 6007 * 300 =
// 1802100 bytes, just under seven segments.
INSTANTIATE_TEST_SUITE_P(Images, PngStream,
                         testing::Values(Case{"Mono8Pixel", 1, 1, 1, 8},
                                         Case{"Mono8Column", 1, 40, 1, 8},
                                         Case{"Mono8", 37, 23, 1, 8}, Case{"Mono16", 9, 17, 1, 16},
                                         Case{"Mono12", 1001, 9, 1, 12}, Case{"Bgr8", 37, 23, 3, 8},
                                         Case{"Bgr16Column", 1, 3, 3, 16},
                                         Case{"Mono8TwoIdat", 400, 300, 1, 8},
                                         Case{"Mono8TwoSegments", 700, 700, 1, 8},
                                         Case{"Bgr16SevenSegments", 1001, 300, 3, 16},
                                         Case{"Mono8WideRows", 70000, 5, 1, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, FileDoesNotDependOnTheNumberOfThreads) {
    ScratchDir dir;
    TestImage image = imagetest::SmoothImage(1001, 300, 3, 16); // seven segments
    ImageDescription description =
        *DescribeImage(image.bytes.data(), image.width, image.height, image.PixelFormat());
    ASSERT_EQ(PngWriter(1).Write(description, dir.File("one.png").c_str()), 0);
    const std::vector<uint8_t> one = ReadBytes(dir.File("one.png"));
    // The file made with one thread is the yardstick; the argument 0 must give the same bytes as
    // the explicit counts.
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(PngWriter(threads).Write(description, dir.File("n.png").c_str()), 0);
        EXPECT_TRUE(ReadBytes(dir.File("n.png")) == one);
    }
}

// ---- JPEG ----

// What libjpeg writes when fed the image's scan lines one by one: red-green-blue or grey, the
// high byte of wider samples, defaults and quality 95 with baseline tables.
std::vector<uint8_t> LibjpegReference(const TestImage& image) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // libjpeg's standard handler ends the process on a fatal error, so there is no jump target
    // here as there is for libpng.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0, libjpeg allocates the output itself and leaves it to
    // the caller to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. The quality call comes
    // afterwards because it replaces the default tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> line(static_cast<size_t>(image.width) * image.channels);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c) {
                unsigned v = image.Sample(x, y, image.channels == 3 ? 2 - c : c);
                // Wider samples are shifted by 8 whatever their depth, so 12-bit data only reaches
                // 15 (0x0FFF >> 8).
                line[static_cast<size_t>(x) * image.channels + c] =
                    static_cast<uint8_t>(image.bits == 8 ? v : v >> 8);
            }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Buffer and size are final only once compression has finished, so the copy is taken after
    // this call.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

class JpegBytes : public testing::TestWithParam<Case> {};

TEST_P(JpegBytes, AreWhatLibjpegWritesFromScanLines) {
    const Case& c = GetParam();
    ScratchDir dir;
    // Smooth content with a little noise: neither trivial blocks nor saturated coefficients.
    TestImage image = imagetest::SmoothImage(c.width, c.height, c.channels, c.bits);
    TestImage noise = imagetest::NoiseImage(c.width, c.height, c.channels, c.bits);
    // Flips up to three low bits in the top byte of each sample, the byte that reaches the JPEG.
    // For two-byte samples that is the second one, and 12-bit data stays in range: 0x0A ^ 5 =
    // 0x0F.
    for (size_t i = 0; i < image.bytes.size(); i += image.SampleBytes())
        image.bytes[i + image.SampleBytes() - 1] ^= noise.bytes[i] & 7;
    ASSERT_EQ(SaveUnaligned(image, dir.File("i.jpg")), 0);
    EXPECT_TRUE(ReadBytes(dir.File("i.jpg")) == LibjpegReference(image));
}

// The sizes sit on and beside the 8-pixel block edge. Colour is subsampled by libjpeg's defaults
// in groups of 16 lines, so 40 lines make two full groups and a part of a third.
INSTANTIATE_TEST_SUITE_P(
    Images, JpegBytes,
    testing::Values(Case{"Mono8Pixel", 1, 1, 1, 8}, Case{"Mono8OneBlock", 8, 8, 1, 8},
                    Case{"Mono8Odd", 9, 7, 1, 8}, Case{"Mono8", 37, 23, 1, 8},
                    Case{"Mono8WholeBlocks", 64, 17, 1, 8}, Case{"Mono8Wide", 2048, 10, 1, 8},
                    Case{"Mono16", 37, 23, 1, 16}, Case{"Mono16WholeBlocks", 16, 9, 1, 16},
                    Case{"Mono12", 13, 9, 1, 12}, Case{"Bgr8Pixel", 1, 1, 3, 8},
                    Case{"Bgr8", 37, 23, 3, 8}, Case{"Bgr8ThreeRowGroups", 33, 40, 3, 8},
                    Case{"Bgr16", 13, 9, 3, 16}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

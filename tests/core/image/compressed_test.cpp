// The JPEG writer against a reference built here: its file must be the very bytes that libjpeg
// writes when fed the same scan lines one by one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "core/image/imagewriter.h"
#include "imagetestutil.h"

namespace {

using namespace tarsel::image;
using imagetest::ReadBytes;
using imagetest::ScratchDir;
using imagetest::TestImage;

struct Case {
    const char* name;
    int width, height, channels, bits;
};

// Saves from memory that starts one byte past an allocation's start: no writer may count on
// aligned rows.
int SaveUnaligned(const TestImage& image, const std::string& path) {
    std::vector<uint8_t> shifted(image.bytes.size() + 1);
    std::memcpy(shifted.data() + 1, image.bytes.data(), image.bytes.size());
    return SaveImageFile(shifted.data() + 1, image.width, image.height, image.PixelFormat(),
                         path.c_str());
}

// ---- JPEG ----

// What libjpeg writes when fed the image's scan lines one by one: red-green-blue or grey, the
// high byte of wider samples, defaults and quality 95 with baseline tables.
std::vector<uint8_t> LibjpegReference(const TestImage& image) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> line(static_cast<size_t>(image.width) * image.channels);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c) {
                unsigned v = image.Sample(x, y, image.channels == 3 ? 2 - c : c);
                line[static_cast<size_t>(x) * image.channels + c] =
                    static_cast<uint8_t>(image.bits == 8 ? v : v >> 8);
            }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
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
    for (size_t i = 0; i < image.bytes.size(); i += image.SampleBytes())
        image.bytes[i + image.SampleBytes() - 1] ^= noise.bytes[i] & 7;
    ASSERT_EQ(SaveUnaligned(image, dir.File("i.jpg")), 0);
    EXPECT_TRUE(ReadBytes(dir.File("i.jpg")) == LibjpegReference(image));
}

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

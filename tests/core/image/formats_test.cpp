// The five writers: byte layout of BMP and TIFF, read-back by independent readers (OpenCV,
// libtiff), and the failure statuses (full disk, unwritable path, unsupported images).
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/resource.h>
#include <tiffio.h>

#include "core/image/imagewriter.h"
#include "core/image/writers.h"
#include "imagetestutil.h"
#include "tarsel.h"

namespace {

using namespace tarsel::image;
using imagetest::Le16;
using imagetest::Le32;
using imagetest::ReadBytes;
using imagetest::ScratchDir;
using imagetest::TestImage;

// The tests choose the format through the extension of `path`. The return value is the writer's
// status, 0 on success.
int Save(const TestImage& image, const std::string& path) {
    return SaveImageFile(image.bytes.data(), image.width, image.height, image.PixelFormat(),
                         path.c_str());
}

// ---- BMP layout ----

TEST(BmpWriter, GreyRowsArePaddedBottomUpAfterHeaderAndPalette) {
    ScratchDir dir;
    // A width of 1001 leaves a remainder of 1 modulo 4, so each row needs three padding bytes to
    // reach 1004.
    TestImage image = imagetest::NoiseImage(1001, 5, 1, 8);
    ASSERT_EQ(Save(image, dir.File("grey.bmp")), 0);
    auto file = ReadBytes(dir.File("grey.bmp"));
    // 1078 is the 14-byte file header, the 40-byte info header and 256 palette entries of 4 bytes.
    ASSERT_EQ(file.size(), 1004u * 5 + 1078);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // The fields checked from here on are the file size, the offset of the pixels, the info
    // header's size, width, height, planes and bits per pixel.
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 1078u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 1001u);
    EXPECT_EQ(Le32(file, 22), 5u);
    EXPECT_EQ(Le16(file, 26), 1);
    EXPECT_EQ(Le16(file, 28), 8);
    // The six 32-bit fields at offsets 30 to 50 complete the info header. Zero in the first means
    // uncompressed.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Le32(file, 30 + 4 * i), 0u);
    // A palette entry holds blue, green, red and a zero byte, so grey level 5 reads as 0x00050505.
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(Le32(file, 54 + 4 * i), i | i << 8 | i << 16) << "palette entry " << i;
    // The file starts with the bottom row: file row 0 is image row 4.
    for (int r = 0; r < 5; ++r) {
        const uint8_t* row = file.data() + 1078 + r * 1004;
        const uint8_t* source = image.bytes.data() + (4 - r) * image.Stride();
        EXPECT_EQ(std::memcmp(row, source, 1001), 0) << "file row " << r;
        EXPECT_EQ(row[1001] | row[1002] | row[1003], 0) << "padding of file row " << r;
    }
}

TEST(BmpWriter, SixteenBitSamplesKeepTheirHighBytes) {
    ScratchDir dir;
    // The samples are 0x0ABC, 0xFFFF and 0x1234 in little-endian order. Their high bytes 0x0A,
    // 0xFF and 0x12 remain, plus one padding byte to fill the row to four.
    TestImage grey{3, 1, 1, 16, {0xBC, 0x0A, 0xFF, 0xFF, 0x34, 0x12}};
    ASSERT_EQ(Save(grey, dir.File("grey16.bmp")), 0);
    auto file = ReadBytes(dir.File("grey16.bmp"));
    ASSERT_EQ(file.size(), 1078u + 4);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1078, file.end()),
              (std::vector<uint8_t>{0x0A, 0xFF, 0x12, 0}));

    // 12-bit camera data comes out dark: only values 0 to 15 remain.
    TestImage mono12 = imagetest::NoiseImage(64, 4, 1, 12);
    mono12.bits = 12;
    ASSERT_EQ(SaveImageFile(mono12.bytes.data(), 64, 4, imagetest::kMono12,
                            dir.File("mono12.bmp").c_str()),
              0);
    file = ReadBytes(dir.File("mono12.bmp"));
    // A width of 64 needs no padding, so each byte after the header is a sample; the largest
    // possible is 0x0FFF >> 8 = 15.
    for (size_t i = 1078; i < file.size(); ++i)
        ASSERT_LE(file[i], 15) << "byte " << i;

    // The samples are 0xB001, 0x6002 and 0x2003. BMP stores blue first like the source, so only
    // the low bytes go and the order stays. Colour has no palette, which puts the pixels at 54.
    TestImage colour{1, 1, 3, 16, {0x01, 0xB0, 0x02, 0x60, 0x03, 0x20}};
    ASSERT_EQ(Save(colour, dir.File("bgr16.bmp")), 0);
    file = ReadBytes(dir.File("bgr16.bmp"));
    ASSERT_EQ(file.size(), 54u + 4);
    EXPECT_EQ(Le16(file, 28), 24);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
              (std::vector<uint8_t>{0xB0, 0x60, 0x20, 0}));
}

// The whole file as it should be: headers, palette, rows bottom-up with their padding.
std::vector<uint8_t> ExpectedBmp(const TestImage& image) {
    // One byte per sample, whatever the source depth, because the file holds 8-bit samples only.
    const size_t rowBytes = static_cast<size_t>(image.width) * image.channels;
    // Rounds up to a multiple of four: 13 colour pixels take 39 bytes and become 40, while 40
    // would stay 40.
    const size_t padded = (rowBytes + 3) & ~size_t{3};
    const uint32_t headerSize = image.channels == 1 ? 1078 : 54;
    std::vector<uint8_t> file;
    // Writes the lowest byte first: 1078 (0x436) in four bytes is 36 04 00 00.
    auto put = [&file](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<uint8_t>(value >> 8 * i));
    };
    file = {'B', 'M'};
    put(static_cast<uint32_t>(padded * image.height + headerSize), 4);
    put(0, 4);
    put(headerSize, 4);
    put(40, 4);
    put(image.width, 4);
    put(image.height, 4);
    put(1, 2);
    put(8 * image.channels, 2);
    for (int i = 0; i < 6; ++i)
        put(0, 4);
    // The channel test is part of the loop condition, so a colour image gets no palette entries.
    for (uint32_t i = 0; image.channels == 1 && i < 256; ++i)
        put(i | i << 8 | i << 16, 4);
    // Counts down because the last image row comes first in the file.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c)
                file.push_back(static_cast<uint8_t>(image.Sample(x, y, c) >> (image.bits - 8)));
        file.insert(file.end(), padded - rowBytes, 0);
    }
    return file;
}

TEST(BmpWriter, WholeFileMatchesForEveryRowPath) {
    struct Case {
        int width, height, channels, bits;
    };
    // 8-bit rows go out in place (here more rows than one gathered write takes), others are
    // converted into blocks (here several, the last one short, and rows wider than a block).
    const Case cases[] = {{1001, 600, 1, 8}, {1001, 150, 1, 16}, {37, 23, 3, 8},
                          {13, 9, 3, 16},    {1, 1, 1, 8},       {40000, 3, 1, 16}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << "x" << c.channels << "@" << c.bits);
        TestImage image = imagetest::NoiseImage(c.width, c.height, c.channels, c.bits);
        // The cases share one path, so each save must also cut off what the previous one left: the
        // first file has 603478 bytes, the second only 151678.
        ASSERT_EQ(Save(image, dir.File("b.bmp")), 0);
        EXPECT_TRUE(ReadBytes(dir.File("b.bmp")) == ExpectedBmp(image));
    }
}

// ---- TIFF layout ----

// The first directory of a little-endian TIFF, read field by field.
struct TiffDirectory {
    // The 12 bytes of an entry are tag, type, count and a 4-byte value field. Only the position of
    // the value field is kept, since whether it holds the values or an offset depends on type and
    // count.
    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        size_t valueAt = 0; // position of the entry's value field
    };
    std::vector<uint8_t> file;
    std::map<uint16_t, Entry> entries;
    // Starts at 1 so that the 0 the tests expect can only come from the file.
    uint32_t next = 1;

    explicit TiffDirectory(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        // The explicit length 4 is needed because the magic number ends in a zero byte, where a
        // plain C string would stop.
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("II*\0", 4));
        // Offset 4 of the header tells where the directory starts. There come a 2-byte count, the
        // 12-byte entries and the 4-byte offset of the next directory.
        size_t at = Le32(file, 4);
        uint16_t n = Le16(file, at);
        uint16_t lastTag = 0;
        for (uint16_t i = 0; i < n; ++i) {
            size_t e = at + 2 + 12 * i;
            uint16_t tag = Le16(file, e);
            // The comparison is strict, so a repeated tag fails here as well and cannot quietly
            // replace its first entry in the map.
            EXPECT_GT(tag, lastTag) << "tags must ascend";
            lastTag = tag;
            entries[tag] = {Le16(file, e + 2), Le32(file, e + 4), e + 8};
        }
        next = Le32(file, at + 2 + 12 * n);
    }
    // Returns a tag's values widened to 32 bits. Type 3 is a 16-bit number; anything else is read
    // as 32-bit, which suits the tags asked for here. A missing tag makes `at` throw and so fails
    // the test.
    std::vector<uint32_t> Values(uint16_t tag) const {
        const Entry& e = entries.at(tag);
        size_t size = e.type == 3 ? 2 : 4;
        // Values of up to four bytes in total sit in the entry itself. Two 16-bit counts fit
        // there; three 16-bit values need 6 bytes, so the field holds their offset instead.
        size_t at = e.count * size <= 4 ? e.valueAt : Le32(file, e.valueAt);
        std::vector<uint32_t> values;
        for (uint32_t i = 0; i < e.count; ++i)
            values.push_back(size == 2 ? Le16(file, at + 2 * i) : Le32(file, at + 4 * i));
        return values;
    }
    uint32_t Value(uint16_t tag) const { return Values(tag).at(0); }
};

// An image and the strip layout expected for it. `countsType` is the TIFF type of the byte-count
// table (3 for 16-bit, 4 for 32-bit), and `counts` lists the bytes of each strip in file order.
struct StripCase {
    const char* name;
    int width, height, channels, bits;
    uint32_t rowsPerStrip;
    uint16_t countsType;
    std::vector<uint32_t> counts;
};

class TiffStrips : public testing::TestWithParam<StripCase> {};

TEST_P(TiffStrips, DirectoryDescribesTheStrips) {
    const StripCase& c = GetParam();
    ScratchDir dir;
    TestImage image = imagetest::NoiseImage(c.width, c.height, c.channels, c.bits);
    ASSERT_EQ(Save(image, dir.File("strips.tif")), 0);
    TiffDirectory tiff(ReadBytes(dir.File("strips.tif")));
    // The nine tags are 256, 257, 258, 259, 262, 273, 277, 278 and 279, all of them read below.
    // Adding a tag to the writer means changing this number.
    EXPECT_EQ(tiff.entries.size(), 9u);
    EXPECT_EQ(tiff.next, 0u);
    EXPECT_EQ(tiff.Value(256), static_cast<uint32_t>(c.width));
    EXPECT_EQ(tiff.Value(257), static_cast<uint32_t>(c.height));
    unsigned sampleBits = c.bits == 8 ? 8 : 16;
    // Bits per sample is stored once per channel, so a colour image must list the depth three
    // times.
    EXPECT_EQ(tiff.Values(258), std::vector<uint32_t>(c.channels, sampleBits));
    // Compression 1 means none, which is why the strips can be compared with the pixels directly.
    EXPECT_EQ(tiff.Value(259), 1u);
    // Photometric value 2 is RGB, 1 is grey with zero as black.
    EXPECT_EQ(tiff.Value(262), c.channels == 3 ? 2u : 1u);
    EXPECT_EQ(tiff.Value(277), static_cast<uint32_t>(c.channels));
    EXPECT_EQ(tiff.Value(278), c.rowsPerStrip);
    EXPECT_EQ(tiff.entries.at(279).type, c.countsType);
    EXPECT_EQ(tiff.Values(279), c.counts);

    // The strips follow the header back to back and hold the rows (colour: red first).
    auto offsets = tiff.Values(273);
    ASSERT_EQ(offsets.size(), c.counts.size());
    // The TIFF header takes 8 bytes, so the first strip starts there.
    uint32_t expectedOffset = 8;
    std::vector<uint8_t> pixels;
    for (size_t s = 0; s < offsets.size(); ++s) {
        EXPECT_EQ(offsets[s], expectedOffset);
        expectedOffset += c.counts[s];
        // Joins the strips in order, so the comparison at the end does not depend on where the
        // rows were divided.
        pixels.insert(pixels.end(), tiff.file.begin() + offsets[s],
                      tiff.file.begin() + offsets[s] + c.counts[s]);
    }
    std::vector<uint8_t> expected = image.bytes;
    if (c.channels == 3) {
        size_t sample = image.SampleBytes();
        // Swaps the first and third sample of each pixel as whole samples. With 16 bits, bytes 0-1
        // trade places with bytes 4-5, and the byte order inside a sample stays as it was.
        for (size_t p = 0; p < expected.size(); p += 3 * sample)
            std::swap_ranges(expected.begin() + p, expected.begin() + p + sample,
                             expected.begin() + p + 2 * sample);
    }
    EXPECT_TRUE(pixels == expected);
}

// Repeat(8192, 12, {4096}) gives thirteen counts: twelve full strips and a short last one.
std::vector<uint32_t> Repeat(uint32_t value, size_t n, std::vector<uint32_t> tail = {}) {
    std::vector<uint32_t> v(n, value);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Expected strips hold as many whole rows as fit in 8192 bytes, at least one and no more than the
// image has. 1024 x 100 gives 8 rows per strip, so 12 full strips and one of 4 rows. Several
// counts are expected as 16-bit numbers unless they exceed 65535, as 80000 does; a single count is
// expected as 32-bit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffStrips,
    testing::Values(StripCase{"Grey1024x100", 1024, 100, 1, 8, 8, 3, Repeat(8192, 12, {4096})},
                    StripCase{"Grey16Width4096", 4096, 3, 1, 16, 1, 3, Repeat(8192, 3)},
                    StripCase{"Colour3x1", 3, 1, 3, 8, 1, 4, {9}},
                    StripCase{"TwoStripsPacked", 4096, 3, 1, 8, 2, 3, {8192, 4096}},
                    StripCase{"Colour16", 5, 7, 3, 16, 7, 4, {210}},
                    StripCase{"LongCountsTable", 40000, 3, 1, 16, 1, 4, Repeat(80000, 3)},
                    StripCase{"LongCountsPair", 40000, 2, 1, 16, 1, 4, Repeat(80000, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiffWriter, ColourPixelBytesAreSwappedAndBitsTabled) {
    ScratchDir dir;
    TestImage image{3, 1, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    ASSERT_EQ(Save(image, dir.File("c.tif")), 0);
    TiffDirectory tiff(ReadBytes(dir.File("c.tif")));
    EXPECT_EQ(tiff.entries.at(258).count, 3u);
    EXPECT_EQ(tiff.Values(258), (std::vector<uint32_t>{8, 8, 8}));
    // A single strip: its only offset is stored in the entry itself and points just behind the
    // header. The nine pixel bytes are therefore file bytes 8 to 16.
    EXPECT_EQ(tiff.Value(273), 8u);
    EXPECT_EQ(std::vector<uint8_t>(tiff.file.begin() + 8, tiff.file.begin() + 17),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

// ---- Read-back by independent readers ----

struct ReadBackCase {
    const char* name;
    const char* extension;
    int width, height, channels, bits;
};

class ReadBack : public testing::TestWithParam<ReadBackCase> {
protected:
    // The sample a reader of an 8-bit-only format should see.
    static unsigned Expected8(const TestImage& image, int x, int y, int c) {
        unsigned v = image.Sample(x, y, c);
        return image.bits == 8 ? v : v >> 8;
    }
    // JPEG is the one format compared with a tolerance, and it gets smooth content instead of
    // noise.
    static bool Lossy(const ReadBackCase& c) { return std::string(c.extension) == "jpg"; }
};

// Compares an OpenCV image (blue-green-red) with the source.
void ExpectSameAsOpenCv(const cv::Mat& read, const TestImage& image, bool eightBit,
                        double meanTolerance) {
    // A failed ASSERT or FAIL leaves only this helper, not the test that called it, and needs the
    // function to return void.
    ASSERT_FALSE(read.empty()) << "OpenCV could not read the file";
    ASSERT_EQ(read.cols, image.width);
    ASSERT_EQ(read.rows, image.height);
    ASSERT_EQ(read.channels(), image.channels);
    // With `eightBit` set the file must hold one byte per sample even when the source is wider.
    // Otherwise two bytes are expected.
    ASSERT_EQ(read.depth(), eightBit ? CV_8U : CV_16U);
    double totalError = 0;
    unsigned worst = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c) {
                unsigned expected = image.Sample(x, y, c);
                // Eight bits are dropped from 12-bit sources too, in line with what the 8-bit
                // formats keep.
                if (eightBit && image.bits > 8) expected >>= 8;
                unsigned got = eightBit ? read.ptr<uint8_t>(y)[x * image.channels + c]
                                        : read.ptr<uint16_t>(y)[x * image.channels + c];
                // The operands are unsigned, so the smaller is always subtracted from the larger
                // to avoid wrapping.
                unsigned error = got > expected ? got - expected : expected - got;
                // A tolerance of 0 asks for exact equality and stops at the first sample that
                // differs, naming its place. Otherwise the errors are summed and judged after the
                // loops.
                if (meanTolerance == 0 && error != 0)
                    FAIL() << "sample (" << x << ", " << y << ", " << c << "): " << got
                           << " instead of " << expected;
                totalError += error;
                worst = std::max(worst, error);
            }
    if (meanTolerance > 0) {
        // The first factor is converted to double so that the whole product is computed in
        // floating point.
        double samples = double(image.width) * image.height * image.channels;
        EXPECT_LE(totalError / samples, meanTolerance);
        // The mean alone could hide a few badly wrong samples, so the largest single error is
        // limited as well.
        EXPECT_LE(worst, 24u);
    }
}

void ExpectSameAsLibtiff(const std::string& path, const TestImage& image) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr) << "libtiff could not open the file";
    // libtiff writes through these pointers with the width of each tag, so the 32-bit and 16-bit
    // types must stay as they are. Starting from zero, a tag that is absent fails the checks
    // below.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    EXPECT_EQ(width, static_cast<uint32_t>(image.width));
    EXPECT_EQ(height, static_cast<uint32_t>(image.height));
    EXPECT_EQ(bits, image.bits == 8 ? 8 : 16);
    EXPECT_EQ(spp, image.channels);
    std::vector<uint8_t> line(TIFFScanlineSize(tif));
    // Equal sizes are required before the loops, because the index computed there relies on the
    // source image's row layout.
    ASSERT_EQ(line.size(), image.Stride());
    for (int y = 0; y < image.height; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), y), 1) << "row " << y;
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < image.channels; ++c) {
                int source = image.channels == 3 ? 2 - c : c; // the file holds red first
                size_t at = (static_cast<size_t>(x) * image.channels + c) * image.SampleBytes();
                // The two bytes are joined low byte first: 0x34, 0x12 becomes 0x1234.
                unsigned got = image.bits == 8 ? line[at] : line[at] | line[at + 1] << 8;
                ASSERT_EQ(got, image.Sample(x, y, source))
                    << "sample (" << x << ", " << y << ", " << c << ")";
            }
    }
    TIFFClose(tif);
}

TEST_P(ReadBack, IndependentReaderSeesThePixelsWritten) {
    const ReadBackCase& c = GetParam();
    ScratchDir dir;
    // Noise reveals any misplaced sample in the exact formats. JPEG would distort it too much for
    // the tolerance to mean anything.
    TestImage image = Lossy(c) ? imagetest::SmoothImage(c.width, c.height, c.channels, c.bits)
                               : imagetest::NoiseImage(c.width, c.height, c.channels, c.bits);
    const std::string path = dir.File(std::string("image.") + c.extension);
    ASSERT_EQ(Save(image, path), 0);
    const std::string ext = c.extension;
    if (ext == "raw") {
        // A raw file is the pixel memory and nothing else, with no header to skip.
        EXPECT_TRUE(ReadBytes(path) == image.bytes);
    } else if (ext == "tif") {
        // TIFF goes through two readers: libtiff shows the samples as stored, red first, and
        // OpenCV hands them back blue first.
        ExpectSameAsLibtiff(path, image);
        ExpectSameAsOpenCv(cv::imread(path, cv::IMREAD_UNCHANGED), image, c.bits == 8, 0);
    } else if (ext == "png") {
        ExpectSameAsOpenCv(cv::imread(path, cv::IMREAD_UNCHANGED), image, c.bits == 8, 0);
    } else if (ext == "bmp") {
        // BMP must match exactly, but only in the high bytes, because the file has 8-bit samples.
        ExpectSameAsOpenCv(cv::imread(path, cv::IMREAD_UNCHANGED), image, true, 0);
    } else {
        ExpectSameAsOpenCv(cv::imread(path, cv::IMREAD_UNCHANGED), image, true, 1.5);
    }
}

std::vector<ReadBackCase> ReadBackCases() {
    struct Kind {
        const char* name;
        int channels, bits;
    };
    const Kind kinds[] = {
        {"Mono8", 1, 8}, {"Mono12", 1, 12}, {"Mono16", 1, 16}, {"Bgr8", 3, 8}, {"Bgr16", 3, 16}};
    const char* formats[] = {"raw", "bmp", "tif", "png", "jpg"};
    std::vector<ReadBackCase> cases;
    // Five formats times five pixel kinds give 25 cases at 37 x 23. That width leaves padding in
    // 8-bit BMP rows: 37 grey bytes become 40, 111 colour bytes become 112.
    for (const char* format : formats)
        for (const Kind& k : kinds)
            cases.push_back({k.name, format, 37, 23, k.channels, k.bits});
    // Rows longer than 65535 bytes.
    for (const char* format : {"raw", "bmp", "tif", "png"}) {
        // The rows take 70000 and 80000 bytes. JPEG is left out of this loop because its
        // dimensions end at 65535.
        cases.push_back({"WideMono8", format, 70000, 2, 1, 8});
        cases.push_back({"WideMono16", format, 40000, 2, 1, 16});
    }
    // JPEG gets its long row through colour instead: 30000 pixels are 90000 bytes, and the width
    // stays within the format's limit.
    cases.push_back({"WideBgr8", "jpg", 30000, 9, 3, 8});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ReadBack, testing::ValuesIn(ReadBackCases()),
                         [](const auto& info) {
                             // The format is part of the name because the kinds repeat for each
                             // format: "png_Mono8" and "bmp_Mono8" would otherwise clash.
                             return std::string(info.param.extension) + "_" + info.param.name;
                         });

TEST(ReadBack, Mono12PngKeepsTheCameraValues) {
    ScratchDir dir;
    TestImage image = imagetest::NoiseImage(16, 8, 1, 12);
    ASSERT_EQ(
        SaveImageFile(image.bytes.data(), 16, 8, imagetest::kMono12, dir.File("m.png").c_str()), 0);
    cv::Mat read = cv::imread(dir.File("m.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_16UC1);
    // OpenCV takes row then column while Sample takes x then y, so both read the same pixel. The
    // value must come back unscaled: 0x0ABC stays 0x0ABC and is not stretched to 16 bits.
    EXPECT_EQ(read.at<uint16_t>(3, 5), image.Sample(5, 3, 0));
}

// ---- Failures ----

struct FailureCase {
    const char* extension;
    // The writers do not agree on this status, so it is stored per format.
    int cannotCreate; // status for a file that cannot be created
};

class WriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, FullDiskGivesOutOfMemoryStatus) {
    ScratchDir dir;
    const std::string link = dir.File(std::string("full.") + GetParam().extension);
    // Writes to /dev/full fail with a "no space" error. The link gives the device a name with the
    // extension that selects the writer.
    std::filesystem::create_symlink("/dev/full", link);
    // A small image fails only when the file is closed, a large one during the rows.
    for (int size : {8, 1024}) {
        SCOPED_TRACE(size);
        TestImage image = imagetest::NoiseImage(size, size, 3, 8);
        // The two sizes hold 192 and 3145728 bytes of pixels. Both must end in the same status, so
        // an error that appears only on closing has to be reported like one from a write.
        EXPECT_EQ(Save(image, link), GC_ERR_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "only regular files are removed";
}

// Files this process writes may grow to `bytes` only, as with a full quota: writes beyond fail
// with EFBIG (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limits are kept for the destructor. Only the soft limit is lowered, which lets
        // an ordinary process raise it again.
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
        // writer can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        // The limit goes back up before the signal handler is restored, so there is no moment when
        // the low limit meets the default handler.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, possibly while another object
    // still needs them lowered.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST_P(WriteFailure, FileCutShortIsRemoved) {
    ScratchDir dir;
    const std::string ext = GetParam().extension;
    const std::string created = dir.File("new." + ext);
    const std::string truncated = dir.File("old." + ext);
    const std::string target = dir.File("target." + ext);
    const std::string link = dir.File("link." + ext);
    // Gives both files earlier content, so the test covers overwriting as well as creating.
    for (const std::string& path : {truncated, target})
        std::ofstream(path) << "an earlier file";
    std::filesystem::create_symlink(target, link);
    // The image has 512 * 512 * 3 = 786432 bytes against a limit of 65536, and noise leaves the
    // compressing formats little to save.
    TestImage image = imagetest::NoiseImage(512, 512, 3, 8); // far more than the limit
    {
        // The inner scope matters: the limit must be lifted before the last save of this test,
        // which is expected to succeed.
        FileSizeLimit limit(64 * 1024);
        EXPECT_NE(Save(image, created), 0);
        EXPECT_NE(Save(image, truncated), 0);
        EXPECT_NE(Save(image, link), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(created));
    // The earlier content was already lost when the file was opened for writing, so removing the
    // stump is expected here too.
    EXPECT_FALSE(std::filesystem::exists(truncated));
    // A link is not the file that was opened: the link and the file behind it stay.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(Save(image, created), 0) << "without the limit the same save succeeds";
}

TEST_P(WriteFailure, UnwritablePathGivesTheWritersCreateStatus) {
    ScratchDir dir;
    TestImage image = imagetest::NoiseImage(8, 8, 1, 8);
    const std::string name = std::string("image.") + GetParam().extension;
    // Tests may run as root, for whom permission bits do not stop a write: use a folder that
    // does not exist and a path that is a folder.
    EXPECT_EQ(Save(image, dir.File("missing/" + name)), GetParam().cannotCreate);
    // A folder now carries the very name the writer will try to open as a file.
    std::filesystem::create_directory(dir.File(name));
    EXPECT_EQ(Save(image, dir.File(name)), GetParam().cannotCreate);
}

// raw, bmp and jpg share one status for a file that cannot be created, tif and png another. Code
// shared between the writers has to keep this difference.
INSTANTIATE_TEST_SUITE_P(AllFormats, WriteFailure,
                         testing::Values(FailureCase{"raw", GC_ERR_NOT_INITIALIZED},
                                         FailureCase{"bmp", GC_ERR_NOT_INITIALIZED},
                                         FailureCase{"jpg", GC_ERR_NOT_INITIALIZED},
                                         FailureCase{"tif", GC_ERR_INVALID_PARAMETER},
                                         FailureCase{"png", GC_ERR_INVALID_PARAMETER}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(WriteFailure, UnsupportedImagesAreRefusedWithoutCrashing) {
    ScratchDir dir;
    // 140000 bytes are exactly what the 70000 x 2 grey image below needs. The larger descriptions
    // only claim more, so reading their pixels would run past this vector.
    std::vector<uint8_t> pixels(2 * 70000);
    // The fields are width, height, bits, channels, bytes per row and pixels; four samples of two
    // bytes make a row of 8.
    ImageDescription odd{4, 4, 9, 1, 8, pixels.data()}; // 9 bits: neither TIFF nor PNG
    EXPECT_EQ(TiffWriter().Write(odd, dir.File("a.tif").c_str()), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(PngWriter().Write(odd, dir.File("a.png").c_str()), GC_ERR_INVALID_PARAMETER);
    // Wider than JPEG allows: libjpeg's error is reported, not success.
    EXPECT_EQ(
        SaveImageFile(pixels.data(), 70000, 2, imagetest::kMono8, dir.File("wide.jpg").c_str()),
        GC_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(dir.File("wide.jpg"))) << "the encoder's file is gone";
    // Beyond the formats' 32-bit sizes: refused before any pixel is read.
    ImageDescription huge{70000, 70000, 8, 1, 70000, pixels.data()};
    // 70000 * 70000 is 4900000000 bytes, more than the 4294967295 a 32-bit size field can hold.
    EXPECT_EQ(BmpWriter().Write(huge, dir.File("huge.bmp").c_str()), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TiffWriter().Write(huge, dir.File("huge.tif").c_str()), GC_ERR_INVALID_PARAMETER);
    // The `ull` keeps the row size of 12884901882 bytes from overflowing an int. Multiplied by the
    // height it exceeds even 64 bits, so a size check that simply multiplies would wrap around and
    // could accept the image.
    ImageDescription wideRows{0x7FFFFFFF, 0x7FFFFFFF, 16, 3, 6ull * 0x7FFFFFFF, pixels.data()};
    EXPECT_EQ(TiffWriter().Write(wideRows, dir.File("huge.tif").c_str()), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(BmpWriter().Write(wideRows, dir.File("huge.bmp").c_str()), GC_ERR_INVALID_PARAMETER);
    // A refused image must leave nothing behind under its name.
    EXPECT_FALSE(std::filesystem::exists(dir.File("huge.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("huge.tif")));
}

} // namespace

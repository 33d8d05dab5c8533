// Packed camera formats (GigE Vision "Packed", PFNC "p"): the bit layouts on hand-built bytes,
// what SaveImage reads of the caller's memory (no byte past the frame), and the files.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "core/image/imagewriter.h"
#include "tarselpixel.h"
#include "core/image/rowreader.h"
#include "imagetestutil.h"
#include "tarsel.h"

namespace {

using namespace tarsel::image;
using imagetest::ReadBytes;
using imagetest::ScratchDir;

// Tests the decoding of 10- and 12-bit packed pixels from single bytes up to whole files.
// UnpackPixels runs on byte strings written by hand, DescribeImage on a table of pixel format
// codes, and SaveImageFile on small noise frames. The same hand-built bytes check Pack, the
// encoder that builds those frames for PackedFrame. Each frame lies in a GuardedFrame while it is
// saved, so a read past its end stops the program. The files are then read back and compared with
// the values that went into Pack.
constexpr uint32_t kMono10Packed = 0x010C0004;
constexpr uint32_t kMono12Packed = 0x010C0006;
constexpr uint32_t kBayerBG10Packed = 0x010C0029;
constexpr uint32_t kMono10p = 0x010A0046;
constexpr uint32_t kMono12p = 0x010C0047;
constexpr uint32_t kBayerRG12p = 0x010C0059;

// Decodes count pixels, where first is an index in pixels, not bytes. The words buffer has exactly
// two bytes per pixel, which is all UnpackPixels may write. Each sample is joined from its low and
// high byte by shifts, so the result does not depend on the byte order of the host.
std::vector<unsigned> Unpack(Packing packing, unsigned bits, const std::vector<uint8_t>& stream,
                             uint64_t first, size_t count) {
    std::vector<uint8_t> words(2 * count);
    UnpackPixels(packing, bits, stream.data(), first, count, words.data());
    std::vector<unsigned> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(words[2 * i] | words[2 * i + 1] << 8);
    return values;
}

struct LayoutCase {
    const char* name;
    Packing packing;
    unsigned bits;
    std::vector<uint8_t> stream;
    std::vector<unsigned> pixels;
};

class PackedBits : public testing::TestWithParam<LayoutCase> {};

TEST_P(PackedBits, UnpacksHandBuiltBytes) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(Unpack(c.packing, c.bits, c.stream, 0, c.pixels.size()), c.pixels);
    // Starting anywhere in the stream, as rows of any width do.
    for (size_t first = 1; first < c.pixels.size(); ++first) {
        SCOPED_TRACE(first);
        // The stream pointer stays at the start, so UnpackPixels has to find the offset itself.
        // With first = 1 in a 12-bit LsbStream the pixel begins at bit 12, the upper half of byte
        // 1; in a GigEPair it takes its high bits from byte 2 and its low bits from byte 1.
        EXPECT_EQ(Unpack(c.packing, c.bits, c.stream, first, c.pixels.size() - first),
                  std::vector<unsigned>(c.pixels.begin() + first, c.pixels.end()));
    }
}

// In GigE10 the middle byte 0xDF gives 3 at bits 0-1 and 1 at bits 4-5, so the pixels are 0xAA <<
// 2 | 3 = 0x2AB and 0x73 << 2 | 1 = 0x1CD. In Pfnc12p the first pixel is 0xBC with the low half of
// 0x3A above it, 0xABC, and the second starts with the remaining 3: 0x12 << 4 | 3 = 0x123.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PackedBits,
    testing::Values(
        // High bits of pixel 0, low nibbles (pixel 1 high, pixel 0 low), high bits of pixel 1;
        // a last odd pixel takes two bytes.
        LayoutCase{
            "GigE12", Packing::GigEPair, 12, {0xAB, 0x3C, 0x12, 0xFE, 0x0D}, {0xABC, 0x123, 0xFED}},
        // Two low bits each at bits 0-1 and 4-5 of the middle byte; the others are ignored.
        LayoutCase{
            "GigE10", Packing::GigEPair, 10, {0xAA, 0xDF, 0x73, 0xFF, 0x02}, {0x2AB, 0x1CD, 0x3FE}},
        // One bit stream, least significant bit first.
        LayoutCase{"Pfnc12p",
                   Packing::LsbStream,
                   12,
                   {0xBC, 0x3A, 0x12, 0xED, 0x0F},
                   {0xABC, 0x123, 0xFED}},
        LayoutCase{"Pfnc10p",
                   Packing::LsbStream,
                   10,
                   {0xFF, 0x07, 0xA0, 0x6A, 0x55, 0x0F, 0x00},
                   {0x3FF, 0x001, 0x2AA, 0x155, 0x00F}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackedFormats, AreDescribedByTheirCodeAndSized) {
    struct Case {
        uint32_t code;
        unsigned bits;
        Packing packing;
    };
    const Case cases[] = {
        {0x010C0004, 10, Packing::GigEPair},  {0x010C0026, 10, Packing::GigEPair},
        {0x010C0027, 10, Packing::GigEPair},  {0x010C0028, 10, Packing::GigEPair},
        {0x010C0029, 10, Packing::GigEPair},  {0x010C0006, 12, Packing::GigEPair},
        {0x010C002A, 12, Packing::GigEPair},  {0x010C002B, 12, Packing::GigEPair},
        {0x010C002C, 12, Packing::GigEPair},  {0x010C002D, 12, Packing::GigEPair},
        {0x010A0046, 10, Packing::LsbStream}, {0x010A0052, 10, Packing::LsbStream},
        {0x010A0054, 10, Packing::LsbStream}, {0x010A0056, 10, Packing::LsbStream},
        {0x010A0058, 10, Packing::LsbStream}, {0x010C0047, 12, Packing::LsbStream},
        {0x010C0053, 12, Packing::LsbStream}, {0x010C0055, 12, Packing::LsbStream},
        {0x010C0057, 12, Packing::LsbStream}, {0x010C0059, 12, Packing::LsbStream},
    };
    // One byte stands in for a 7 x 3 frame, so DescribeImage may keep the address but must not
    // read pixels through it.
    uint8_t pixel[1] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        auto image = DescribeImage(pixel, 7, 3, static_cast<int>(c.code));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->channels, 1);
        EXPECT_EQ(image->bitsPerChannel, c.bits);
        EXPECT_EQ(image->packing, c.packing);
        EXPECT_EQ(image->stride, 14u); // the unpacked row the writers see
        // A GigEPair spends 12 bits on a pixel even when only 10 carry data. The frame is one run
        // without padding at row ends: 21 pixels of 12 bits are 252 bits, 32 bytes, where rows
        // rounded up to 11 bytes each would give 33. At 10 bits in an LsbStream it is 210 bits, 27
        // bytes.
        const size_t packedBits = c.packing == Packing::GigEPair ? 12 : c.bits;
        EXPECT_EQ(image->SourceBytes(), (21 * packedBits + 7) / 8);
    }
    // Other codes of the same bits per pixel keep the 16-bit reading.
    EXPECT_EQ(DescribeImage(pixel, 7, 3, 0x010C0005)->packing, Packing::None);
    // The code says 10 bits per pixel, but the 21 samples take two bytes each, 42 in all. The bit
    // count alone must therefore not select a packing.
    EXPECT_EQ(DescribeImage(pixel, 7, 3, 0x010A0000)->SourceBytes(), 42u);
    // The pixel count would be 2 to the power of 80, beyond 64 bits; ImageBytes reports such a
    // size as 0 instead of a wrapped product.
    EXPECT_EQ(ImageBytes(*LayoutOf(kMono12p), 1ull << 40, 1ull << 40), 0u); // no overflow
    // Packed colour, YUV and 3-D formats are refused rather than read as 16-bit samples.
    for (uint32_t code :
         {0x021E005Cu, 0x02240049u, 0x02240034u, 0x020C001Eu, 0x021E00DBu, 0x010C00D8u}) {
        EXPECT_FALSE(DescribeImage(pixel, 7, 3, static_cast<int>(code)).has_value())
            << std::hex << code;
        // The folder is not expected to exist, so a format accepted by mistake would leave no file
        // behind.
        EXPECT_EQ(SaveImageFile(pixel, 7, 3, static_cast<int>(code), "/nonexistent/a.png"),
                  GC_ERR_INVALID_VALUE)
            << std::hex << code;
    }
}

// Packs values the way a camera does (checked against the hand-built bytes above).
std::vector<uint8_t> Pack(Packing packing, unsigned bits, const std::vector<unsigned>& values) {
    std::vector<uint8_t> stream;
    if (packing == Packing::GigEPair) {
        // Number of low bits that go to the shared middle byte: 2 for 10-bit pixels, 4 for 12-bit
        // ones.
        const unsigned low = bits - 8;
        for (size_t i = 0; i < values.size(); i += 2) {
            stream.push_back(static_cast<uint8_t>(values[i] >> low));
            unsigned middle = values[i] & ((1u << low) - 1);
            if (i + 1 < values.size()) {
                // The second pixel's low bits start at bit 4 for both depths. For 10 bits, 0x2AB
                // and 0x1CD give 3 | 1 << 4 = 0x13; the unused bits stay zero.
                middle |= (values[i + 1] & ((1u << low) - 1)) << 4;
                stream.push_back(static_cast<uint8_t>(middle));
                stream.push_back(static_cast<uint8_t>(values[i + 1] >> low));
            } else {
                stream.push_back(static_cast<uint8_t>(middle));
            }
        }
        return stream;
    }
    // The size is rounded up to whole bytes, and the zero fill lets the loop set only the 1 bits
    // and leaves the spare bits at the end clear.
    stream.assign((values.size() * bits + 7) / 8, 0);
    // Bit b of value i lands at stream bit i * bits + b. For 10 bits, bit 0 of value 1 is stream
    // bit 10, which is bit 2 of byte 1.
    for (size_t i = 0; i < values.size(); ++i)
        for (unsigned b = 0; b < bits; ++b)
            if (values[i] >> b & 1) stream[(i * bits + b) / 8] |= 1u << ((i * bits + b) % 8);
    return stream;
}

// The expected bytes are literals and not a round trip through UnpackPixels, so an error made in
// the same way by both would still show.
TEST(PackedFormats, TestPackerMatchesTheHandBuiltBytes) {
    EXPECT_EQ(Pack(Packing::GigEPair, 12, {0xABC, 0x123, 0xFED}),
              (std::vector<uint8_t>{0xAB, 0x3C, 0x12, 0xFE, 0x0D}));
    EXPECT_EQ(Pack(Packing::LsbStream, 10, {0x3FF, 0x001, 0x2AA, 0x155, 0x00F}),
              (std::vector<uint8_t>{0xFF, 0x07, 0xA0, 0x6A, 0x55, 0x0F, 0x00}));
}

// A copy of `bytes` that ends where an inaccessible page begins: reading one byte past the
// frame faults at once, without a sanitizer.
class GuardedFrame {
public:
    explicit GuardedFrame(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Protection works on whole pages, so the size is rounded up to pages and one more is
        // added as the guard. With 4096-byte pages, 53 bytes take a span of 8192.
        span_ = (bytes.size() + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure base_ stays null and the destructor unmaps nothing. ADD_FAILURE is used
        // because the fatal ASSERT macros cannot be used in a constructor.
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect";
        // Placed against the guard page, not at the start of the mapping: 53 bytes begin at offset
        // 4043. The address is therefore often unaligned.
        data_ = base_ + span_ - page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedFrame() {
        if (base_) munmap(base_, span_);
    }
    // A copy would unmap the same pages a second time.
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t span_ = 0;
};

struct FrameCase {
    const char* name;
    uint32_t code;
    Packing packing;
    unsigned bits;
};

class PackedFrame : public testing::TestWithParam<FrameCase> {
protected:
    // 7 x 5: odd rows start inside a pair or a byte, and the last pixel stands alone.
    static constexpr int kWidth = 7;
    static constexpr int kHeight = 5;

    void SetUp() override {
        const FrameCase& c = GetParam();
        values_ = Values(c);
        stream_ = Pack(c.packing, c.bits, values_);
        // The 35 pixels must come to 53 bytes at 12 bits per pixel or 44 at 10. If the library
        // counted fewer bytes than the stream holds, a read past its own count could stay short of
        // the guard page unnoticed.
        ASSERT_EQ(stream_.size(), ImageBytes(*LayoutOf(c.code), kWidth, kHeight));
        frame_ = std::make_unique<GuardedFrame>(stream_);
    }
    static std::vector<unsigned> Values(const FrameCase& c) {
        imagetest::TestImage noise = imagetest::NoiseImage(kWidth, kHeight, 1, c.bits, c.code);
        std::vector<unsigned> values;
        // Row by row, left to right, so pixel (x, y) is at y * kWidth + x, the index the tests
        // use.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                values.push_back(noise.Sample(x, y, 0));
        return values;
    }
    int Save(const std::string& path) const {
        return SaveImageFile(frame_->data(), kWidth, kHeight, static_cast<int>(GetParam().code),
                             path.c_str());
    }

    // The samples that decoded files are compared with; stream_ is the same frame packed, and
    // frame_ holds the guarded copy that is saved.
    std::vector<unsigned> values_;
    std::vector<uint8_t> stream_;
    std::unique_ptr<GuardedFrame> frame_;
};

TEST_P(PackedFrame, RawKeepsTheBytesAsTheyCame) {
    ScratchDir dir;
    ASSERT_EQ(Save(dir.File("frame.raw")), 0);
    // The length counts too: an unpacked frame would be 70 bytes.
    EXPECT_EQ(ReadBytes(dir.File("frame.raw")), stream_);
}

TEST_P(PackedFrame, SixteenBitFormatsHoldTheCameraValues) {
    ScratchDir dir;
    for (const char* name : {"frame.png", "frame.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Save(dir.File(name)), 0);
        // Without IMREAD_UNCHANGED, imread would convert the image to 8-bit colour and lose the
        // values under test.
        cv::Mat read = cv::imread(dir.File(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(read.type(), CV_16UC1);
        ASSERT_EQ(read.cols, kWidth);
        ASSERT_EQ(read.rows, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(read.at<uint16_t>(y, x), values_[y * kWidth + x]) << x << ", " << y;
    }
}

TEST_P(PackedFrame, EightBitFormatsTakeTheHighByteOfTheUnpackedSample) {
    ScratchDir dir;
    ASSERT_EQ(Save(dir.File("frame.bmp")), 0);
    cv::Mat bmp = cv::imread(dir.File("frame.bmp"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bmp.type(), CV_8UC1);
    // The samples are not scaled up first, so a 12-bit 0xABC becomes 0x0A and a 10-bit pixel is at
    // most 3.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(bmp.at<uint8_t>(y, x), values_[y * kWidth + x] >> 8) << x << ", " << y;
    // JPEG is lossy, so only the size is compared.
    ASSERT_EQ(Save(dir.File("frame.jpg")), 0);
    cv::Mat jpg = cv::imread(dir.File("frame.jpg"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(jpg.cols, kWidth);
    EXPECT_EQ(jpg.rows, kHeight);
}

// Packing and bits steer the test's Pack, while the library is given only the code and must derive
// the same layout from it.
INSTANTIATE_TEST_SUITE_P(
    Formats, PackedFrame,
    testing::Values(FrameCase{"Mono10Packed", kMono10Packed, Packing::GigEPair, 10},
                    FrameCase{"Mono12Packed", kMono12Packed, Packing::GigEPair, 12},
                    FrameCase{"BayerBG10Packed", kBayerBG10Packed, Packing::GigEPair, 10},
                    FrameCase{"Mono10p", kMono10p, Packing::LsbStream, 10},
                    FrameCase{"Mono12p", kMono12p, Packing::LsbStream, 12},
                    FrameCase{"BayerRG12p", kBayerRG12p, Packing::LsbStream, 12}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Format choice by extension, the image description, the registry's link/unlink and test hook,
// and the buffered file writer.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/bufferedwriter.h"
#include "core/image/imagewriter.h"
#include "imagetestutil.h"
#include "tarsel.h"

namespace {

using namespace tarsel::image;
using imagetest::ScratchDir;

// A case with no format expects FindWriter to return null; otherwise it must return that format's
// built-in writer.
struct ExtensionCase {
    const char* path;
    std::optional<Format> format;
};

TEST(ImageRegistry, ChoosesTheWriterByExtension) {
    // FindWriter does not link the registry itself, so without this call the expected writers
    // might not be found.
    LinkWriters();
    const ExtensionCase cases[] = {
        {"image.raw", Format::Raw},
        {"image.BMP", Format::Bmp},
        {"image.dib", Format::Bmp},
        {"image.jpeg", Format::Jpeg},
        {"image.JPG", Format::Jpeg},
        {"image.jpe", Format::Jpeg},
        {"image.tif", Format::Tiff},
        {"image.Tiff", Format::Tiff},
        {"image.png", Format::Png},
        {"a.b.png", Format::Png}, // the last "." counts
        {"/data/run.1/frame.bmp", Format::Bmp},
        {"image.png~", Format::Png}, // the extension is the run of letters and digits
        {"image", std::nullopt},
        {"image.gif", std::nullopt},
        {"image.", std::nullopt},
        {"image.pn", std::nullopt}, // runs must be equal in length
        {"image.pngx", std::nullopt},
        {"image.tifff", std::nullopt},
        {"x", std::nullopt}, // one character gives no format
        {"", std::nullopt},
        {"/data/run.png/frame", std::nullopt}, // a "." in a folder name is no extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Writers are compared by address, so the lookup must return the very object BuiltinWriter
        // gives. A slot left replaced by another test would break this.
        const ImageWriter* expected = c.format ? &BuiltinWriter(*c.format) : nullptr;
        EXPECT_EQ(FindWriter(c.path), expected);
    }
}

// ExtensionOf cuts the run of letters and digits at the ";" and at 128 characters, so 300 letters
// come back as 128. DescriptionMatches ignores case but needs a whole pattern to match: "jp"
// merely begins the listed ones and fails.
TEST(ImageRegistry, ExtensionRunStopsAtOtherCharactersAndIsBounded) {
    EXPECT_EQ(ExtensionOf("a.b.png"), "png");
    EXPECT_EQ(ExtensionOf("frame.tif;1"), "tif");
    EXPECT_EQ(ExtensionOf(std::string("x.") + std::string(300, 'a')).size(), 128u);
    EXPECT_TRUE(DescriptionMatches("JPEG files (*.jpeg;*.jpg;*.jpe)", "JPG"));
    EXPECT_FALSE(DescriptionMatches("JPEG files (*.jpeg;*.jpg;*.jpe)", "jp"));
    EXPECT_FALSE(DescriptionMatches("no pattern list .png", "png")); // only after "("
}

TEST(ImageRegistry, DescribesImagesByBitsPerPixel) {
    struct Case {
        int pixelFormat;
        int channels; // 0: rejected
        int bitsPerChannel;
    };
    // Bits 16 to 23 hold the bits per pixel, which must split into 1 or 3 channels of 8, 10, 12 or
    // 16 bits. 0x021E0000 has 0x1E = 30 there, so 3 channels of 10. 0x0E = 14, 0x20 = 32 and 0x2A
    // = 42 fit no such split and are rejected.
    const Case cases[] = {
        {0x01080001, 1, 8}, {0x010A0000, 1, 10}, {0x010C0005, 1, 12}, {0x01100007, 1, 16},
        {0x02180015, 3, 8}, {0x021E0000, 3, 10}, {0x02240000, 3, 12}, {0x02300019, 3, 16},
        {0x01010037, 0, 0}, {0x010E0000, 0, 0},  {0x02200000, 0, 0},  {0x022A0000, 0, 0},
        {0x0, 0, 0},        {-1, 0, 0},
    };
    // Far smaller than the 7 x 3 images described below, so the test relies on DescribeImage
    // keeping the pointer without reading pixels through it.
    uint8_t pixel[8] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixelFormat);
        auto image = DescribeImage(pixel, 7, 3, c.pixelFormat);
        if (c.channels == 0) {
            EXPECT_FALSE(image.has_value());
            continue;
        }
        // An assertion that ends the test here, because the lines below dereference the optional.
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->channels, c.channels);
        EXPECT_EQ(image->bitsPerChannel, c.bitsPerChannel);
        // Rows have no padding, and depths above 8 bits take two bytes per sample: 7 pixels of 3 x
        // 8 bits give 21 bytes, 7 of 3 x 10 bits give 42.
        EXPECT_EQ(image->stride, 7u * c.channels * (c.bitsPerChannel == 8 ? 1 : 2));
        EXPECT_EQ(image->pixels, pixel);
    }
    EXPECT_FALSE(DescribeImage(nullptr, 7, 3, imagetest::kMono8));
    EXPECT_FALSE(DescribeImage(pixel, 0, 3, imagetest::kMono8));
    EXPECT_FALSE(DescribeImage(pixel, 7, -1, imagetest::kMono8));
    // Sizes beyond the address space describe no image.
    EXPECT_FALSE(DescribeImage(pixel, 0x7FFFFFFF, 0x7FFFFFFF, imagetest::kBgr16));
    // Rows longer than 65535 bytes keep their exact stride.
    EXPECT_EQ(DescribeImage(pixel, 40000, 1, imagetest::kBgr16)->stride, 240000u);
}

// Each call has one thing wrong: a missing or unknown extension, null pixels, a 1-bit format or a
// null path. The 16 bytes are exactly a 4 x 4 Mono8 image, so the buffer itself is never the
// reason.
TEST(ImageRegistry, SaveRejectsWhatItCannotDescribeOrName) {
    ScratchDir dir;
    uint8_t pixels[16] = {};
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("image").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("image.gif").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImageFile(nullptr, 4, 4, imagetest::kMono8, dir.File("a.bmp").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, 0x01010037, dir.File("a.bmp").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, nullptr), GC_ERR_INVALID_VALUE);
    // Rejection must come before the file is created, so not even an empty file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Returns a fixed status, as a full disk would.
class FixedStatusWriter final : public ImageWriter {
public:
    explicit FixedStatusWriter(int status) : status_(status) {}
    int Write(const ImageDescription&, const char*) const override {
        ++calls;
        return status_;
    }
    // Mutable because Write is const in the interface. It is a plain int, so this writer suits
    // saves from one thread only.
    mutable int calls = 0;

private:
    int status_;
};

TEST(ImageRegistry, TestHookReplacesOneSlotAndRestores) {
    ScratchDir dir;
    uint8_t pixels[16] = {};
    FixedStatusWriter full(GC_ERR_OUT_OF_MEMORY);
    // The registry now points at a local object, so the slot must be restored before this test
    // returns. The checks in between are EXPECT rather than ASSERT, so a failure still reaches the
    // restoring call.
    const ImageWriter* previous = ReplaceWriterForTesting(Format::Bmp, &full);
    EXPECT_EQ(previous, &BuiltinWriter(Format::Bmp));
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("a.bmp").c_str()),
              GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(full.calls, 1);
    // The other slots are untouched.
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("a.raw").c_str()), 0);
    EXPECT_EQ(ReplaceWriterForTesting(Format::Bmp, previous), &full);
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("a.bmp").c_str()), 0);
    // Still 1: the last save went to the restored writer.
    EXPECT_EQ(full.calls, 1);
}

TEST(ImageRegistry, UnlinkedRegistryFindsNothingAndSaveLinksItAgain) {
    ScratchDir dir;
    uint8_t pixels[16] = {};
    UnlinkWriters();
    EXPECT_EQ(FindWriter("a.png"), nullptr);
    // Saving links an empty registry on demand, whereas the plain lookup above does not.
    EXPECT_EQ(SaveImageFile(pixels, 4, 4, imagetest::kMono8, dir.File("a.png").c_str()), 0);
    EXPECT_EQ(FindWriter("a.png"), &BuiltinWriter(Format::Png));
    LinkWriters(); // a second link keeps what is there
    EXPECT_EQ(FindWriter("a.png"), &BuiltinWriter(Format::Png));
}

TEST(ImageRegistry, SavesOnSeveralThreadsAtOnce) {
    // Sequence capture saves on the acquisition worker while the GUI saves the view.
    ScratchDir dir;
    UnlinkWriters(); // the first savers race to link the registry
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            // The thread number is also the seed and the file name, so each thread has its own
            // pixels and files, and data mixed up between threads would show.
            imagetest::TestImage image = imagetest::NoiseImage(64, 48, 3, 8, t);
            for (int round = 0; round < 5; ++round)
                for (const char* ext : {"raw", "bmp", "tif", "png", "jpg"}) {
                    std::string path = dir.File(std::to_string(t) + "." + ext);
                    if (SaveImageFile(image.bytes.data(), 64, 48, imagetest::kBgr8, path.c_str()) !=
                        0)
                        ++failures;
                }
            // A raw file is the pixel bytes with no header, so it can be compared directly. Only
            // the last round's file is left to check.
            if (imagetest::ReadBytes(dir.File(std::to_string(t) + ".raw")) != image.bytes)
                ++failures;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(BufferedWriter, KeepsOffsetsAndBytesAcrossBufferBoundaries) {
    ScratchDir dir;
    std::vector<uint8_t> expected;
    BufferedWriter out;
    ASSERT_TRUE(out.Open(dir.File("bytes").c_str()));
    // Small pieces, a piece that straddles the buffer end, one far larger than the buffer.
    const size_t pieces[] = {3, 4093, 1, 4095, 2, 10000, 4096, 12288, 5};
    uint8_t next = 0;
    // The running total reaches 4096 after two pieces and 8192 after four, then the sizes drift
    // off those multiples. The byte values count up and wrap at 256, so a lost or repeated piece
    // shows as a mismatch.
    for (size_t n : pieces) {
        std::vector<uint8_t> piece(n);
        for (auto& b : piece)
            b = next++;
        ASSERT_TRUE(out.Write(piece.data(), n));
        expected.insert(expected.end(), piece.begin(), piece.end());
        // Tell counts every byte accepted so far, including those still in a buffer.
        EXPECT_EQ(out.Tell(), expected.size());
    }
    ASSERT_TRUE(out.Put16(0x1234));
    ASSERT_TRUE(out.Put32(0xA1B2C3D4));
    ASSERT_TRUE(out.WriteZeros(4099));
    // Put16 and Put32 store the low byte first.
    for (uint8_t b : {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1})
        expected.push_back(b);
    expected.insert(expected.end(), 4099, 0);
    // Offset 4 lies in the first piece, tens of kilobytes behind the current end.
    ASSERT_TRUE(out.Patch32(4, 0x0BADF00D));
    expected[4] = 0x0D, expected[5] = 0xF0, expected[6] = 0xAD, expected[7] = 0x0B;
    ASSERT_TRUE(out.Write("end", 3)); // writing goes on at the end after a patch
    expected.insert(expected.end(), {'e', 'n', 'd'});
    // Blocks that skip the buffers, alone and gathered (more parts than one system call takes,
    // empty ones among them), then small writes and a patch again.
    std::vector<uint8_t> large(100000);
    for (auto& b : large)
        b = next++;
    ASSERT_TRUE(out.Write(large.data(), large.size()));
    expected.insert(expected.end(), large.begin(), large.end());
    std::vector<iovec> parts;
    for (size_t i = 0; i < 3000; ++i) {
        // Every seventh part is empty and the others run up to 49 bytes. Each starts one byte
        // after the previous one, so the sources overlap but stay well inside the 100000 bytes.
        const size_t n = i % 7 == 0 ? 0 : i % 50;
        parts.push_back({large.data() + i, n});
        expected.insert(expected.end(), large.begin() + i, large.begin() + i + n);
    }
    ASSERT_TRUE(out.WriteParts(parts.data(), parts.size()));
    EXPECT_EQ(out.Tell(), expected.size());
    ASSERT_TRUE(out.Put16(0xBEEF));
    expected.insert(expected.end(), {0xEF, 0xBE});
    ASSERT_TRUE(out.Patch32(8, 0x01020304));
    expected[8] = 4, expected[9] = 3, expected[10] = 2, expected[11] = 1;
    // The file must be closed before it is read back, or bytes still buffered would be missing.
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(imagetest::ReadBytes(dir.File("bytes")), expected);
}

TEST(BufferedWriter, ReportsFullDiskAndStaysFailed) {
    BufferedWriter out;
    // On Linux this device opens normally, but each write to it fails with ENOSPC.
    ASSERT_TRUE(out.Open("/dev/full"));
    std::vector<uint8_t> block(1 << 20, 1); // larger than every buffer: fails at once
    EXPECT_FALSE(out.Write(block.data(), block.size()));
    EXPECT_EQ(out.error(), ENOSPC);
    // Two bytes would fit in a buffer, so this fails only because the earlier error is remembered.
    EXPECT_FALSE(out.Put16(1));
    iovec part{block.data(), 10};
    EXPECT_FALSE(out.WriteParts(&part, 1));
    EXPECT_FALSE(out.Close());
    // The first error survives the later calls and Close. ENOSPC maps to the out-of-memory status,
    // while another errno such as EIO yields the fallback passed as second argument.
    EXPECT_EQ(FileFailureStatus(out.error(), GC_ERR_NOT_INITIALIZED), GC_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(FileFailureStatus(EIO, GC_ERR_NOT_INITIALIZED), GC_ERR_NOT_INITIALIZED);
}

// Open does not create missing parent folders, and error() keeps the errno that tells the two
// failures apart.
TEST(BufferedWriter, OpenFailsForMissingFolderOrFolder) {
    ScratchDir dir;
    BufferedWriter missing;
    EXPECT_FALSE(missing.Open(dir.File("no/such/folder/a.raw").c_str()));
    EXPECT_EQ(missing.error(), ENOENT);
    BufferedWriter folder;
    EXPECT_FALSE(folder.Open(dir.path().c_str()));
    EXPECT_EQ(folder.error(), EISDIR);
}

} // namespace

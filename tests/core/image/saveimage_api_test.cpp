// SaveImage through libTarsel.so: works before anything else of the library has run (the
// registry links itself), and shows a full disk as -1021 (the capture program's
// "Insufficient disk space!").
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "imagetestutil.h"
#include "tarsel.h"

namespace {

using imagetest::ScratchDir;

TEST(SaveImageApi, WritesEveryFormatOnFirstUse) {
    ScratchDir dir;
    imagetest::TestImage image = imagetest::NoiseImage(17, 9, 3, 8);
    for (const char* name : {"a.png", "a.tiff", "a.dib", "a.raw", "a.jpeg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SaveImage(image.bytes.data(), 17, 9, imagetest::kBgr8, dir.File(name).c_str()),
                  GC_ERR_SUCCESS);
        EXPECT_GT(std::filesystem::file_size(dir.File(name)), 0u);
    }
    cv::Mat png = cv::imread(dir.File("a.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_8UC3);
    EXPECT_EQ(png.at<cv::Vec3b>(4, 6)[0], image.Sample(6, 4, 0)); // blue stays blue
    EXPECT_EQ(png.at<cv::Vec3b>(4, 6)[2], image.Sample(6, 4, 2));
}

TEST(SaveImageApi, ReportsBadArgumentsAndFullDisk) {
    ScratchDir dir;
    uint8_t pixels[64] = {};
    EXPECT_EQ(SaveImage(nullptr, 8, 8, imagetest::kMono8, dir.File("a.png").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImage(pixels, 8, 8, imagetest::kMono8, dir.File("a.gif").c_str()),
              GC_ERR_INVALID_VALUE);
    EXPECT_EQ(SaveImage(pixels, 8, 8, 0x01200000, dir.File("a.png").c_str()), GC_ERR_INVALID_VALUE);
    std::filesystem::create_symlink("/dev/full", dir.File("full.bmp"));
    EXPECT_EQ(SaveImage(pixels, 8, 8, imagetest::kMono8, dir.File("full.bmp").c_str()),
              GC_ERR_OUT_OF_MEMORY);
}

} // namespace

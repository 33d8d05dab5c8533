// Helpers for the image-file tests: a scratch directory, test images and byte readers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace imagetest {

// PFNC codes; SaveImage looks only at bits 16 to 23.
inline constexpr int kMono8 = 0x01080001;
inline constexpr int kMono12 = 0x010C0005; // 12 bits in 16-bit words (as SaveImage reads it)
inline constexpr int kMono16 = 0x01100007;
inline constexpr int kBgr8 = 0x02180015;
inline constexpr int kBgr16 = 0x02300019; // 48 bits per pixel

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "imagetest.XXXXXX");
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

// An image in the layout SaveImage takes: rows of width x channels samples, 1 byte each for
// 8 bits, otherwise 16-bit little-endian words.
struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    int bits = 8;
    std::vector<uint8_t> bytes;

    size_t SampleBytes() const { return bits == 8 ? 1 : 2; }
    size_t Stride() const { return SampleBytes() * width * channels; }
    int PixelFormat() const {
        return (channels * bits) << 16 | (channels == 1 ? 0x01000001 : 0x02000015);
    }
    // Sample c of pixel (x, y), in the file's bit depth.
    unsigned Sample(int x, int y, int c) const {
        size_t at = y * Stride() + (static_cast<size_t>(x) * channels + c) * SampleBytes();
        return SampleBytes() == 1 ? bytes[at] : bytes[at] | bytes[at + 1] << 8;
    }
    void SetSample(int x, int y, int c, unsigned value) {
        size_t at = y * Stride() + (static_cast<size_t>(x) * channels + c) * SampleBytes();
        bytes[at] = static_cast<uint8_t>(value);
        if (SampleBytes() == 2) bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
};

// Noise over the full range of `bits`: every byte of every sample matters.
inline TestImage NoiseImage(int width, int height, int channels, int bits, unsigned seed = 7) {
    TestImage image{width, height, channels, bits, {}};
    image.bytes.resize(image.Stride() * height);
    std::mt19937 random(seed);
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                image.SetSample(x, y, c, random() & mask);
    return image;
}

// Smooth shading (with a different phase per channel), which a lossy coder keeps closely.
inline TestImage SmoothImage(int width, int height, int channels, int bits) {
    TestImage image{width, height, channels, bits, {}};
    image.bytes.resize(image.Stride() * height);
    const double top = (1u << bits) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                double v = 0.5 + 0.4 * std::sin(x / 23.0 + c) * std::cos(y / 31.0 - c);
                image.SetSample(x, y, c, static_cast<unsigned>(v * top));
            }
    return image;
}

} // namespace imagetest

// Helpers for the jxImage tests: test images in caller memory and capture of the console texts.
#pragma once

#include "jximage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace jxtest {

// Depths 10, 12, 14 and 16 take two bytes per sample; every other value, 8 included, takes one.
inline int SampleBytes(int bitDepth) {
    return (bitDepth == 10 || bitDepth == 12 || bitDepth == 14 || bitDepth == 16) ? 2 : 1;
}

// A single-channel image in one gapless block, filled with a background value.
class TestImage {
public:
    TestImage(int width, int height, int bitDepth, int background, int channels = 1)
        : width_(width), height_(height), channels_(channels), sampleBytes_(SampleBytes(bitDepth)),
          bytes_(static_cast<size_t>(width) * height * channels * sampleBytes_) {
        // Clears the fields that are not set below, so the library never reads indeterminate
        // values from them.
        std::memset(&desc_, 0, sizeof desc_);
        desc_.width = static_cast<uint32_t>(width);
        desc_.height = static_cast<uint32_t>(height);
        desc_.bitDepth = static_cast<uint8_t>(bitDepth);
        desc_.channels = static_cast<uint8_t>(channels);
        // Points into bytes_, which is never resized afterwards, so the pointer stays valid for
        // the life of the image. A copied TestImage would still describe the pixels of the
        // original, so pass images by reference.
        desc_.data = bytes_.data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * channels; ++x)
                SetSample(x, y, background);
    }

    void Set(int x, int y, int value) { SetSample(x, y, value); }
    // Sample i of row y (channels interleaved).
    void SetSample(int i, int y, int value) {
        // Byte offset of the sample. With width 7, 3 channels and 2-byte samples, sample 4 of row
        // 2 is at (2 * 7 * 3 + 4) * 2 = 92.
        const size_t at = (static_cast<size_t>(y) * width_ * channels_ + i) * sampleBytes_;
        if (sampleBytes_ == 2) {
            // The value is reduced to the sample size without a range check, so 65536 would be
            // stored as 0. memcpy writes in host byte order and needs no alignment.
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(&bytes_[at], &v, 2);
        } else {
            bytes_[at] = static_cast<uint8_t>(value);
        }
    }
    int Sample(int i, int y) const {
        const size_t at = (static_cast<size_t>(y) * width_ * channels_ + i) * sampleBytes_;
        if (sampleBytes_ == 2) {
            uint16_t v;
            std::memcpy(&v, &bytes_[at], 2);
            return v;
        }
        return bytes_[at];
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int bitDepth() const { return desc_.bitDepth; }
    int channels() const { return channels_; }
    void* data() { return bytes_.data(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    ImageDesc* desc() { return &desc_; }

private:
    // Members are initialised in this order, and the size of bytes_ is computed from sampleBytes_,
    // so sampleBytes_ has to stay ahead of it.
    int width_, height_, channels_, sampleBytes_;
    std::vector<uint8_t> bytes_;
    ImageDesc desc_;
};

// Redirects one file descriptor into a temporary file until Take().
class FdCapture {
public:
    // Works on the descriptor, so it catches text from stdio, iostreams and direct writes alike.
    // The flush comes first because text that is still buffered belongs to the old target.
    explicit FdCapture(int fd) : fd_(fd) {
        FlushAll();
        file_ = std::tmpfile();
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~FdCapture() {
        // Restores the descriptor if the scope is left before Take(), for example by an exception
        // in the captured call.
        if (file_) Take();
    }
    std::string Take() {
        // Must come before the descriptor is restored, otherwise buffered text would end up on the
        // real output and be missing here.
        FlushAll();
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        // The duplicated descriptor shares its file offset with file_, so after the writes the
        // position is at the end.
        std::rewind(file_);
        char block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file_)) > 0)
            text.append(block, n);
        std::fclose(file_);
        // Marks the capture as taken, so the destructor does not restore and close a second time.
        file_ = nullptr;
        return text;
    }

private:
    static void FlushAll() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    int fd_;
    int saved_ = -1;
    FILE* file_ = nullptr;
};

struct Call {
    int result;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs one library call and returns its result with what it printed.
template <class F> Call Capture(F&& call) {
    // Both streams are redirected before the call and restored before the return, so messages from
    // later checks reach the real output.
    FdCapture out(1);
    FdCapture err(2);
    const int result = call();
    std::string errText = err.Take();
    std::string outText = out.Take();
    return {result, outText, errText};
}

} // namespace jxtest

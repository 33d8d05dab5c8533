// The small buffered file writer under the RAW, BMP and TIFF writers (and the byte sink of the
// PNG and JPEG encoders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>

namespace tarsel::image {

// Bytes are staged in a 4096-byte buffer; blocks of at least that size bypass it. The stdio
// stream below gets a larger buffer of its own so that a flush of 4096 bytes is not one system
// call. The first failing operation is remembered (its errno in error()); every later
// operation then does nothing and fails, so callers may check once per row or at the end.
//
// A file that cannot be completed (a failed Close, Discard, or destruction while open) is
// removed, so that no truncated image looks like a saved one. Only the regular file this
// writer created or truncated goes: a path that names a device, a FIFO or a symbolic link
// (/dev/full in the tests) stays as it is.
class BufferedWriter {
public:
    static constexpr size_t kBufferSize = 4096;

    BufferedWriter() = default;
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter(); // a file still open is incomplete: closed and removed, without reporting

    // Creates (or truncates) the file; false when it cannot be opened.
    bool Open(const char* path);

    bool Write(const void* data, size_t n);
    bool WriteZeros(size_t n);
    // Writes the parts in order, straight from their memory and without a copy: for writers
    // whose file holds long runs of the caller's bytes. `parts` is used up on the way.
    bool WriteParts(iovec* parts, size_t count);
    bool Put16(uint16_t value); // little-endian
    bool Put32(uint32_t value); // little-endian

    // Offset in the file of the next byte written.
    uint64_t Tell() const { return flushed_ + used_; }

    // Overwrites 4 bytes at `offset` (already written) with `value`, little-endian.
    bool Patch32(uint64_t offset, uint32_t value);

    // Flushes and closes; false when anything since Open failed, including the close itself,
    // and the file is then removed.
    bool Close();

    // Gives up a file whose contents went wrong for reasons of the caller (an encoder error):
    // closes and removes it. The failure state is kept as it is.
    void Discard();

    bool failed() const { return error_ != 0; }
    // errno of the first failure (EIO when the C library gave none), 0 while all went well.
    int error() const { return error_; }

private:
    bool Flush();
    bool WriteThrough(const void* data, size_t n);
    bool WriteDirect(iovec* parts, size_t count);
    bool Fail(int error);
    void CloseAndRemove();

    FILE* file_ = nullptr;
    std::string path_;     // as opened, to remove the file
    bool regular_ = false; // the opened file is a regular file: dev_ and ino_ identify it
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::unique_ptr<char[]> streamBuffer_;
    unsigned char buffer_[kBufferSize];
    size_t used_ = 0;
    uint64_t flushed_ = 0;
    int error_ = 0;
};

// The status of a failed file operation: GC_ERR_OUT_OF_MEMORY (-1021) when the disk or the quota
// is full, otherwise `otherwise` (the writer's status for a file it cannot create).
int FileFailureStatus(int error, int otherwise);

} // namespace tarsel::image

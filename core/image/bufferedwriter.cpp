#include "core/image/bufferedwriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "tarsel.h"

namespace tarsel::image {

namespace {

// stdio gathers the 4096-byte flushes of our own buffer into writes of this size. Larger
// buffers were slower: their copy falls out of the core's cache before the system call reads
// it. Blocks at least this large skip stdio's buffer (WriteThrough).
constexpr size_t kStreamBufferSize = 32 * 1024;

} // namespace

BufferedWriter::~BufferedWriter() {
    if (file_) CloseAndRemove();
}

bool BufferedWriter::Open(const char* path) {
    if (file_ || !path || !*path) return Fail(EINVAL);
    errno = 0;
    // "e": the descriptor is not inherited by programs the host starts meanwhile.
    file_ = std::fopen(path, "wbe");
    if (!file_) return Fail(errno);
    path_ = path;
    struct stat opened {};
    regular_ = fstat(fileno(file_), &opened) == 0 && S_ISREG(opened.st_mode);
    dev_ = opened.st_dev;
    ino_ = opened.st_ino;
    streamBuffer_.reset(new (std::nothrow) char[kStreamBufferSize]);
    // setvbuf must come before the first write. If the allocation failed, stdio keeps its own
    // buffer and the writer still works.
    if (streamBuffer_) std::setvbuf(file_, streamBuffer_.get(), _IOFBF, kStreamBufferSize);
    used_ = 0;
    flushed_ = 0;
    error_ = 0;
    return true;
}

bool BufferedWriter::Fail(int error) {
    if (!error_) error_ = error ? error : EIO;
    return false;
}

bool BufferedWriter::WriteThrough(const void* data, size_t n) {
    if (!file_) return Fail(EBADF);
    if (n < kStreamBufferSize) {
        errno = 0;
        size_t done = std::fwrite(data, 1, n, file_);
        flushed_ += done;
        if (done != n) return Fail(errno);
        return true;
    }
    iovec part{const_cast<void*>(data), n};
    return WriteDirect(&part, 1);
}

// The parts go to the file straight from the caller's memory, not copied through stdio's
// buffer; what stdio holds goes first. `parts` is used up on the way.
bool BufferedWriter::WriteDirect(iovec* parts, size_t count) {
    if (!file_) return Fail(EBADF);
    errno = 0;
    if (std::fflush(file_) != 0) return Fail(errno);
    const int fd = fileno(file_);
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
        ssize_t done = ::writev(fd, parts, batch);
        if (done < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (done == 0) return Fail(EIO);
        flushed_ += static_cast<uint64_t>(done);
        auto left = static_cast<size_t>(done);
        while (left > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (left > 0) {
            parts->iov_base = static_cast<unsigned char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool BufferedWriter::WriteParts(iovec* parts, size_t count) {
    if (failed()) return false;
    if (!Flush()) return false;
    return WriteDirect(parts, count);
}

bool BufferedWriter::Flush() {
    if (used_ == 0) return !failed();
    size_t n = used_;
    // Cleared here because WriteThrough adds the same bytes to flushed_; Tell would otherwise
    // count them twice.
    used_ = 0;
    return WriteThrough(buffer_, n);
}

bool BufferedWriter::Write(const void* data, size_t n) {
    if (failed()) return false;
    auto* bytes = static_cast<const unsigned char*>(data);
    // Staged bytes go first to keep the order. With 4000 staged and 10000 to write, 96 fill the
    // buffer and are flushed, 8192 go straight through and the last 1712 are staged.
    if (used_ > 0) {
        size_t take = std::min(n, kBufferSize - used_);
        std::memcpy(buffer_ + used_, bytes, take);
        used_ += take;
        bytes += take;
        n -= take;
        if (used_ < kBufferSize) return true;
        if (!Flush()) return false;
    }
    if (n >= kBufferSize) {
        size_t whole = n - n % kBufferSize;
        if (!WriteThrough(bytes, whole)) return false;
        bytes += whole;
        n -= whole;
    }
    std::memcpy(buffer_, bytes, n);
    used_ = n;
    return true;
}

bool BufferedWriter::WriteZeros(size_t n) {
    static const unsigned char zeros[64] = {};
    while (n > 0) {
        size_t take = std::min(n, sizeof zeros);
        if (!Write(zeros, take)) return false;
        n -= take;
    }
    return !failed();
}

bool BufferedWriter::Put16(uint16_t value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    return Write(bytes, sizeof bytes);
}

bool BufferedWriter::Put32(uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return Write(bytes, sizeof bytes);
}

bool BufferedWriter::Patch32(uint64_t offset, uint32_t value) {
    if (failed()) return false;
    // The four bytes must already be written: with Tell at 8, offset 4 passes and 5 fails.
    if (offset + 4 > Tell()) return Fail(EINVAL);
    // The target may still be staged, so the buffer must reach the stream before the seek.
    if (!Flush()) return false;
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    errno = 0;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return Fail(errno);
    errno = 0;
    if (std::fwrite(bytes, 1, sizeof bytes, file_) != sizeof bytes) return Fail(errno);
    errno = 0;
    // Later writes append again. flushed_ stays as it is, because overwriting does not lengthen
    // the file.
    if (fseeko(file_, 0, SEEK_END) != 0) return Fail(errno);
    return true;
}

bool BufferedWriter::Close() {
    if (!file_) return Fail(EBADF);
    // The result can be ignored: a failure is remembered and checked below, and the file must be
    // closed either way.
    Flush();
    errno = 0;
    // fclose flushes stdio's buffer: a full disk often shows only here.
    if (std::fclose(file_) != 0) Fail(errno);
    // fclose ends the stream even when it fails; clearing the pointer keeps CloseAndRemove from
    // closing it twice.
    file_ = nullptr;
    streamBuffer_.reset();
    if (failed()) CloseAndRemove();
    return !failed();
}

void BufferedWriter::Discard() {
    if (file_) CloseAndRemove();
}

// Closes the file if it is still open, then unlinks the path when it still names the regular
// file that was opened: not a link to it, and not a file someone put there meanwhile.
void BufferedWriter::CloseAndRemove() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
        streamBuffer_.reset();
    }
    struct stat now {};
    if (regular_ && lstat(path_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == dev_ &&
        now.st_ino == ino_)
        unlink(path_.c_str());
    regular_ = false;
}

int FileFailureStatus(int error, int otherwise) {
    if (error == ENOSPC || error == EDQUOT) return GC_ERR_OUT_OF_MEMORY;
    return otherwise;
}

} // namespace tarsel::image

// PNG through libpng, with the image data compressed in row segments on several threads.
//
// Huffman-only coding makes no references back into earlier data, so each segment of rows can
// be compressed alone: its raw deflate blocks end byte-aligned (a sync flush, the last segment
// a finish) and the segments laid end to end, behind the two-byte zlib header and before the
// Adler-32 of all the filtered rows, form one valid zlib stream. The segments depend only on
// the image's geometry, so the file is the same whatever the number of threads. libpng writes
// the signature, the header and the chunks (and their CRCs).
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <mutex>
#include <png.h>
#include <thread>
#include <vector>
#include <zlib.h>

#include "core/image/bufferedwriter.h"
#include "core/image/rowreader.h"
#include "core/image/samples.h"
#include "core/image/writers.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

// IDAT chunks carry this many bytes of the zlib stream (the last one the rest).
constexpr size_t kChunkBytes = 64 * 1024;
// Filtered bytes per segment: large enough that the flush at its end costs nothing measurable,
// small enough that a 2048 x 2048 grey image keeps eight threads busy.
constexpr size_t kSegmentBytes = 256 * 1024;
constexpr unsigned kMaxThreads = 8;
constexpr size_t kLongestRow = size_t{1} << 30;
constexpr int kLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

void OnPngError(png_structp png, png_const_charp message) {
    platform::DebugPrintf("SaveImage: libpng: %s\n", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp message) {
    platform::DebugPrintf("SaveImage: libpng warning: %s\n", message);
}

// libpng's bytes go through our writer, so that a full disk is seen (errno) rather than only a
// generic write error.
void OnPngWrite(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<BufferedWriter*>(png_get_io_ptr(png));
    if (!out->Write(data, length)) png_error(png, "file write failed");
}

void OnPngFlush(png_structp) {}

// The geometry of the filtered data: rows of one filter-type byte and rowBytes sample bytes in
// the file's order (red first, 16-bit samples big-endian).
struct Layout {
    size_t rowBytes = 0;
    size_t pixelBytes = 0; // the Sub filter's distance
    int32_t rowsPerSegment = 1;
    int32_t segments = 0;
};

Layout LayoutOf(const ImageDescription& image, int bitDepth) {
    Layout layout;
    layout.pixelBytes = static_cast<size_t>(image.channels) * (bitDepth / 8);
    layout.rowBytes = layout.pixelBytes * static_cast<size_t>(image.width);
    const size_t rows = std::max<size_t>(1, kSegmentBytes / (layout.rowBytes + 1));
    layout.rowsPerSegment = static_cast<int32_t>(std::min<size_t>(rows, image.height));
    layout.segments = (image.height + layout.rowsPerSegment - 1) / layout.rowsPerSegment;
    return layout;
}

// A source row in the file's sample order: grey 8-bit rows are used as they are; colour pixels
// are reversed sample by sample (blue-green-red to red-green-blue); 16-bit samples turn
// big-endian, which for colour pixels makes each pixel's six bytes run backwards.
const uint8_t* FileOrder(const uint8_t* source, size_t pixels, unsigned channels, int bitDepth,
                         uint8_t* target) {
    if (bitDepth == 8 && channels == 1) return source;
    uint8_t* const start = target;
    if (bitDepth == 8) {
        SwapFirstAndThird(source, pixels, 1, target);
    } else if (channels == 1) {
        for (size_t i = 0; i < pixels; ++i, source += 2, target += 2) {
            target[0] = source[1];
            target[1] = source[0];
        }
    } else {
        for (size_t i = 0; i < pixels; ++i, source += 6, target += 6)
            for (int b = 0; b < 6; ++b)
                target[b] = source[5 - b];
    }
    return start;
}

// One row as the Sub filter leaves it: the filter type, then each byte minus the byte one pixel
// before it (nothing before the first pixel). Rows of one pixel, where Sub changes nothing, say
// "none" (0), as libpng's own filtering does.
void SubFilter(const uint8_t* row, size_t rowBytes, size_t pixelBytes, uint8_t* target) {
    target[0] = rowBytes > pixelBytes ? 1 : 0;
    ++target;
    const size_t head = std::min(pixelBytes, rowBytes);
    std::memcpy(target, row, head);
    for (size_t i = head; i < rowBytes; ++i)
        target[i] = static_cast<uint8_t>(row[i] - row[i - pixelBytes]);
}

struct Segment {
    std::vector<uint8_t> deflated; // raw deflate blocks, ending byte-aligned
    uLong adler = 1;               // of the filtered rows
    size_t filteredBytes = 0;
    bool done = false;
};

// One thread's compressor and buffers, reused across the segments it takes.
class SegmentCoder {
public:
    SegmentCoder(const ImageDescription& image, int bitDepth, const Layout& layout)
        : image_(image), bitDepth_(bitDepth), layout_(layout), rows_(image),
          ordered_(layout.rowBytes),
          filtered_((layout.rowBytes + 1) * static_cast<size_t>(layout.rowsPerSegment)) {
        ready_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -kWindowBits, kMemLevel,
                              Z_HUFFMAN_ONLY) == Z_OK;
    }
    ~SegmentCoder() {
        if (ready_) deflateEnd(&stream_);
    }
    SegmentCoder(const SegmentCoder&) = delete;
    SegmentCoder& operator=(const SegmentCoder&) = delete;

    // Filters and compresses segment `index` into `segment`; false when zlib fails.
    bool Code(int32_t index, Segment* segment) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return false;
        const int32_t first = index * layout_.rowsPerSegment;
        const int32_t last = std::min(image_.height, first + layout_.rowsPerSegment);
        uint8_t* at = filtered_.data();
        for (int32_t y = first; y < last; ++y, at += layout_.rowBytes + 1) {
            const uint8_t* row = FileOrder(rows_.Row(y), static_cast<size_t>(image_.width),
                                           image_.channels, bitDepth_, ordered_.data());
            SubFilter(row, layout_.rowBytes, layout_.pixelBytes, at);
        }
        const auto size = static_cast<size_t>(at - filtered_.data());
        segment->filteredBytes = size;
        segment->adler = adler32_z(1, filtered_.data(), size);
        // The bound covers stored blocks; the sync flush adds its empty block.
        segment->deflated.resize(deflateBound(&stream_, static_cast<uLong>(size)) + 16);
        stream_.next_in = filtered_.data();
        stream_.avail_in = static_cast<uInt>(size);
        const bool final = last == image_.height;
        size_t produced = 0;
        // The bound suffices; should zlib still want more room, it gets it a few times over.
        for (int attempt = 0;; ++attempt) {
            stream_.next_out = segment->deflated.data() + produced;
            stream_.avail_out = static_cast<uInt>(segment->deflated.size() - produced);
            const int status = deflate(&stream_, final ? Z_FINISH : Z_SYNC_FLUSH);
            produced = segment->deflated.size() - stream_.avail_out;
            if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) return false;
            // Room left over after a flush means that everything is out.
            if (final ? status == Z_STREAM_END : stream_.avail_out > 0) break;
            if (attempt == 4) return false;
            segment->deflated.resize(2 * segment->deflated.size());
        }
        segment->deflated.resize(produced);
        return true;
    }

private:
    const ImageDescription& image_;
    const int bitDepth_;
    const Layout layout_;
    RowReader rows_;
    std::vector<uint8_t> ordered_;
    std::vector<uint8_t> filtered_;
    z_stream stream_{};
    bool ready_ = false;
};

// Cuts the zlib stream, handed over in pieces, into IDAT chunks of kChunkBytes.
class ChunkCutter {
public:
    explicit ChunkCutter(png_structp png) : png_(png), carry_(kChunkBytes) {}

    // Everything that may end in png_error runs inside these two: they return to their own
    // set-jump, so the long jump never passes the caller's frames (which own threads).
    bool Add(const uint8_t* data, size_t n) {
        if (setjmp(png_jmpbuf(png_))) return false;
        Cut(data, n);
        return true;
    }

    // The last chunk, then the end of the file.
    bool Finish() {
        if (setjmp(png_jmpbuf(png_))) return false;
        if (used_ > 0) Emit(carry_.data(), used_);
        used_ = 0;
        static const png_byte kEnd[5] = "IEND";
        png_write_chunk(png_, kEnd, nullptr, 0);
        return true;
    }

private:
    void Cut(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (used_ == 0 && n >= kChunkBytes) {
                Emit(data, kChunkBytes);
                data += kChunkBytes;
                n -= kChunkBytes;
                continue;
            }
            const size_t take = std::min(n, kChunkBytes - used_);
            std::memcpy(carry_.data() + used_, data, take);
            used_ += take;
            data += take;
            n -= take;
            if (used_ == kChunkBytes) {
                Emit(carry_.data(), kChunkBytes);
                used_ = 0;
            }
        }
    }

    void Emit(const uint8_t* data, size_t n) {
        static const png_byte kData[5] = "IDAT";
        png_write_chunk(png_, kData, data, n);
    }

    png_structp png_;
    std::vector<uint8_t> carry_;
    size_t used_ = 0;
};

// The signature and the header. Trivially destructible locals only (see ChunkCutter).
bool WriteHeader(png_structp png, png_infop info, const ImageDescription& image, int bitDepth,
                 BufferedWriter* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, OnPngWrite, OnPngFlush);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), bitDepth,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

// The zlib stream's header: deflate, the fastest level, and the smallest window (256 bytes to
// 32 KiB) that holds all the data. Huffman-only data refers to no earlier bytes, so any window
// is right; a small one spares a reader memory, and it is what libpng itself declares.
std::array<uint8_t, 2> ZlibHeader(uint64_t dataBytes) {
    unsigned info = 0; // the window is 2^(8 + info) bytes
    while (info < 7 && (uint64_t{1} << (8 + info)) < dataBytes)
        ++info;
    const unsigned method = info << 4 | 8;
    const unsigned flags = 0 << 6; // the fastest level
    // The check bits make the two bytes, read big-endian, a multiple of 31.
    const unsigned check = (31 - (method << 8 | flags) % 31) % 31;
    return {static_cast<uint8_t>(method), static_cast<uint8_t>(flags | check)};
}

unsigned ThreadsFor(unsigned requested, int32_t segments) {
    unsigned threads = requested;
    if (threads == 0)
        threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    return std::min<unsigned>(threads, static_cast<unsigned>(segments));
}

// Compresses the segments on `threads` threads (the calling one among them) and hands them,
// in order, to `cutter` as they are ready. False when zlib, memory or the file failed.
class ParallelCoder {
public:
    ParallelCoder(const ImageDescription& image, int bitDepth, const Layout& layout)
        : image_(image), bitDepth_(bitDepth), layout_(layout),
          segments_(static_cast<size_t>(layout.segments)) {}

    bool Run(unsigned threads, ChunkCutter* cutter) {
        const auto filtered = static_cast<uint64_t>(layout_.rowBytes + 1) * image_.height;
        const std::array<uint8_t, 2> header = ZlibHeader(filtered);
        bool ok = cutter->Add(header.data(), header.size());
        std::vector<std::thread> helpers;
        if (ok) {
            try {
                for (unsigned t = 1; t < threads; ++t)
                    helpers.emplace_back([this] { Work(); });
            } catch (const std::exception&) {
                // Fewer helpers than asked for: the calling thread does their share.
            }
            ok = Work(cutter);
        } else {
            failed_ = true;
        }
        for (std::thread& helper : helpers)
            helper.join();
        if (!ok || failed_) return false;
        uLong adler = 1;
        for (const Segment& segment : segments_)
            adler =
                adler32_combine(adler, segment.adler, static_cast<z_off_t>(segment.filteredBytes));
        const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24),
                                    static_cast<uint8_t>(adler >> 16),
                                    static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
        return cutter->Add(trailer, sizeof trailer) && cutter->Finish();
    }

private:
    // Takes segments until none is left or something failed. With a cutter (the calling
    // thread), passes on the finished segments in order after each of its own, and at the end
    // waits for the rest.
    bool Work(ChunkCutter* cutter = nullptr) {
        try {
            SegmentCoder coder(image_, bitDepth_, layout_);
            for (;;) {
                const int32_t index = next_.fetch_add(1);
                if (index >= layout_.segments || failed_) break;
                Segment& segment = segments_[static_cast<size_t>(index)];
                if (!coder.Code(index, &segment)) {
                    Fail();
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    segment.done = true;
                }
                finished_.notify_all();
                if (cutter && !PassOn(cutter, false)) return false;
            }
        } catch (const std::exception&) { // memory for the coder or a segment
            Fail();
        }
        if (cutter) return PassOn(cutter, true);
        return true;
    }

    // Hands over the finished segments that come next in order; with `all`, waits for every
    // one (or a failure).
    bool PassOn(ChunkCutter* cutter, bool all) {
        while (written_ < segments_.size()) {
            Segment& segment = segments_[written_];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (all) finished_.wait(lock, [&] { return segment.done || failed_; });
                if (!segment.done) return !failed_;
            }
            if (!cutter->Add(segment.deflated.data(), segment.deflated.size())) {
                Fail();
                return false;
            }
            std::vector<uint8_t>().swap(segment.deflated);
            ++written_;
        }
        return true;
    }

    void Fail() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
        }
        finished_.notify_all();
    }

    const ImageDescription& image_;
    const int bitDepth_;
    const Layout layout_;
    std::vector<Segment> segments_; // each written by the thread that took it, before done
    std::atomic<int32_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_; // guards Segment::done; the waits for it
    std::condition_variable finished_;
    size_t written_ = 0; // segments passed on; the calling thread's alone
};

} // namespace

int PngWriter::Write(const ImageDescription& image, const char* path) const {
    int bitDepth = 0;
    switch (image.bitsPerChannel) {
    case 8:
        bitDepth = 8;
        break;
    case 10:
    case 12:
    case 14:
    case 16:
        bitDepth = 16;
        break;
    default:
        return GC_ERR_INVALID_PARAMETER;
    }
    if (image.channels != 1 && image.channels != 3) return GC_ERR_INVALID_PARAMETER;
    const Layout layout = LayoutOf(image, bitDepth);
    // A segment is handed to zlib in one piece, whose size is 32 bits wide.
    if (layout.rowBytes >= kLongestRow) return GC_ERR_INVALID_PARAMETER;
    // Created for the libpng this program is built with; the run-time library checks it.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png) return GC_ERR_INVALID_PARAMETER;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return GC_ERR_OUT_OF_MEMORY;
    }
    BufferedWriter out;
    if (!out.Open(path)) {
        png_destroy_write_struct(&png, &info);
        return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    }
    bool encoded = false;
    try {
        ChunkCutter cutter(png);
        ParallelCoder coder(image, bitDepth, layout);
        encoded = WriteHeader(png, info, image, bitDepth, &out) &&
                  coder.Run(ThreadsFor(threads_, layout.segments), &cutter);
    } catch (const std::exception&) { // memory for the segment table or the carry
        encoded = false;
    }
    png_destroy_write_struct(&png, &info);
    if (encoded)
        out.Close();
    else
        out.Discard(); // no half image stays behind
    if (out.failed()) return FileFailureStatus(out.error(), GC_ERR_INVALID_PARAMETER);
    return encoded ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

} // namespace tarsel::image

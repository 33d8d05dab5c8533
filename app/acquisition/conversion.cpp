#include "acquisition/conversion.h"

#include <tarsel.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// The row kernels come plain (which the compiler vectorises for the baseline processor) and
// hand-written for AVX2; the AVX2 ones are used where the processor has it (chosen at run time
// without load-time resolvers, which sanitizers refuse).
#if defined(__x86_64__) && defined(__GNUC__)
#define VYN_HAVE_AVX2_BUILD 1
#define VYN_AVX2 __attribute__((target("avx2")))
#else
#define VYN_HAVE_AVX2_BUILD 0
#define VYN_AVX2
#endif
#define VYN_INLINE inline __attribute__((always_inline))

// The thread sanitizer cannot see the hand-over inside OpenCV's (uninstrumented) thread pool, so
// its builds convert on the calling thread.
#if defined(__SANITIZE_THREAD__)
#define VYN_ROW_BANDS_PARALLEL 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYN_ROW_BANDS_PARALLEL 0
#endif
#endif
#ifndef VYN_ROW_BANDS_PARALLEL
#define VYN_ROW_BANDS_PARALLEL 1
#endif

namespace vyn::convert {

namespace {

int baseShift(SampleDepth depth) {
    switch (depth) {
    case SampleDepth::Bits8:
        return 0;
    case SampleDepth::Bits10:
        return 2;
    case SampleDepth::Bits12:
        break;
    }
    return 4;
}

inline int avg2(int x, int y) {
    return (x + y + 1) >> 1;
}
inline int avg4(int w, int x, int y, int z) {
    return (w + x + y + z + 2) >> 2;
}

// Asked once per frame. VYN_PLAIN_KERNELS forces the plain kernels, so that tests cover both
// builds on any machine (and can switch between them).
bool useAvx2() {
#if VYN_HAVE_AVX2_BUILD
    static const bool available = __builtin_cpu_supports("avx2");
    return available && std::getenv("VYN_PLAIN_KERNELS") == nullptr;
#else
    return false;
#endif
}

struct Identity {
    static constexpr int shift = 0; // what the vector kernels shift by
    VYN_INLINE uint8_t operator()(int v) const { return static_cast<uint8_t>(v); }
};
struct Shift {
    int shift;
    VYN_INLINE uint8_t operator()(int v) const { return static_cast<uint8_t>(v >> shift); }
};

// Runs body(first, last) over row bands of [0, rows) on OpenCV's thread pool; small frames
// stay on the calling thread. Many small bands let the pool's threads even out between them
// when some run slower (the machine is shared, memory is the limit).
template <typename Body> void forRowBands(int rows, size_t bytesPerRow, Body body) {
    constexpr size_t kMinParallelBytes = 512 * 1024;
    constexpr size_t kBandBytes = 64 * 1024;
    const size_t total = static_cast<size_t>(rows) * bytesPerRow;
    if (!VYN_ROW_BANDS_PARALLEL || rows < 2 || total < kMinParallelBytes) {
        body(0, rows);
        return;
    }
    const int bands = static_cast<int>(std::min<size_t>(total / kBandBytes, 256));
    cv::parallel_for_(
        cv::Range(0, rows), [&](const cv::Range& range) { body(range.start, range.end); }, bands);
}

// Output pixel k of a row from the three camera rows, for the two kinds of pixel (a colour
// sample in the middle row, or green in the middle row). A is the side of the byte that takes
// the diagonal average: +1 or -1.
template <int A, typename T, typename ToByte>
VYN_INLINE void diagonalPixel(const T* __restrict s0, const T* __restrict s1,
                              const T* __restrict s2, int k, uint8_t* __restrict p, ToByte toByte) {
    p[A] = toByte(avg4(s0[k], s0[k + 2], s2[k], s2[k + 2]));
    p[0] = toByte(avg4(s0[k + 1], s1[k], s1[k + 2], s2[k + 1]));
    p[-A] = toByte(s1[k + 1]);
}

template <int A, typename T, typename ToByte>
VYN_INLINE void greenPixel(const T* __restrict s0, const T* __restrict s1, const T* __restrict s2,
                           int k, uint8_t* __restrict p, ToByte toByte) {
    p[A] = toByte(avg2(s0[k + 1], s2[k + 1]));
    p[0] = toByte(s1[k + 1]);
    p[-A] = toByte(avg2(s1[k], s1[k + 2]));
}

// One output row from camera rows s, s + width, s + 2 * width. Column indices of width or
// more read on into the next row, as the data lies in memory; the caller makes sure that the
// two samples past the third row exist.
template <int A, typename T, typename ToByte>
VYN_INLINE void demosaicRowAt(const T* __restrict s, int width, uint8_t* __restrict out,
                              bool greenStart, ToByte toByte) {
    const T* __restrict s0 = s;
    const T* __restrict s1 = s + width;
    const T* __restrict s2 = s + 2 * width;
    uint8_t* __restrict mid = out + 1;
    int k = 0;
    if (greenStart) {
        greenPixel<A>(s0, s1, s2, 0, mid, toByte);
        k = 1;
    }
    // Pixel pairs (a colour sample, then green in the middle row) into three planes first,
    // then interleaved: both loops vectorise, the stride-3 stores alone would not.
    constexpr int kChunk = 128;
    uint8_t planeA[2 * kChunk], planeM[2 * kChunk], planeB[2 * kChunk];
    const int pairs = (width - k) / 2;
    for (int done = 0; done < pairs; done += kChunk) {
        const int n = std::min(kChunk, pairs - done);
        const int base = k + 2 * done;
        for (int j = 0; j < n; ++j) {
            const int c = base + 2 * j;
            planeA[2 * j] = toByte(avg4(s0[c], s0[c + 2], s2[c], s2[c + 2]));
            planeM[2 * j] = toByte(avg4(s0[c + 1], s1[c], s1[c + 2], s2[c + 1]));
            planeB[2 * j] = toByte(s1[c + 1]);
            planeA[2 * j + 1] = toByte(avg2(s0[c + 2], s2[c + 2]));
            planeM[2 * j + 1] = toByte(s1[c + 2]);
            planeB[2 * j + 1] = toByte(avg2(s1[c + 1], s1[c + 3]));
        }
        uint8_t* __restrict p = mid + 3 * base;
        for (int i = 0; i < 2 * n; ++i) {
            p[3 * i + A] = planeA[i];
            p[3 * i] = planeM[i];
            p[3 * i - A] = planeB[i];
        }
    }
    k += 2 * pairs;
    if (k == width - 1) diagonalPixel<A>(s0, s1, s2, k, mid + 3 * k, toByte);
}

template <typename T, typename ToByte>
void demosaicRowPlain(const T* s, int width, uint8_t* out, int a, bool greenStart, ToByte toByte) {
    if (a > 0)
        demosaicRowAt<1>(s, width, out, greenStart, toByte);
    else
        demosaicRowAt<-1>(s, width, out, greenStart, toByte);
}

#if VYN_HAVE_AVX2_BUILD
// AVX2 rows: 32 output pixels per step in one pass. Every lane computes both kinds of pixel
// and a mask that alternates with the column picks one; the three result planes are then
// interleaved into BGR triplets with byte shuffles and stored 16 bytes at a time.
namespace avx2 {

// avg4 without widening: the rounded mean of two rounded pair means is one too high exactly
// when the pair means differ in their low bit and a pair sum was odd.
template <typename Lanes>
VYN_AVX2 VYN_INLINE __m256i avg4(__m256i w, __m256i x, __m256i y, __m256i z) {
    const __m256i p = Lanes::avg(w, x);
    const __m256i q = Lanes::avg(y, z);
    const __m256i odd = _mm256_or_si256(_mm256_xor_si256(w, x), _mm256_xor_si256(y, z));
    const __m256i high =
        _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(p, q), odd), Lanes::one());
    return Lanes::sub(Lanes::avg(p, q), high);
}

struct Lanes8 {
    using T = uint8_t;
    VYN_AVX2 VYN_INLINE static __m256i avg(__m256i x, __m256i y) { return _mm256_avg_epu8(x, y); }
    VYN_AVX2 VYN_INLINE static __m256i sub(__m256i x, __m256i y) { return _mm256_sub_epi8(x, y); }
    VYN_AVX2 VYN_INLINE static __m256i one() { return _mm256_set1_epi8(1); }
    // Lanes of green pixels: the odd ones, or the even ones when `evenGreen`.
    VYN_AVX2 VYN_INLINE static __m256i greenMask(bool evenGreen) {
        return _mm256_set1_epi16(evenGreen ? 0x00FF : static_cast<int16_t>(0xFF00));
    }
};

struct Lanes16 {
    using T = uint16_t;
    VYN_AVX2 VYN_INLINE static __m256i avg(__m256i x, __m256i y) { return _mm256_avg_epu16(x, y); }
    VYN_AVX2 VYN_INLINE static __m256i sub(__m256i x, __m256i y) { return _mm256_sub_epi16(x, y); }
    VYN_AVX2 VYN_INLINE static __m256i one() { return _mm256_set1_epi16(1); }
    VYN_AVX2 VYN_INLINE static __m256i greenMask(bool evenGreen) {
        return _mm256_set1_epi32(evenGreen ? 0x0000FFFF : static_cast<int32_t>(0xFFFF0000));
    }
};

template <typename T> VYN_AVX2 VYN_INLINE __m256i load(const T* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The three bytes of the pixels of one vector from column k on, still in sample lanes:
// `side` is the byte at offset a, `middle` the middle byte, `other` the byte at offset -a.
struct Planes {
    __m256i side, middle, other;
};

template <typename Lanes>
VYN_AVX2 VYN_INLINE Planes pixels(const typename Lanes::T* s0, const typename Lanes::T* s1,
                                  const typename Lanes::T* s2, int k, __m256i green) {
    const __m256i a0 = load(s0 + k), a1 = load(s0 + k + 1), a2 = load(s0 + k + 2);
    const __m256i b0 = load(s1 + k), b1 = load(s1 + k + 1), b2 = load(s1 + k + 2);
    const __m256i c0 = load(s2 + k), c1 = load(s2 + k + 1), c2 = load(s2 + k + 2);
    const __m256i vertical = Lanes::avg(a1, c1); // green pixel, offset a
    const __m256i across = Lanes::avg(b0, b2);   // green pixel, offset -a
    const __m256i diagonal = avg4<Lanes>(a0, c0, a2, c2);
    const __m256i cross = avg4<Lanes>(a1, c1, b0, b2);
    return {_mm256_blendv_epi8(diagonal, vertical, green), _mm256_blendv_epi8(cross, b1, green),
            _mm256_blendv_epi8(b1, across, green)};
}

// Shuffle masks that put 16 pixels of one plane into their places in the 48 bytes of their
// BGR triplets: mask[block][plane] fills bytes 16 * block ... 16 * block + 15, the same in
// both 128-bit lanes.
struct TripletMasks {
    alignas(32) uint8_t mask[3][3][32];
};
constexpr TripletMasks makeTripletMasks() {
    TripletMasks m{};
    for (int block = 0; block < 3; ++block)
        for (int plane = 0; plane < 3; ++plane)
            for (int b = 0; b < 32; ++b) {
                const int byte = 16 * block + b % 16;
                m.mask[block][plane][b] =
                    byte % 3 == plane ? static_cast<uint8_t>(byte / 3) : uint8_t{0x80};
            }
    return m;
}
constexpr TripletMasks kTripletMasks = makeTripletMasks();

VYN_AVX2 VYN_INLINE __m256i mask(int block, int plane) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kTripletMasks.mask[block][plane]));
}

// Block `block` of the 48 bytes of pixels 0-15 (low lane) and of pixels 16-31 (high lane).
VYN_AVX2 VYN_INLINE __m256i tripletBlock(int block, __m256i p0, __m256i p1, __m256i p2) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p0, mask(block, 0)),
                                           _mm256_shuffle_epi8(p1, mask(block, 1))),
                           _mm256_shuffle_epi8(p2, mask(block, 2)));
}

template <bool Stream> VYN_AVX2 VYN_INLINE void store16(uint8_t* out, __m128i bytes) {
    if (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), bytes);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

// Writes 32 pixels of byte planes p0, p1, p2 (bytes 0, 1, 2 of each pixel) as 96 bytes.
// Shuffles stay in their 128-bit lane, which holds pixels 0-15 or 16-31: each shuffle builds
// a 16-byte block of the first 48 bytes in its low lane and the same block of the last 48 in
// its high lane (no lane crossing, which is slow on some cores). The stores go in address
// order.
template <bool Stream>
VYN_AVX2 VYN_INLINE void storeTriplets(uint8_t* out, __m256i p0, __m256i p1, __m256i p2) {
    const __m256i first = tripletBlock(0, p0, p1, p2);
    const __m256i second = tripletBlock(1, p0, p1, p2);
    const __m256i third = tripletBlock(2, p0, p1, p2);
    store16<Stream>(out, _mm256_castsi256_si128(first));
    store16<Stream>(out + 16, _mm256_castsi256_si128(second));
    store16<Stream>(out + 32, _mm256_castsi256_si128(third));
    store16<Stream>(out + 48, _mm256_extracti128_si256(first, 1));
    store16<Stream>(out + 64, _mm256_extracti128_si256(second, 1));
    store16<Stream>(out + 80, _mm256_extracti128_si256(third, 1));
}

// 16-bit results shifted, cut to their low 8 bits and packed: 16 + 16 lanes into 32 bytes.
VYN_AVX2 VYN_INLINE __m256i toBytes(__m256i low, __m256i high, __m128i shift) {
    const __m256i keep = _mm256_set1_epi16(0x00FF);
    const __m256i packed =
        _mm256_packus_epi16(_mm256_and_si256(_mm256_srl_epi16(low, shift), keep),
                            _mm256_and_si256(_mm256_srl_epi16(high, shift), keep));
    return _mm256_permute4x64_epi64(packed, 0xD8); // lanes 0, 2, 1, 3
}

// 32 pixels starting at column k of the row whose middle camera row is s1.
template <int A, bool Stream = false>
VYN_AVX2 VYN_INLINE void block(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, int k,
                               bool evenGreen, __m128i /*shift*/, uint8_t* out) {
    const Planes p = pixels<Lanes8>(s0, s1, s2, k, Lanes8::greenMask(evenGreen));
    if (A > 0)
        storeTriplets<Stream>(out + 3 * k, p.other, p.middle, p.side);
    else
        storeTriplets<Stream>(out + 3 * k, p.side, p.middle, p.other);
}

template <int A, bool Stream = false>
VYN_AVX2 VYN_INLINE void block(const uint16_t* s0, const uint16_t* s1, const uint16_t* s2, int k,
                               bool evenGreen, __m128i shift, uint8_t* out) {
    // 16 is even: both halves start on the same kind of pixel.
    const __m256i green = Lanes16::greenMask(evenGreen);
    const Planes lo = pixels<Lanes16>(s0, s1, s2, k, green);
    const Planes hi = pixels<Lanes16>(s0, s1, s2, k + 16, green);
    const __m256i side = toBytes(lo.side, hi.side, shift);
    const __m256i middle = toBytes(lo.middle, hi.middle, shift);
    const __m256i other = toBytes(lo.other, hi.other, shift);
    if (A > 0)
        storeTriplets<Stream>(out + 3 * k, other, middle, side);
    else
        storeTriplets<Stream>(out + 3 * k, side, middle, other);
}

// Columns [from, to) of a row with cached stores; a part shorter than a block is done with
// one that ends at `to` (rows have at least one block).
template <int A, typename T>
VYN_AVX2 VYN_INLINE void cachedBlocks(const T* s0, const T* s1, const T* s2, int from, int to,
                                      int green, __m128i shift, uint8_t* out) {
    constexpr int kBlock = 32;
    int k = from;
    for (; k + kBlock <= to; k += kBlock)
        block<A>(s0, s1, s2, k, ((k + green) & 1) != 0, shift, out);
    if (k < to) {
        k = to - kBlock;
        block<A>(s0, s1, s2, k, ((k + green) & 1) != 0, shift, out);
    }
}

} // namespace avx2
#endif

#if VYN_HAVE_AVX2_BUILD
// Rows of 32 pixels or more in blocks of 32; a last block that would pass the end of the row
// overlaps the one before it instead (it writes the same bytes again).
//
// With `stream`, the blocks from the first 16-byte aligned output address on bypass the
// cache: large frames are not read again before they would leave it, and their lines need
// not be fetched before being written.
template <int A, typename T>
VYN_AVX2 void demosaicRowAvx2(const T* s, int width, uint8_t* out, bool greenStart, int shift,
                              bool stream) {
    constexpr int kBlock = 32;
    const T* s0 = s;
    const T* s1 = s + width;
    const T* s2 = s + 2 * width;
    const __m128i count = _mm_cvtsi32_si128(shift);
    const int green = greenStart ? 1 : 0;
    int k = 0;
    if (stream) {
        // Pixel k starts at byte 3k, and 3 x 11 = 1 (mod 16).
        const auto toBoundary =
            static_cast<int>((16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15);
        k = (toBoundary * 11) & 15;
        if (k > 0) avx2::block<A>(s0, s1, s2, 0, greenStart, count, out);
        const bool first = ((k + green) & 1) != 0;
        for (; k + kBlock <= width; k += kBlock)
            avx2::block<A, true>(s0, s1, s2, k, first, count, out);
        _mm_sfence(); // the streamed stores are ordered before what follows, such as the join
    }
    avx2::cachedBlocks<A>(s0, s1, s2, k, width, green, count, out);
}
#endif

// How a frame's rows are converted, chosen once per frame.
struct RowKernel {
    bool avx2 = false;
    bool stream = false; // bypass the cache with the output (AVX2 rows only)
};

template <typename T, typename ToByte>
void demosaicRow(const T* s, int width, uint8_t* out, int a, bool greenStart, ToByte toByte,
                 RowKernel kernel) {
#if VYN_HAVE_AVX2_BUILD
    if (kernel.avx2 && width >= 32) {
        if (a > 0)
            demosaicRowAvx2<1>(s, width, out, greenStart, toByte.shift, kernel.stream);
        else
            demosaicRowAvx2<-1>(s, width, out, greenStart, toByte.shift, kernel.stream);
        return;
    }
#endif
    demosaicRowPlain(s, width, out, a, greenStart, toByte);
}

template <typename T, typename ToByte>
void demosaic(const T* src, uint8_t* dst, int width, int height, int colourCode, ToByte toByte) {
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    if (width < 3 || height < 3) {
        std::memset(dst, 0, rowBytes * std::max(height, 0));
        return;
    }
    const int a0 = (colourCode == 48 || colourCode == 49) ? -1 : 1;
    const bool green0 = colourCode == 47 || colourCode == 49;
    std::memset(dst, 0, 2 * rowBytes);
    // Output larger than this is written past the cache: it would not stay there anyway.
    constexpr size_t kStreamBytes = 4 << 20;
    RowKernel kernel;
    kernel.avx2 = useAvx2();
    kernel.stream = rowBytes * static_cast<size_t>(height) >= kStreamBytes;

    // Each row swaps the blue side and the green start; rows are independent of each other.
    const int rows = height - 2;
    forRowBands(rows - 1, rowBytes, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const bool odd = (r & 1) != 0;
            demosaicRow(src + static_cast<size_t>(r) * width, width, dst + r * rowBytes,
                        odd ? -a0 : a0, odd ? !green0 : green0, toByte, kernel);
        }
    });
    const bool oddLast = ((rows - 1) & 1) != 0;
    const int a = oddLast ? -a0 : a0;
    const bool greenStart = oddLast ? !green0 : green0;
    // The last output row reads two samples past the frame: repeat the final sample there
    // rather than read beyond the camera's data.
    std::vector<T> tail(3 * static_cast<size_t>(width) + 2);
    const T* last = src + static_cast<size_t>(rows - 1) * width;
    std::copy(last, last + 3 * static_cast<size_t>(width), tail.begin());
    tail[tail.size() - 2] = tail[tail.size() - 1] = last[3 * static_cast<size_t>(width) - 1];
    demosaicRow(tail.data(), width, dst + (rows - 1) * rowBytes, a, greenStart, toByte, kernel);

    // The last two rows repeat the two before them (one when the frame has only one row).
    uint8_t* next = dst + rows * rowBytes;
    if (rows >= 2) {
        std::memmove(next, next - 2 * rowBytes, 2 * rowBytes);
    } else {
        std::memcpy(next, dst, rowBytes);
        std::memcpy(next + rowBytes, dst, rowBytes);
    }
}

} // namespace

SampleDepth depthOfPixelFormat(uint64_t pixelFormat) {
    if (pixelFormat == 8 || pixelFormat == TARSEL_PIXEL_MONO8) return SampleDepth::Bits8;
    if (pixelFormat == 10 || pixelFormat == TARSEL_PIXEL_MONO10) return SampleDepth::Bits10;
    // Other 8-bit PFNC formats (the Bayer mosaics) also come one byte per sample.
    if ((pixelFormat >> 24) != 0 && ((pixelFormat >> 16) & 0xFF) == 8) return SampleDepth::Bits8;
    return SampleDepth::Bits12;
}

int windowCount(SampleDepth depth) {
    return baseShift(depth) + 1;
}

int windowShift(SampleDepth depth, int64_t bitWindow) {
    const int64_t last = windowCount(depth) - 1;
    return baseShift(depth) - static_cast<int>(std::clamp<int64_t>(bitWindow, 0, last));
}

std::optional<int64_t> fallbackPayload(int64_t width, int64_t height,
                                       std::optional<uint64_t> pixelFormat) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const int bytes = pixelFormat ? bytesPerSample(depthOfPixelFormat(*pixelFormat)) : 2;
    // payload + 1 bytes are allocated and BufferNew takes an int.
    if (width > (INT_MAX - 1) / height / bytes) return std::nullopt;
    return width * height * bytes;
}

ChannelMode channelModeForColorType(int64_t colorType) {
    if (colorType == 2 || colorType == 3 || (colorType >= 46 && colorType <= 49))
        return {3, static_cast<int>(colorType) + 2};
    if (colorType == 4) return {4, 4};
    return {1, 1};
}

void copyMono8(const uint8_t* src, uint8_t* dst, int width, int height) {
    const size_t row = static_cast<size_t>(width);
    forRowBands(height, row, [&](int first, int last) {
        for (int j = first; j < last; ++j)
            std::memcpy(dst + (height - 1 - j) * row, src + j * row, row);
    });
}

namespace {
template <int Shift>
VYN_INLINE void shiftRowBy(const uint16_t* __restrict in, uint8_t* __restrict out, size_t n) {
    for (size_t x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>(in[x] >> Shift);
}

template <int Shift> void shiftRowPlain(const uint16_t* in, uint8_t* out, size_t n) {
    shiftRowBy<Shift>(in, out, n);
}
template <int Shift> VYN_AVX2 void shiftRowAvx2(const uint16_t* in, uint8_t* out, size_t n) {
    shiftRowBy<Shift>(in, out, n);
}

template <int Shift> void shiftRowAt(const uint16_t* in, uint8_t* out, size_t n, bool avx2) {
    if (avx2)
        shiftRowAvx2<Shift>(in, out, n);
    else
        shiftRowPlain<Shift>(in, out, n);
}

// A constant shift per window lets the compiler use whole-vector shifts and packs.
void shiftRow(const uint16_t* in, uint8_t* out, size_t n, int shift, bool avx2) {
    switch (shift) {
    case 0:
        return shiftRowAt<0>(in, out, n, avx2);
    case 1:
        return shiftRowAt<1>(in, out, n, avx2);
    case 2:
        return shiftRowAt<2>(in, out, n, avx2);
    case 3:
        return shiftRowAt<3>(in, out, n, avx2);
    default:
        return shiftRowAt<4>(in, out, n, avx2);
    }
}
} // namespace

void shiftMono16(const uint16_t* src, uint8_t* dst, int width, int height, int shift) {
    const size_t row = static_cast<size_t>(width);
    // Camera rows are read forward (the prefetcher follows them); display rows go backward.
    const bool avx2 = useAvx2();
    forRowBands(height, 2 * row, [&](int first, int last) {
        for (int j = first; j < last; ++j)
            shiftRow(src + j * row, dst + (height - 1 - j) * row, row, shift, avx2);
    });
}

void demosaic8(const uint8_t* src, uint8_t* dst, int width, int height, int colourCode) {
    demosaic(src, dst, width, height, colourCode, Identity{});
}

void demosaic16(const uint16_t* src, uint8_t* dst, int width, int height, int colourCode,
                int shift) {
    demosaic(src, dst, width, height, colourCode, Shift{shift});
}

size_t frameBytes(int64_t width, int64_t height, SampleDepth depth) {
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) return 0;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (bytes > (SIZE_MAX / 8)) return 0;
    return static_cast<size_t>(bytes) * bytesPerSample(depth);
}

size_t displayBytes(int64_t width, int64_t height, int channels) {
    const size_t pixels = frameBytes(width, height, SampleDepth::Bits8);
    return pixels ? pixels * static_cast<size_t>(channels) + 1 : 0;
}

ConvertResult convertFrame(const Frame& frame, int channels, int colourCode, int64_t bitWindow,
                           uint8_t* dst) {
    if (channels == 4) return ConvertResult::Unchanged;
    const SampleDepth depth = depthOfPixelFormat(frame.pixelFormat);
    const size_t needed = frameBytes(frame.width, frame.height, depth);
    if (!frame.data || !dst || needed == 0 || frame.size < needed) return ConvertResult::Refused;
    const int w = static_cast<int>(frame.width);
    const int h = static_cast<int>(frame.height);
    if (depth == SampleDepth::Bits8) {
        const auto* src = static_cast<const uint8_t*>(frame.data);
        if (channels == 3)
            demosaic8(src, dst, w, h, colourCode);
        else
            copyMono8(src, dst, w, h);
        return ConvertResult::Converted;
    }
    if (reinterpret_cast<uintptr_t>(frame.data) % alignof(uint16_t) != 0)
        return ConvertResult::Refused;
    const auto* src = static_cast<const uint16_t*>(frame.data);
    const int shift = windowShift(depth, bitWindow);
    if (channels == 3)
        demosaic16(src, dst, w, h, colourCode, shift);
    else
        shiftMono16(src, dst, w, h, shift);
    return ConvertResult::Converted;
}

} // namespace vyn::convert

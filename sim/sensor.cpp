#include "sim/sensor.h"

#include "sim/pixel_formats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hwproducer.h" // the export macro

namespace sim {

namespace {

constexpr uint32_t kRampPeriod = 256; // pixels per ramp tooth
constexpr uint32_t kShiftStep =
    4; // pixels the moving pattern advances per frame (even: keeps the Bayer phase)
constexpr int kDefectsOfEachKind = 12;

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Roughly normal, unit variance: the sum of four uniforms, centred.
double Gaussian(uint64_t& state) {
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += static_cast<double>(SplitMix(state) >> 11) * (1.0 / 9007199254740992.0);
    return (sum - 2.0) * std::sqrt(3.0);
}

bool IsBayer(uint32_t format) {
    return format == pfnc::BayerBG8 || format == pfnc::BayerGB8;
}

// Colour of a Bayer site: 0 red, 1 green, 2 blue.
int SiteColour(uint32_t format, uint32_t rowParity, uint32_t colParity) {
    bool greenFirst = format == pfnc::BayerGB8;
    bool green = ((rowParity ^ colParity) == 0) == greenFirst;
    if (green) return 1;
    // BayerBG8: B G / G R; BayerGB8: G B / R G. Row 0 carries blue, row 1 red.
    return rowParity == 0 ? 2 : 0;
}

} // namespace

std::shared_ptr<const FrameSource> FrameSource::Build(const SensorConfig& config) {
    return std::shared_ptr<const FrameSource>(new FrameSource(config));
}

FrameSource::FrameSource(const SensorConfig& config) : config_(config) {
    const uint32_t format = config.pixelFormat;
    bpp_ = BytesPerPixel(format);
    maxSample_ = static_cast<int32_t>(MaxSample(format));
    rowBytes_ = size_t{config.width} * bpp_;
    const double scale = (maxSample_ + 1) / 256.0; // 8-bit levels to this format's levels
    uint64_t rng = config.seed * 0x2545F4914F6CDD1Dull + 7;

    // Fixed column offsets over the whole sensor, so that a region of interest sees the same
    // columns as the full frame.
    columnOffset_.resize(config.sensorWidth);
    for (auto& c : columnOffset_)
        c = static_cast<int16_t>(std::lround(Gaussian(rng) * 2.0 * scale));

    // Defects at fixed sensor positions, sorted so a row finds its own quickly.
    for (int i = 0; i < 2 * kDefectsOfEachKind; ++i) {
        DefectPixel d;
        d.x = static_cast<uint32_t>(SplitMix(rng) % config.sensorWidth);
        d.y = static_cast<uint32_t>(SplitMix(rng) % config.sensorHeight);
        d.hot = i < kDefectsOfEachKind;
        defects_.push_back(d);
    }
    std::sort(defects_.begin(), defects_.end(), [](const DefectPixel& a, const DefectPixel& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });

    // Pattern line: long enough for any row and shift.
    const uint32_t lineLength = config.width + config.height + kRampPeriod + 2;
    shiftPeriod_ = kRampPeriod;
    const double dark = 8.0 * scale;
    double flat = dark;
    if (config.pattern == TestPattern::Off)
        flat = dark + config.exposureUs / 50.0 * (1.0 + config.gain / 4.0) * scale;
    for (uint32_t parity = 0; parity < 2; ++parity) {
        auto& line = line_[parity];
        line.resize(lineLength);
        for (uint32_t i = 0; i < lineLength; ++i) {
            double v = flat;
            if (config.pattern == TestPattern::GreyHorizontalRampMoving ||
                config.pattern == TestPattern::GreyDiagonalRampMoving) {
                double ramp = static_cast<double>(i % kRampPeriod) * (maxSample_ + 1) / kRampPeriod;
                v = ramp;
                if (IsBayer(format)) {
                    switch (SiteColour(format, parity, i & 1)) {
                    case 0:
                        v = ramp;
                        break;
                    case 1:
                        v = 0.5 * ramp + 0.25 * maxSample_;
                        break;
                    default:
                        v = maxSample_ - ramp;
                        break;
                    }
                }
            }
            line[i] =
                static_cast<int32_t>(std::clamp(std::lround(v), 0L, static_cast<long>(maxSample_)));
        }
    }

    // Rows of column offsets plus temporal noise; each frame row picks one of them.
    noise_.resize(size_t{kNoiseRows} * config.width);
    const double sigma = 1.2 * scale;
    for (uint32_t r = 0; r < kNoiseRows; ++r)
        for (uint32_t x = 0; x < config.width; ++x) {
            int offset = config.columnCorrection ? 0 : ColumnOffset(config.offsetX + x);
            noise_[size_t{r} * config.width + x] =
                static_cast<int16_t>(offset + std::lround(Gaussian(rng) * sigma));
        }

    // The LUT maps 12-bit levels; narrower formats are scaled up and back down. Folded here
    // into one entry per output level of this format.
    if (config.lut) {
        const int up = maxSample_ == 4095 ? 0 : maxSample_ == 1023 ? 2 : 4;
        levelMap_.resize(static_cast<size_t>(maxSample_) + 1);
        for (size_t v = 0; v < levelMap_.size(); ++v)
            levelMap_[v] = static_cast<uint16_t>(std::min<uint32_t>(
                (*config.lut)[v << up] >> up, static_cast<uint32_t>(maxSample_)));
    }
}

int FrameSource::ColumnOffset(uint32_t sensorX) const {
    return sensorX < columnOffset_.size() ? columnOffset_[sensorX] : 0;
}

namespace {

// out[x] = clamp(line[x] + noise[x], 0, maxv), optionally through a map by level, for n
// samples of 1 or 2 bytes (16-bit samples little-endian, at any alignment). Line samples lie in
// [0, maxv] and noise is small, so the sum never leaves int16; the saturating add keeps even
// that exact.
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SENSOR_SSE2 1

__m128i SumClamp(const int16_t* line, const int16_t* noise, __m128i zero, __m128i top) {
    const __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise)));
    return _mm_min_epi16(_mm_max_epi16(v, zero), top);
}

// Eight levels looked up lane by lane, without leaving the registers.
__m128i Map(__m128i v, const uint16_t* map) {
    __m128i r = _mm_cvtsi32_si128(map[_mm_extract_epi16(v, 0)]);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 1)], 1);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 2)], 2);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 3)], 3);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 4)], 4);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 5)], 5);
    r = _mm_insert_epi16(r, map[_mm_extract_epi16(v, 6)], 6);
    return _mm_insert_epi16(r, map[_mm_extract_epi16(v, 7)], 7);
}
#endif

template <uint32_t Bpp, bool Mapped>
void AddClamp(const int16_t* line, const int16_t* noise, uint32_t n, int32_t maxv,
              const uint16_t* map, uint8_t* out) {
    uint32_t x = 0;
#ifdef SENSOR_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(maxv));
    for (; x + 16 <= n; x += 16) {
        if constexpr (Bpp == 1 && !Mapped) {
            // 8-bit formats top out at 255: the unsigned pack alone is the clamp.
            const __m128i a =
                _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + x)));
            const __m128i b =
                _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x + 8)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + x + 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
        } else {
            __m128i a = SumClamp(line + x, noise + x, zero, top);
            __m128i b = SumClamp(line + x + 8, noise + x + 8, zero, top);
            if constexpr (Mapped) {
                a = Map(a, map);
                b = Map(b, map);
            }
            if constexpr (Bpp == 1) {
                // Mapped 8-bit levels top out at 255, so the pack keeps them as they are.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), b);
            }
        }
    }
#endif
    for (; x < n; ++x) {
        int32_t v = line[x] + noise[x];
        v = v < 0 ? 0 : (v > maxv ? maxv : v);
        if constexpr (Mapped) v = map[v];
        out[Bpp * x] = static_cast<uint8_t>(v & 0xFF);
        if constexpr (Bpp == 2) out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
}

} // namespace

void FrameSource::RenderPixels(uint64_t frameId, uint32_t row, uint32_t x0, uint32_t x1,
                               uint8_t* out) const {
    const uint32_t width = config_.width;
    const bool bayer = IsBayer(config_.pixelFormat);
    const uint32_t shift = static_cast<uint32_t>((frameId * kShiftStep) % shiftPeriod_);
    uint32_t base = shift;
    if (config_.pattern == TestPattern::GreyDiagonalRampMoving) base += bayer ? (row & ~1u) : row;
    const int16_t* line = line_[row & 1].data() + base;
    const uint64_t pick =
        (frameId * 0x9E3779B97F4A7C15ull + (row + 1) * 0xBF58476D1CE4E5B9ull) >> 58;
    const int16_t* noise = noise_.data() + pick * width;
    const int32_t maxv = maxSample_;
    const uint32_t n = x1 - x0;
    line += x0;
    noise += x0;
    const uint16_t* map = levelMap_.empty() ? nullptr : levelMap_.data();
    if (bpp_ == 1)
        (map ? AddClamp<1, true> : AddClamp<1, false>)(line, noise, n, maxv, map, out);
    else
        (map ? AddClamp<2, true> : AddClamp<2, false>)(line, noise, n, maxv, map, out);
    const uint32_t sensorY = config_.offsetY + row;
    auto it = std::lower_bound(defects_.begin(), defects_.end(), sensorY,
                               [](const DefectPixel& d, uint32_t y) { return d.y < y; });
    for (; it != defects_.end() && it->y == sensorY; ++it) {
        if (it->x < config_.offsetX + x0 || it->x >= config_.offsetX + x1) continue;
        const uint32_t v = it->hot ? static_cast<uint32_t>(maxv) : 0;
        uint8_t* p = out + size_t{it->x - config_.offsetX - x0} * bpp_;
        p[0] = static_cast<uint8_t>(v & 0xFF);
        if (bpp_ == 2) p[1] = static_cast<uint8_t>(v >> 8);
    }
}

void FrameSource::RenderRowBytes(uint64_t frameId, uint32_t row, size_t begin, size_t end,
                                 uint8_t* out) const {
    // A cut through a 16-bit sample renders that sample aside and keeps the bytes asked for.
    uint8_t sample[2];
    if (begin % bpp_ != 0) {
        const auto x = static_cast<uint32_t>(begin / bpp_);
        RenderPixels(frameId, row, x, x + 1, sample);
        const size_t take = std::min<size_t>(end, size_t{x + 1} * bpp_) - begin;
        std::memcpy(out, sample + begin % bpp_, take);
        out += take;
        begin += take;
    }
    const auto x0 = static_cast<uint32_t>(begin / bpp_);
    const auto x1 = static_cast<uint32_t>(end / bpp_);
    if (x1 > x0) {
        RenderPixels(frameId, row, x0, x1, out);
        out += size_t{x1 - x0} * bpp_;
        begin = size_t{x1} * bpp_;
    }
    if (begin < end) {
        RenderPixels(frameId, row, x1, x1 + 1, sample);
        std::memcpy(out, sample, end - begin);
    }
}

void FrameSource::Render(uint64_t frameId, size_t byteOffset, std::span<uint8_t> dst) const {
    const size_t payload = PayloadSize();
    if (byteOffset >= payload || dst.empty() || rowBytes_ == 0) return;
    size_t remaining = std::min(dst.size(), payload - byteOffset);
    uint8_t* out = dst.data();
    size_t row = byteOffset / rowBytes_;
    size_t within = byteOffset % rowBytes_;
    while (remaining > 0) {
        const size_t take = std::min(remaining, rowBytes_ - within);
        RenderRowBytes(frameId, static_cast<uint32_t>(row), within, within + take, out);
        out += take;
        remaining -= take;
        within = 0;
        ++row;
    }
}

namespace {
std::atomic<uint64_t> g_renderCpuNs{0};

uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}
} // namespace

uint64_t FrameSource::RenderCpuNanoseconds() {
    return g_renderCpuNs.load(std::memory_order_relaxed);
}

FrameSource::CpuTimer::CpuTimer() : start_(ThreadCpuNs()) {}

FrameSource::CpuTimer::~CpuTimer() {
    g_renderCpuNs.fetch_add(ThreadCpuNs() - start_, std::memory_order_relaxed);
}

} // namespace sim

HW_EXPORT uint64_t TarselSimRenderCpuNs() {
    return sim::FrameSource::RenderCpuNanoseconds();
}

// Speed of the defect mask and of the full light-field search on sensor-sized images, in
// milliseconds per megapixel ("ms_per_MP"). The library's console text goes to /dev/null while
// timing so that the report stays readable.
#include "defect_mask.h"
#include "jximage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

struct Format {
    int width;
    int height;
    int bitDepth;
};
const Format kLarge16{8192, 5436, 16};
const Format kSquare8{4096, 4096, 8};

// A light field: level at half scale with 1 % noise, some hot and dark pixels and two bright
// columns, the kind of image a calibration station sees.
const cv::Mat& LightField(const Format& f) {
    static std::map<int, cv::Mat> images;
    cv::Mat& image = images[f.bitDepth];
    if (image.empty()) {
        const bool wide = f.bitDepth > 8;
        const double level = wide ? 30000 : 128;
        image.create(f.height, f.width, wide ? CV_16U : CV_8U);
        cv::RNG random(42);
        random.fill(image, cv::RNG::NORMAL, level, level * 0.01);
        for (int i = 0; i < 2000; ++i) {
            const int x = random.uniform(1, f.width - 1), y = random.uniform(1, f.height - 1);
            const double value = (i % 2) ? level * 1.8 : level * 0.3;
            if (wide)
                image.at<uint16_t>(y, x) = cv::saturate_cast<uint16_t>(value);
            else
                image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(value);
        }
        for (int x : {f.width / 3, f.width / 2})
            image.col(x) *= 1.5;
    }
    return image;
}

// Points standard output at /dev/null for the life of the object.
class SilencedStdout {
public:
    SilencedStdout() {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~SilencedStdout() {
        std::cout.flush();
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

// Runs `call` as the timed loop and reports its wall time per iteration per megapixel.
template <class Call> void TimePerMegapixel(benchmark::State& state, const Format& f, Call&& call) {
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        call();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const double megapixels = double(f.width) * f.height / 1e6;
    state.counters["MP"] = megapixels;
    state.counters["ms_per_MP"] = ms / double(state.iterations()) / megapixels;
}

void BM_DefectMask(benchmark::State& state, Format f) {
    const cv::Mat& image = LightField(f);
    TimePerMegapixel(state, f, [&] {
        cv::Mat mask = jx::BuildDefectMask(image, 30);
        benchmark::DoNotOptimize(mask.data);
    });
}

void BM_LightDC(benchmark::State& state, Format f) {
    cv::Mat& image = const_cast<cv::Mat&>(LightField(f));
    ImageDesc desc{};
    desc.width = static_cast<uint32_t>(f.width);
    desc.height = static_cast<uint32_t>(f.height);
    desc.bitDepth = static_cast<uint8_t>(f.bitDepth);
    desc.channels = 1;
    desc.data = image.data;
    std::vector<int32_t> points(4096);
    SilencedStdout quiet;
    TimePerMegapixel(state, f, [&] {
        if (Light_DC(&desc, points.data(), static_cast<unsigned>(points.size()), 30) != 0)
            state.SkipWithError("Light_DC failed");
    });
}

BENCHMARK_CAPTURE(BM_DefectMask, Mono16_8192x5436, kLarge16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DefectMask, Mono8_4096x4096, kSquare8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LightDC, Mono16_8192x5436, kLarge16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LightDC, Mono8_4096x4096, kSquare8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

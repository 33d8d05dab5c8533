// Frames per second of the live view's conversions on 2048 x 2048 frames: the 12-to-8-bit
// mono rule and the 8-bit Bayer demosaic, beside OpenCV doing the nearest job (convertTo with a
// scale, cvtColor with the matching Bayer code) and a memcpy of the frame's bytes. Argument 0
// runs with OpenCV's thread pool (which the conversions also use), 1 on one thread.
//
//   vyn_bench [--benchmark_filter=Demosaic]
#include "acquisition/conversion.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace {

constexpr int kSize = 2048;

// Argument 0: OpenCV's thread pool as configured (both sides use it); 1: one thread.
struct Threads {
    explicit Threads(const benchmark::State& state) : previous(cv::getNumThreads()) {
        if (state.range(0) == 1) cv::setNumThreads(1);
    }
    ~Threads() { cv::setNumThreads(previous); }
    int previous;
};

void setRate(benchmark::State& state, size_t bytesPerFrame) {
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytesPerFrame));
}

cv::Mat mono12() {
    cv::Mat frame(kSize, kSize, CV_16UC1);
    cv::randu(frame, 0, 4096);
    return frame;
}

cv::Mat bayer8() {
    cv::Mat frame(kSize, kSize, CV_8UC1);
    cv::randu(frame, 0, 256);
    return frame;
}

void Mono12To8_Vyn(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = mono12();
    std::vector<uint8_t> display(kSize * kSize + 1);
    const vyn::convert::Frame in{frame.data, frame.total() * 2, kSize, kSize, 0x01100005};
    for (auto _ : state) {
        vyn::convert::convertFrame(in, 1, 1, 0, display.data());
        benchmark::DoNotOptimize(display.data());
    }
    setRate(state, frame.total() * 2);
}

void Mono12To8_OpenCvConvertTo(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = mono12();
    cv::Mat display(kSize, kSize, CV_8UC1);
    for (auto _ : state) {
        frame.convertTo(display, CV_8U, 1.0 / 16.0);
        benchmark::DoNotOptimize(display.data);
    }
    setRate(state, frame.total() * 2);
}

void Mono12_Memcpy(benchmark::State& state) {
    const cv::Mat frame = mono12();
    std::vector<uint8_t> copy(frame.total() * 2);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    setRate(state, copy.size());
}

void Demosaic8_Vyn(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = bayer8();
    std::vector<uint8_t> display(kSize * kSize * 3 + 1);
    const vyn::convert::Frame in{frame.data, frame.total(), kSize, kSize, 0x0108000B};
    for (auto _ : state) {
        vyn::convert::convertFrame(in, 3, 48, 0, display.data());
        benchmark::DoNotOptimize(display.data());
    }
    setRate(state, frame.total());
}

void Demosaic8_OpenCvCvtColor(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = bayer8();
    cv::Mat display(kSize, kSize, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(frame, display, cv::COLOR_BayerRG2BGR);
        benchmark::DoNotOptimize(display.data);
    }
    setRate(state, frame.total());
}

void Demosaic8_Memcpy(benchmark::State& state) {
    const cv::Mat frame = bayer8();
    std::vector<uint8_t> copy(frame.total());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    setRate(state, copy.size());
}

} // namespace

BENCHMARK(Mono12To8_Vyn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mono12To8_OpenCvConvertTo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mono12_Memcpy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Demosaic8_Vyn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Demosaic8_OpenCvCvtColor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Demosaic8_Memcpy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

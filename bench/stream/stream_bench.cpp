// Per-frame cost of BufferPop plus BufferPush through the exported functions, over the ring-model
// test plug-in with three buffers. The plug-in's frame thread completes frames back to back and
// writes only a frame number into each, so the figure is the stream's own cost; it must not grow
// with the buffer size (no copy) and must stay under 5 microseconds per frame.
//
// Figures: time per iteration (one frame popped and pushed back), frames per second (items/s),
// "timeouts" (pops that returned no buffer) and "cpu_us/frame", the whole process's CPU (the
// popping thread, the stream's and the plug-in's threads) over the timed loop per frame. The
// closing table gives the medians of three repetitions of both; the goal lines hold the wall
// time per frame against its ceiling of 5 microseconds, one per buffer size. The process figure
// is larger than the wall time because the plug-in's frame thread, standing in for a camera that
// never waits, yields in a loop while no buffer is queued: it is shown, not held to the goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_device.h"
#include "figures.h"
#include "tarsel.h"

namespace {

struct Result {
    double wallUs, cpuUs;
};
std::map<int64_t, std::vector<Result>> g_results; // by buffer size

void PopPush(benchmark::State& state) {
    setenv("TESTCAM_PERIOD_US", "0", 0); // an override in the environment wins
    setenv("TESTCAM_FILL", "header", 1);
    streamtest::Producer producer(TESTCAM_RING);
    if (!producer.loaded()) {
        state.SkipWithError("ring-model test plug-in not found");
        return;
    }
    streamtest::FakeDevice device(producer.calls(), TARSEL_PORT_CUSTOM);
    HwStream* stream = StreamNew(nullptr, nullptr, &device);
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<std::unique_ptr<uint8_t[]>> memory;
    for (int i = 0; i < 3; ++i) {
        memory.emplace_back(new uint8_t[size + 1]());
        BufferPush(stream, BufferNew(static_cast<int>(size), memory.back().get()));
    }
    if (StreamRun(stream) != 0) {
        state.SkipWithError("the stream did not run");
        StreamDelete(stream);
        return;
    }
    int64_t timeouts = 0;
    const double cpuStart = bench::ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        HwBuffer* buffer = BufferPop(stream, 500);
        if (!buffer) {
            ++timeouts;
            continue;
        }
        benchmark::DoNotOptimize(BufferData(buffer, nullptr));
        BufferPush(stream, buffer);
    }
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    StreamStop(stream);
    StreamDelete(stream);
    state.SetItemsProcessed(state.iterations() - timeouts);
    state.counters["timeouts"] = static_cast<double>(timeouts);
    state.counters["bufferBytes"] = static_cast<double>(size);
    const auto frames = static_cast<double>(state.iterations() - timeouts);
    if (frames <= 0) return;
    state.counters["cpu_us/frame"] = cpu * 1e6 / frames;
    g_results[state.range(0)].push_back({wall * 1e6 / frames, cpu * 1e6 / frames});
}

BENCHMARK(PopPush)
    ->Arg(64 * 1024)
    ->Arg(4 * 1024 * 1024)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

std::string SizeName(int64_t bytes) {
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + "m"
                                  : std::to_string(bytes >> 10) + "k";
}

// Lower is better here: a goal is met when the wall time per frame is at most 5 us.
void Summarise() {
    std::printf("\n%-8s %14s %18s\n", "buffer", "wall us/frame", "process us/frame");
    std::map<int64_t, double> wallBySize;
    for (const auto& [size, runs] : g_results) {
        std::vector<double> wall, cpu;
        for (const Result& r : runs) {
            wall.push_back(r.wallUs);
            cpu.push_back(r.cpuUs);
        }
        wallBySize[size] = bench::Median(wall);
        std::printf("%-8s %14.2f %18.2f\n", SizeName(size).c_str(), wallBySize[size],
                    bench::Median(cpu));
    }
    for (int64_t size : {int64_t{64} * 1024, int64_t{4} * 1024 * 1024}) {
        const auto it = wallBySize.find(size);
        bench::PrintGoal("pop_push_us_per_frame_" + SizeName(size),
                         it == wallBySize.end() ? std::nullopt : std::optional(it->second), 5,
                         bench::Better::Lower);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarise();
    return 0;
}

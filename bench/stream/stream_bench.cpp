// Per-frame cost of BufferPop plus BufferPush through the exported functions, over the ring-model
// test plug-in with three buffers. The plug-in's frame thread completes frames back to back and
// writes only a frame number into each, so the figure is the stream's own cost; it must not grow
// with the buffer size (no copy) and must stay under 5 microseconds per frame.
//
// Figures: time per iteration (one frame popped and pushed back), frames per second (items/s),
// and "timeouts" (pops that returned no buffer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_device.h"
#include "tarsel.h"

namespace {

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
    for (auto _ : state) {
        HwBuffer* buffer = BufferPop(stream, 500);
        if (!buffer) {
            ++timeouts;
            continue;
        }
        benchmark::DoNotOptimize(BufferData(buffer, nullptr));
        BufferPush(stream, buffer);
    }
    StreamStop(stream);
    StreamDelete(stream);
    state.SetItemsProcessed(state.iterations() - timeouts);
    state.counters["timeouts"] = static_cast<double>(timeouts);
    state.counters["bufferBytes"] = static_cast<double>(size);
}

BENCHMARK(PopPush)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

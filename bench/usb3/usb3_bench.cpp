// Frames per second, MB/s and CPU time per frame from a simulated USB3 camera through Tarsel
// (DeviceOpen, StreamNew, three buffers, BufferPop/BufferPush), free-running, Mono8. The
// images land in the caller's buffers: the run fails if one arrives anywhere else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tarsel.h"

namespace {

// CPU time of the whole process rather than the calling thread, so work done on the library's own
// threads is included.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Turns the status code into a pointer that is null on failure, which SetInt and GetInt test
// before they use the feature.
HwFeature* Feature(HwDevice* device, const char* name) {
    HwFeature* feature = nullptr;
    return GetFeature(device, &feature, name) == 0 ? feature : nullptr;
}

bool SetInt(HwDevice* device, const char* name, int64_t value) {
    size_t size = sizeof value;
    HwFeature* feature = Feature(device, name);
    return feature && SetPropertyInfo(feature, 6, &value, &size) == 0;
}

// Returns -1 when the feature is missing or cannot be read, so a feature whose real value is -1
// looks the same as a failure.
int64_t GetInt(HwDevice* device, const char* name) {
    int64_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    HwFeature* feature = Feature(device, name);
    return feature && GetPropertyInfo(feature, 6, &type, &value, &size) == 0 ? value : -1;
}

// The first simulated camera's name in the device list, or empty.
std::string SimulatedCamera() {
    int count = 0;
    EnumDevices(&count);
    for (int i = 0; i < count; ++i) {
        int32_t kind = 0;
        size_t size = sizeof kind;
        int type = 0;
        // An entry whose kind cannot be read is passed over like one of another kind; neither ends
        // the search.
        if (GetDeviceInfo(i, TARSEL_DEVICE_INFO_KIND, &type, &kind, &size) != 0 || kind != 0x1001)
            continue;
        char name[512] = {};
        // The size is passed by pointer and last described the four-byte kind, so it must be set
        // again to the 512 bytes of the name buffer.
        size = sizeof name;
        if (GetDeviceInfo(i, TARSEL_DEVICE_INFO_NAME, &type, name, &size) == 0) return name;
    }
    return {};
}

void Grab(benchmark::State& state) {
    const std::string name = SimulatedCamera();
    HwDevice* device = nullptr;
    if (name.empty() || DeviceOpen(&device, nullptr, nullptr, name.c_str()) != 0) {
        // A handle may have been stored even though the open failed, so it is closed here too.
        if (device) DeviceClose(device);
        state.SkipWithError("no simulated USB3 camera (usbcam.cti beside this program?)");
        return;
    }
    // Offsets are cleared first so that they cannot restrict the new size; the || chain stops at
    // the first refused setting.
    if (!SetInt(device, "OffsetX", 0) || !SetInt(device, "OffsetY", 0) ||
        !SetInt(device, "Width", state.range(0)) || !SetInt(device, "Height", state.range(1)) ||
        !SetInt(device, "AcquisitionFrameRateEnable", 0)) {
        DeviceClose(device);
        state.SkipWithError("the camera refused the settings");
        return;
    }
    const int64_t payload = GetInt(device, "PayloadSize");
    HwStream* stream = StreamNew(nullptr, nullptr, device);
    // The outer vector never changes size, so the block addresses handed to the stream stay valid.
    // The blocks must outlive the stream, which is deleted before this function returns.
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(payload + 1));
    for (auto& block : memory)
        BufferPush(stream, BufferNew(static_cast<int>(payload), block.data()));
    if (!stream || StreamRun(stream) != 0) {
        if (stream) StreamDelete(stream);
        DeviceClose(device);
        state.SkipWithError("the stream did not start");
        return;
    }
    // One frame outside the measurement: the first image pays for setting up the transfers.
    if (HwBuffer* first = BufferPop(stream, 2000)) BufferPush(stream, first);

    // Taken after the first frame, so the CPU cost of starting the stream stays out of the figure.
    const double cpuStart = ProcessCpuSeconds();
    int64_t frames = 0;
    for (auto _ : state) {
        HwBuffer* buffer = BufferPop(stream, 2000);
        if (!buffer) {
            state.SkipWithError("no frame within 2 s");
            break;
        }
        void* data = BufferData(buffer, nullptr);
        // Compares addresses, not contents: a frame passes only if its data pointer is exactly the
        // start of one of the three blocks.
        if (std::none_of(memory.begin(), memory.end(),
                         [&](const auto& m) { return m.data() == data; })) {
            state.SkipWithError("a frame arrived outside the caller's buffers");
            break;
        }
        benchmark::DoNotOptimize(data);
        // Without this return the stream would run out of its three buffers after three frames.
        BufferPush(stream, buffer);
        ++frames;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    // Both error breaks in the loop also arrive here, so they need no cleanup of their own. The
    // stream is stopped, then deleted, while its device is still open.
    StreamStop(stream);
    StreamDelete(stream);
    DeviceClose(device);

    // Uses frames rather than the iteration count, so that only frames that passed both checks are
    // counted.
    state.SetBytesProcessed(frames * payload);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(frames) * payload / 1e6,
                                                benchmark::Counter::kIsRate);
    // Microseconds per frame: 0.5 s of CPU time over 1000 frames gives 500. With no frames the
    // result is 0 instead of a division by zero.
    state.counters["cpu_us/frame"] = frames ? cpu * 1e6 / static_cast<double>(frames) : 0.0;
}

BENCHMARK(Grab)
    ->Args({2048, 2048})
    ->Args({640, 480})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // This program measures the simulated camera: turn one on unless the caller chose otherwise.
    setenv("TARSEL_SIMULATE", "usb3", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

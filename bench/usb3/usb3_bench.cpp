// Frames per second, MB/s and CPU time per frame from a simulated USB3 camera through Tarsel
// (DeviceOpen, StreamNew, three buffers, BufferPop/BufferPush), free-running, Mono8. The
// images land in the caller's buffers: the run fails if one arrives anywhere else.
//
// CPU per frame comes in three figures: the whole process, the simulator (the sensor
// rendering each transfer, timed by the simulator itself and read from the loaded usbcam.cti)
// and the rest, which is the library's and the plug-in's own cost. The closing table gives
// the median of the repetitions and the goal line the 2048 x 2048 rate in GB/s.
//
//   usb3_bench      (three repetitions of each size, 2 s each)
#include <benchmark/benchmark.h>

#include "figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarsel.h"

namespace {

// The simulator's render CPU in the plug-in that Tarsel loaded from beside this program, or
// null when the plug-in is not loaded or has no simulator.
using RenderCpuFn = uint64_t (*)();

RenderCpuFn SimulatorClock() {
    std::error_code error;
    const auto dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    void* plugin = dlopen((dir / "usbcam.cti").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!plugin) return nullptr;
    auto fn = reinterpret_cast<RenderCpuFn>(dlsym(plugin, "TarselSimRenderCpuNs"));
    dlclose(plugin); // drops only the reference taken here
    return fn;
}

struct Result {
    double bytesPerSecond, framesPerSecond, processUs, simulatorUs;
};
std::map<std::pair<int64_t, int64_t>, std::vector<Result>> g_results;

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
        if (device) DeviceClose(device);
        state.SkipWithError("no simulated USB3 camera (usbcam.cti beside this program?)");
        return;
    }
    if (!SetInt(device, "OffsetX", 0) || !SetInt(device, "OffsetY", 0) ||
        !SetInt(device, "Width", state.range(0)) || !SetInt(device, "Height", state.range(1)) ||
        !SetInt(device, "AcquisitionFrameRateEnable", 0)) {
        DeviceClose(device);
        state.SkipWithError("the camera refused the settings");
        return;
    }
    const int64_t payload = GetInt(device, "PayloadSize");
    HwStream* stream = StreamNew(nullptr, nullptr, device);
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

    const RenderCpuFn simulatorClock = SimulatorClock();
    const uint64_t simulatorStart = simulatorClock ? simulatorClock() : 0;
    const double cpuStart = bench::ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        HwBuffer* buffer = BufferPop(stream, 2000);
        if (!buffer) {
            state.SkipWithError("no frame within 2 s");
            break;
        }
        void* data = BufferData(buffer, nullptr);
        if (std::none_of(memory.begin(), memory.end(),
                         [&](const auto& m) { return m.data() == data; })) {
            state.SkipWithError("a frame arrived outside the caller's buffers");
            break;
        }
        benchmark::DoNotOptimize(data);
        BufferPush(stream, buffer);
        ++frames;
    }
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double simulator =
        simulatorClock ? static_cast<double>(simulatorClock() - simulatorStart) * 1e-9 : -1.0;
    StreamStop(stream);
    StreamDelete(stream);
    DeviceClose(device);

    state.SetBytesProcessed(frames * payload);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(frames) * payload / 1e6,
                                                benchmark::Counter::kIsRate);
    if (frames == 0) return;
    const double perFrame = 1e6 / static_cast<double>(frames);
    state.counters["cpu_us/frame"] = cpu * perFrame;
    if (simulator >= 0) {
        state.counters["sim_us/frame"] = simulator * perFrame;
        state.counters["lib_us/frame"] = (cpu - simulator) * perFrame;
    }
    g_results[{state.range(0), state.range(1)}].push_back(
        {static_cast<double>(frames) * static_cast<double>(payload) / wall,
         static_cast<double>(frames) / wall, cpu * perFrame,
         simulator >= 0 ? simulator * perFrame : -1.0});
}

// Medians over the repetitions, then the goal: 3 GB/s at 2048 x 2048.
void Summarise() {
    std::printf("\n%-11s %8s %10s %17s %17s %19s\n", "size", "GB/s", "frames/s", "process us/frame",
                "library us/frame", "simulator us/frame");
    std::optional<double> goal;
    for (const auto& [size, runs] : g_results) {
        std::vector<double> rate, fps, process, simulator, library;
        for (const Result& r : runs) {
            rate.push_back(r.bytesPerSecond / 1e9);
            fps.push_back(r.framesPerSecond);
            process.push_back(r.processUs);
            simulator.push_back(r.simulatorUs);
            library.push_back(r.simulatorUs >= 0 ? r.processUs - r.simulatorUs : -1.0);
        }
        const std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
        std::printf("%-11s %8.2f %10.0f %17.1f %17.1f %19.1f\n", name.c_str(), bench::Median(rate),
                    bench::Median(fps), bench::Median(process), bench::Median(library),
                    bench::Median(simulator));
        if (size == std::pair<int64_t, int64_t>{2048, 2048}) goal = bench::Median(rate);
    }
    bench::PrintGoal("usb3_2048_GBps", goal, 3);
}

BENCHMARK(Grab)
    ->Args({2048, 2048})
    ->Args({640, 480})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // This program measures the simulated camera: turn one on unless the caller chose otherwise.
    setenv("TARSEL_SIMULATE", "usb3", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarise();
    return 0;
}

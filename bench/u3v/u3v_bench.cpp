// Images per second, MB/s and CPU time per image of U3V_GetImage on the emulated transport,
// free-running (the camera is not paced), with the producer's transfer size of 0x40000.
//
// CPU per image comes in three figures: the whole process, the simulator (the sensor
// rendering each transfer, as the simulator times it) and the rest, which is the USB3 Vision
// layer's own cost. The closing table gives the medians of three repetitions and the goal
// line the 2048 x 2048 rate in GB/s.
#include "sdk/u3v/u3v.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"
#include "sim/sensor.h"

#include "figures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Result {
    double bytesPerSecond, imagesPerSecond, processUs, simulatorUs;
};
std::map<std::pair<int64_t, int64_t>, std::vector<Result>> g_results;

// Holds the handles of one simulated camera. Open fills them in order and the destructor releases
// those that were obtained, so a failed Open can simply return false.
struct Camera {
    U3V_HDEVICE device = nullptr;
    U3V_HCONTROL control = nullptr;
    U3V_HSTREAM stream = nullptr;
    uint32_t payload = 0;

    // Sends the value as four bytes, lowest first, whatever the byte order of the host: 2048
    // (0x800) goes out as 00 08 00 00. Success is zero, which lets Open chain the writes with ||
    // and stop at the first failure.
    U3V_STATUS Write(uint64_t address, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return U3V_WriteMem(control, address, 4, b);
    }

    bool Open(uint32_t width, uint32_t height) {
        uint16_t count = 0;
        U3V_DEVICE_INFO info;
        if (U3V_DiscoveryDevices(&count) || count == 0) return false;
        // Device numbers start at 1, so the loop includes count itself; it stops with info
        // describing the first simulated camera.
        for (uint16_t n = 1; n <= count; ++n)
            if (U3V_GetDeviceInfo(n, &info) == GENCP_SUCCESS && info.simulated) break;
        if (!info.simulated || U3V_OpenDevice(info.devicePath, &device, nullptr, 0) ||
            U3V_OpenControl(device, &control))
            return false;
        uint8_t b[4];
        // The offsets go to zero before the size is set, because an old offset would reduce the
        // largest width and height allowed. PayloadSize is read last, since it depends on the size
        // and pixel format.
        if (Write(sim::reg::OffsetX, 0) || Write(sim::reg::OffsetY, 0) ||
            Write(sim::reg::Width, width) || Write(sim::reg::Height, height) ||
            Write(sim::reg::PixelFormat, sim::pfnc::Mono8) ||
            Write(sim::reg::AcquisitionFrameRateEnable, 0) ||
            U3V_ReadMem(control, sim::reg::PayloadSize, 4, b))
            return false;
        // The top byte is widened to unsigned before its shift, as 0x80 or more shifted by 24
        // would not fit an int. Bytes 00 00 40 00 give 4194304, one byte per pixel at 2048 x 2048.
        payload = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
        // The receiving side is ready before the camera is told to send, and the transport
        // parameters are locked before acquisition starts.
        return U3V_OpenStream(device, control, &stream, 1000) == GENCP_SUCCESS &&
               U3V_SetTransferSize(stream, 0x40000) == GENCP_SUCCESS &&
               U3V_AcquisitionStart(stream, 0xFFFFFFFF) == GENCP_SUCCESS &&
               Write(sim::reg::TLParamsLocked, 1) == GENCP_SUCCESS &&
               Write(sim::reg::AcquisitionStart, 1) == GENCP_SUCCESS;
    }
    // The stop and unlock writes need the control handle, so they come first; the stream goes
    // before the control and device handles it was opened with.
    ~Camera() {
        if (control) {
            Write(sim::reg::AcquisitionStop, 1);
            Write(sim::reg::TLParamsLocked, 0);
        }
        if (stream) U3V_CloseStream(stream);
        if (control) U3V_CloseControl(control);
        if (device) U3V_CloseDevice(device);
    }
};

void GetImage(benchmark::State& state) {
    Camera camera;
    if (!camera.Open(static_cast<uint32_t>(state.range(0)),
                     static_cast<uint32_t>(state.range(1)))) {
        state.SkipWithError("the simulated camera cannot be opened");
        return;
    }
    std::vector<uint8_t> buffer(camera.payload + 1);
    U3V_IMAGE_INFO info;
    const uint64_t simulatorStart = sim::FrameSource::RenderCpuNanoseconds();
    const double cpuStart = bench::ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (U3V_GetImage(camera.stream, buffer.data(), 1000, &info) != GENCP_SUCCESS) {
            state.SkipWithError("U3V_GetImage failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double simulator =
        static_cast<double>(sim::FrameSource::RenderCpuNanoseconds() - simulatorStart) * 1e-9;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * camera.payload);
    state.counters["images"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * camera.payload / 1e6,
                           benchmark::Counter::kIsRate);
    const auto images = static_cast<double>(state.iterations());
    if (images == 0) return;
    state.counters["cpu_us/image"] = cpu * 1e6 / images;
    state.counters["sim_us/image"] = simulator * 1e6 / images;
    state.counters["lib_us/image"] = (cpu - simulator) * 1e6 / images;
    g_results[{state.range(0), state.range(1)}].push_back({images * camera.payload / wall,
                                                           images / wall, cpu * 1e6 / images,
                                                           simulator * 1e6 / images});
}

// Medians over the repetitions, then the goal: 3 GB/s at 2048 x 2048, as through Tarsel.
void Summarise() {
    std::printf("\n%-11s %8s %10s %17s %17s %19s\n", "size", "GB/s", "images/s", "process us/image",
                "u3v us/image", "simulator us/image");
    std::optional<double> goal;
    for (const auto& [size, runs] : g_results) {
        std::vector<double> rate, ips, process, simulator, library;
        for (const Result& r : runs) {
            rate.push_back(r.bytesPerSecond / 1e9);
            ips.push_back(r.imagesPerSecond);
            process.push_back(r.processUs);
            simulator.push_back(r.simulatorUs);
            library.push_back(r.processUs - r.simulatorUs);
        }
        const std::string name = std::to_string(size.first) + "x" + std::to_string(size.second);
        std::printf("%-11s %8.2f %10.0f %17.1f %17.1f %19.1f\n", name.c_str(), bench::Median(rate),
                    bench::Median(ips), bench::Median(process), bench::Median(library),
                    bench::Median(simulator));
        if (size == std::pair<int64_t, int64_t>{2048, 2048}) goal = bench::Median(rate);
    }
    bench::PrintGoal("u3v_2048_GBps", goal, 3);
}

BENCHMARK(GetImage)
    ->Args({2048, 2048})
    ->Args({640, 480})
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // This program measures the emulated transport: turn on one simulated camera unless the
    // caller chose otherwise.
    setenv("TARSEL_SIMULATE", "usb3", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summarise();
    return 0;
}

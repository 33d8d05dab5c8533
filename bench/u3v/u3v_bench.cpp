// Images per second, MB/s and CPU time per image of U3V_GetImage on the emulated transport,
// free-running (the camera is not paced), with the producer's transfer size of 0x40000.
#include "sdk/u3v/u3v.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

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
    for (auto _ : state) {
        if (U3V_GetImage(camera.stream, buffer.data(), 1000, &info) != GENCP_SUCCESS) {
            state.SkipWithError("U3V_GetImage failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * camera.payload);
    // kIsRate divides by the elapsed time, which UseRealTime makes wall time, so waiting for an
    // image counts.
    state.counters["images"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * camera.payload / 1e6,
                           benchmark::Counter::kIsRate);
}

BENCHMARK(GetImage)
    ->Args({2048, 2048})
    ->Args({640, 480})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // This program measures the emulated transport: turn on one simulated camera unless the
    // caller chose otherwise.
    setenv("TARSEL_SIMULATE", "usb3", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

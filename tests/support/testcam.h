// Shared pieces of the two stream test plug-ins (queue model and ring model): configuration,
// the record of lifecycle calls, the SDK-like frame thread and the entry points that do not
// depend on the buffer model. Each plug-in is one translation unit that includes this once.
//
// Configuration, read from the environment when a data stream opens:
//   TESTCAM_PERIOD_US     time between two frames of the frame thread (default 2000)
//   TESTCAM_FILL          "full": every payload byte is (frame number + offset) & 0xFF (default);
//                         "header": only the first 8 bytes hold the frame number
//   TESTCAM_START_STATUS  status that HWDSStartAcquisition returns (default 0)
//   TESTCAM_PIXEL_FORMAT  PFNC code the buffers are announced with in place of the core's
//                         (decimal or 0x hex; default: the core's), for frames that do not match
//                         their buffers
//   TESTCAM_FRAMES        frames the frame thread delivers before it falls silent, as a camera
//                         that stops sending or is unplugged (default 0: no limit)
//
// Built with TESTCAM_REGISTERS the plug-in also serves one device with the registers of the
// TestCam description (tests/support/fixtures), for streams opened through DeviceOpen.
//
// Built with TESTCAM_STATISTICS the queue-model plug-in exports HWDSGetStatistics: completed =
// the frames delivered, the other counters 1 to 6 in their order.
//
// Extra exports for tests: TestcamCallLog(text, size) copies the lifecycle record (one call a
// line) and returns its length; TestcamResetLog() clears it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "hwcommon.h"
#include "hwproducer.h"

namespace testcam {

struct Config {
    int64_t periodUs = 2000;
    bool fullFill = true;
    int startStatus = 0;
    uint64_t pixelFormat = 0; // 0: as the core announces
    uint64_t frames = 0;      // 0: no limit
};

inline Config ReadConfig() {
    Config c;
    if (const char* v = std::getenv("TESTCAM_PERIOD_US")) c.periodUs = std::atoll(v);
    if (const char* v = std::getenv("TESTCAM_FILL")) c.fullFill = std::strcmp(v, "header") != 0;
    if (const char* v = std::getenv("TESTCAM_START_STATUS")) c.startStatus = std::atoi(v);
    if (const char* v = std::getenv("TESTCAM_PIXEL_FORMAT"))
        c.pixelFormat = std::strtoull(v, nullptr, 0);
    if (const char* v = std::getenv("TESTCAM_FRAMES")) c.frames = std::strtoull(v, nullptr, 0);
    return c;
}

inline std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}
inline std::string& Log() {
    static std::string log;
    return log;
}
inline void Record(const std::string& line) {
    std::lock_guard<std::mutex> guard(LogMutex());
    Log() += line;
    Log() += '\n';
}

// The pixel format a stream announces its buffers with.
inline uint64_t AnnouncedFormat(const Config& config, uint64_t pixelFormat) {
    return config.pixelFormat ? config.pixelFormat : pixelFormat;
}

// The line both buffer models log for HWDSAnnounceBuffer.
inline void RecordAnnounce(uint64_t pixelFormat, uint64_t width, uint64_t height, int status) {
    Record("announce format=" + std::to_string(pixelFormat) + " width=" + std::to_string(width) +
           " height=" + std::to_string(height) + " -> " + std::to_string(status));
}

inline uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Writes frame `frame` into a payload the way the configuration asks.
inline void Fill(const Config& config, void* data, uint64_t size, uint64_t frame) {
    auto* bytes = static_cast<uint8_t*>(data);
    if (!bytes) return;
    if (!config.fullFill) {
        std::memcpy(bytes, &frame, size < 8 ? size : 8);
        return;
    }
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(frame + i);
}

// The frame thread of one data stream: every period, while the core has set `running`, calls
// `completeOne`, which fills a buffer and returns true when it delivered a frame.
class FrameThread {
public:
    template <typename F> void Start(int64_t periodUs, F completeOne) {
        stop_ = false;
        thread_ = std::thread([this, periodUs, completeOne]() mutable {
            while (!stop_.load()) {
                if (periodUs > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(periodUs));
                else
                    std::this_thread::yield();
                completeOne();
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Started() const { return thread_.joinable(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::string Hex(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

} // namespace testcam

#ifndef TESTCAM_REGISTERS
// Discovery and register access: one device without registers.
HW_EXPORT int HWDiscoveryDevices(int* count) {
    if (!count) return -1002;
    *count = 1;
    return 0;
}
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text || index != 0) return -1017;
    if (text[0] != '\0') // Camera Link: every port identifier matches
        return 0;
    std::snprintf(text, 512, "testcam-%d", index);
    return 0;
}
HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    if (index != 0 || !deviceHandle || !controlHandle) return -1006;
    static int device, control;
    *deviceHandle = &device;
    *controlHandle = &control;
    return 0;
}
HW_EXPORT int HWDevClose(void*, void*) {
    return 0;
}
HW_EXPORT int HWGetXml(void*, void*, size_t*) {
    return -1003;
}
HW_EXPORT int HWReadPort(void*, uint64_t, void*, size_t*) {
    return -1006;
}
HW_EXPORT int HWWritePort(void*, uint64_t, const void*, size_t*) {
    return -1006;
}
#else
// One device "testcam-0" whose registers serve the TestCam description of the Config folder
// (as vidcap.cti on the custom row), so that streams can be opened through DeviceOpen.
#include "register_producer.h"

namespace testcam {
inline std::mutex& RegisterMutex() {
    static std::mutex m;
    return m;
}
inline regproducer::Device& Registers() { // guarded by RegisterMutex()
    static regproducer::Device* device = [] {
        regproducer::State defaults;
        defaults.Reset();
        auto* d = new regproducer::Device(defaults.devices[0]);
        d->failRead.clear();
        d->failWrite.clear();
        return d;
    }();
    return *device;
}
} // namespace testcam

HW_EXPORT int HWDiscoveryDevices(int* count) {
    if (!count) return -1002;
    *count = 1;
    return 0;
}
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text || index != 0) return -1017;
    std::snprintf(text, 512, "testcam-%d", index);
    return 0;
}
HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    if (index != 0 || !deviceHandle || !controlHandle) return -1006;
    *deviceHandle = &testcam::Registers();
    *controlHandle = &testcam::Registers();
    return 0;
}
HW_EXPORT int HWDevClose(void*, void*) {
    return 0;
}
// The base name of the description: the size first (target null), then the name.
HW_EXPORT int HWGetXml(void*, void* xml, size_t* size) {
    auto** text = static_cast<char**>(xml);
    static const char name[] = "TestCam";
    if (!text || !size) return -1002;
    if (!*text || *size < sizeof name) {
        *size = sizeof name;
        return -1016;
    }
    std::memcpy(*text, name, sizeof name);
    return 0;
}
HW_EXPORT int HWReadPort(void* control, uint64_t address, void* buffer, size_t* length) {
    if (!control || !buffer || !length) return -1006;
    std::lock_guard<std::mutex> guard(testcam::RegisterMutex());
    regproducer::Device& d = testcam::Registers();
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < *length; ++i)
        out[i] = d.memory[address + i];
    if (d.selfClearing.count(address)) // command registers report done after one read
        for (size_t i = 0; i < *length; ++i)
            d.memory[address + i] = 0;
    return 0;
}
HW_EXPORT int HWWritePort(void* control, uint64_t address, const void* buffer, size_t* length) {
    if (!control || !buffer || !length) return -1006;
    std::lock_guard<std::mutex> guard(testcam::RegisterMutex());
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < *length; ++i)
        testcam::Registers().memory[address + i] = in[i];
    return 0;
}
#endif

HW_EXPORT int HWDSGetBufferInfo(HwStream* s) {
    return s ? 0 : -1002;
}

HW_EXPORT size_t TestcamCallLog(char* text, size_t size) {
    std::lock_guard<std::mutex> guard(testcam::LogMutex());
    const std::string& log = testcam::Log();
    if (text && size) {
        size_t n = log.size() < size - 1 ? log.size() : size - 1;
        std::memcpy(text, log.data(), n);
        text[n] = '\0';
    }
    return log.size();
}
HW_EXPORT void TestcamResetLog() {
    std::lock_guard<std::mutex> guard(testcam::LogMutex());
    testcam::Log().clear();
}

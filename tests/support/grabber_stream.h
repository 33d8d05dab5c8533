// A stream record and buffers as Tarsel hands them to a frame-grabber plug-in, for tests that
// call a plug-in's entry points directly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "hwcommon.h"
#include "hwproducer.h"
#include "hwsync.h"

namespace testsupport {

// The record with its counter lock and auto-reset ready event. The buffers are the test's:
// they leave the lists before the record goes.
struct GrabberStream : HwStream {
    GrabberStream() {
        counterLock = &counter;
        readyEvent = &ready;
    }
    ~GrabberStream() override {
        while (hwcommon::RemoveFirst(announced)) {
        }
        while (hwcommon::RemoveFirst(queued)) {
        }
        counterLock = nullptr;
        readyEvent = nullptr;
    }
    // What the core does at a push before the first announce, and when a run starts.
    void Push(HwBuffer* buffer) override { hwcommon::Append(announced, buffer); }
    // As the core sets it: SDK threads read it without a lock.
    void SetRunning(bool on) {
        std::atomic_ref<uint8_t>(running).store(on ? 1 : 0, std::memory_order_release);
    }
    HwCriticalSection counter;
    HwEvent ready;
};

// A buffer over memory of the test's own.
struct GrabberBuffer {
    explicit GrabberBuffer(uint64_t size) : memory(size) {
        record.size = size;
        record.external = 1;
        record.data = memory.data();
    }
    std::vector<uint8_t> memory;
    HwBuffer record;
};

// n buffers of `size` bytes, pushed in order.
inline std::vector<std::unique_ptr<GrabberBuffer>> PushBuffers(GrabberStream& stream, int n,
                                                               uint64_t size) {
    std::vector<std::unique_ptr<GrabberBuffer>> buffers;
    for (int i = 0; i < n; ++i) {
        buffers.push_back(std::make_unique<GrabberBuffer>(size));
        stream.Push(&buffers.back()->record);
    }
    return buffers;
}

// The register path every grabber plug-in exports as one stub: discovery is not implemented
// and leaves the count alone; open, close, description and register access give 15300 and
// write nothing.
inline void ExpectRegisterPathStub() {
    int count = 7;
    EXPECT_EQ(HWDiscoveryDevices(&count), -1003);
    EXPECT_EQ(count, 7);
    void* device = &count;
    void* control = &count;
    EXPECT_EQ(HWOpenDevice(0, &device, &control), 15300);
    EXPECT_EQ(device, &count) << "the stub writes nothing";
    EXPECT_EQ(control, &count);
    size_t size = 4;
    char buffer[4] = {};
    EXPECT_EQ(HWGetXml(nullptr, buffer, &size), 15300);
    EXPECT_EQ(HWReadPort(nullptr, 0, buffer, &size), 15300);
    EXPECT_EQ(HWWritePort(nullptr, 0, buffer, &size), 15300);
    EXPECT_EQ(HWDevClose(nullptr, nullptr), 15300);
    EXPECT_EQ(size, 4u);
}

} // namespace testsupport

// Shared state of the register test producer (register_producer.cpp): a custom-row producer
// whose devices are sparse register spaces with scripted faults. A test in the same process
// reaches the producer's state through RegisterProducerState() (dlopen the loaded .cti with
// RTLD_NOLOAD and look the name up); without a test the defaults serve the TestCam description.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace regproducer {

inline constexpr int kDeviceCount = 4;

struct Device {
    std::string description = "TestCam"; // what HWGetXml names
    int openStatus = 0;                  // result of HWOpenDevice
    bool nullControl = false;            // HWOpenDevice leaves the control handle null
    std::set<uint64_t> failRead{0xF00};
    std::set<uint64_t> failWrite{0x1000};
    // Command registers: a written value reads back once, then the device reports done (0).
    std::set<uint64_t> selfClearing{0x400, 0x404, 0x40C};
    uint64_t slowAddress = ~0ull; // reads here take slowMs
    int slowMs = 0;
    std::map<uint64_t, uint8_t> memory; // bytes never written read as zero
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes; // every write, in order
    int opens = 0;
    int closes = 0;
    int reads = 0;

    void Put32(uint64_t address, uint32_t v) { // big-endian, as the description says
        for (int i = 0; i < 4; ++i)
            memory[address + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    uint32_t Get32(uint64_t address) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | memory[address + i];
        return v;
    }
    void PutDouble(uint64_t address, double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int i = 0; i < 8; ++i)
            memory[address + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    void PutText(uint64_t address, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            memory[address + i] = static_cast<uint8_t>(text[i]);
    }
};

struct State {
    std::mutex mutex; // guards everything below; held by the producer for each call
    int count = kDeviceCount;
    Device devices[kDeviceCount];

    // Every device back to the defaults of the TestCam description.
    void Reset() {
        for (Device& d : devices) {
            d = Device{};
            d.Put32(0x100, 64);         // Width
            d.Put32(0x104, 48);         // Height
            d.Put32(0x108, 0x01080001); // PixelFormat Mono8
            d.PutDouble(0x110, 1.0);    // Gain
            d.Put32(0x124, 1000);       // ExposureTime
            d.Put32(0x200, 40);         // temperature
            d.Put32(0x204, 1200);       // fan
            d.PutText(0x500, "cam");    // DeviceUserID
        }
    }
};

} // namespace regproducer

extern "C" {
typedef regproducer::State* (*RegisterProducerState_t)();
}

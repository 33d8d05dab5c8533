// A custom-row producer over in-memory register spaces, for device tests (see
// register_producer.h). Devices are named "regcam-N".
#include <chrono>
#include <cstdio>
#include <thread>

#include "hwproducer.h"
#include "register_producer.h"

namespace {

regproducer::State& state() {
    static regproducer::State* s = [] {
        auto* created = new regproducer::State; // lives as long as the process
        created->Reset();
        return created;
    }();
    return *s;
}

// The device last opened: HWGetXml of a device opened without a control handle names its
// description through it.
regproducer::Device* lastOpened = nullptr;

regproducer::Device* deviceOf(void* control) {
    return static_cast<regproducer::Device*>(control);
}

} // namespace

extern "C" __attribute__((visibility("default"))) regproducer::State* RegisterProducerState() {
    return &state();
}

HW_EXPORT int HWDiscoveryDevices(int* count) {
    if (!count) return -1002;
    std::lock_guard guard(state().mutex);
    *count = state().count;
    return 0;
}

HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text || index < 0 || index >= regproducer::kDeviceCount) return -1009;
    std::snprintf(text, 512, "regcam-%d", index);
    return 0;
}

HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    if (index < 0 || index >= regproducer::kDeviceCount || !deviceHandle || !controlHandle)
        return -1009;
    std::lock_guard guard(state().mutex);
    regproducer::Device& d = state().devices[index];
    ++d.opens;
    if (d.openStatus != 0) return d.openStatus;
    lastOpened = &d;
    *deviceHandle = &d;
    *controlHandle = d.nullControl ? nullptr : &d;
    return 0;
}

HW_EXPORT int HWDevClose(void* deviceHandle, void*) {
    if (!deviceHandle) return -1006;
    std::lock_guard guard(state().mutex);
    ++deviceOf(deviceHandle)->closes;
    return 0;
}

// The base name of the description file: size first (text null), then the text.
HW_EXPORT int HWGetXml(void* control, void* xml, size_t* size) {
    auto** text = static_cast<char**>(xml);
    if (!text || !size) return -1006;
    std::lock_guard guard(state().mutex);
    regproducer::Device* d = control ? deviceOf(control) : lastOpened;
    if (!d) return -1006;
    const std::string& name = d->description;
    if (!*text) {
        *size = name.size() + 1;
        return 0;
    }
    if (*size < name.size() + 1) return -1016;
    std::memcpy(*text, name.c_str(), name.size() + 1);
    return 0;
}

HW_EXPORT int HWReadPort(void* control, uint64_t address, void* buffer, size_t* length) {
    if (!control || !buffer || !length) return -1006;
    regproducer::Device& d = *deviceOf(control);
    int slow = 0;
    {
        std::lock_guard guard(state().mutex);
        if (address == d.slowAddress) slow = d.slowMs;
    }
    if (slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    std::lock_guard guard(state().mutex);
    ++d.reads;
    if (d.failRead.count(address)) return -1010;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < *length; ++i)
        out[i] = d.memory[address + i];
    if (d.selfClearing.count(address))
        for (size_t i = 0; i < *length; ++i)
            d.memory[address + i] = 0;
    return 0;
}

HW_EXPORT int HWWritePort(void* control, uint64_t address, const void* buffer, size_t* length) {
    if (!control || !buffer || !length) return -1006;
    std::lock_guard guard(state().mutex);
    regproducer::Device& d = *deviceOf(control);
    if (d.failWrite.count(address)) return -1010;
    const auto* in = static_cast<const uint8_t*>(buffer);
    d.writes.emplace_back(address, std::vector<uint8_t>(in, in + *length));
    for (size_t i = 0; i < *length; ++i)
        d.memory[address + i] = in[i];
    return 0;
}

HW_EXPORT int HWDevOpenDataStream(HwStream*, int, const char*, void*, void*) {
    return -1003;
}
HW_EXPORT int HWDSClose(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWDSAnnounceBuffer(HwStream* s, uint64_t, uint64_t, uint64_t) {
    return s ? -1003 : -1002;
}
HW_EXPORT int HWDSGetBufferInfo(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWDSStartAcquisition(HwStream* s) {
    return s ? -1003 : -1002;
}
HW_EXPORT int HWDSStopAcquisition(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWEventGetData(HwStream* s, void*, size_t*, uint32_t) {
    return s ? -1011 : -1002;
}
HW_EXPORT int HWDSQueueBuffer(HwStream* s, HwBuffer*) {
    return s ? -1003 : -1002;
}

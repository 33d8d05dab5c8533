// The library's C calls: a process-wide table from device number to the opened device's
// control channel and stream channel, and the checks of each call around them.
#include "sdk/gev/device.h"
#include "sdk/gev/discovery.h"
#include "sdk/gev/gev.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>

#include "hwthread.h"

static_assert(sizeof(GEV_DEVICE_ENTRY) == GEV_DEVICE_ENTRY_SIZE, "table entries are 420 bytes");
static_assert(offsetof(GEV_DEVICE_ENTRY, ipAddress) == 0, "address at byte 0");
static_assert(offsetof(GEV_DEVICE_ENTRY, name) == 36, "name at byte 36");
static_assert(offsetof(GEV_DEVICE_ENTRY, hostAddress) == 100, "host address at byte 100");
static_assert(offsetof(GEV_DEVICE_ENTRY, hostMask) == 104, "host mask at byte 104");
static_assert(offsetof(GEV_DEVICE_ENTRY, endpoint) == 124, "endpoint at byte 124");
static_assert(offsetof(GEV_DEVICE_ENTRY, macText) == 364, "MAC text at byte 364");
static_assert(offsetof(GEV_DEVICE_TABLE, entries) == 1, "entries follow the count byte");
static_assert(sizeof(GEV_DEVICE_RECORD) == 276, "device records are 276 bytes");
static_assert(offsetof(GEV_DEVICE_RECORD, port) == 4 &&
                  offsetof(GEV_DEVICE_RECORD, hostAddress) == 8 &&
                  offsetof(GEV_DEVICE_RECORD, hostMask) == 12 &&
                  offsetof(GEV_DEVICE_RECORD, endpoint) == 16,
              "record: address, 16-bit port, host address, host mask, endpoint");
static_assert(offsetof(GEV_IMAGE_INFO, timestamp) == 8 &&
                  offsetof(GEV_IMAGE_INFO, pixelFormat) == 16,
              "image info: frame number, time stamp, pixel format");

namespace {

// A stream channel and the control channel it talks through: the stream goes first.
struct StreamHolder {
    std::shared_ptr<gev::Control> control;
    std::unique_ptr<gev::Stream> stream;
    ~StreamHolder() { stream.reset(); }
};

// An entry of the table. While GEV_OpenDevice connects, the number is taken but `control` is
// still empty; likewise `streamOpening` while GEV_OpenStreamChannel runs.
struct Device {
    std::shared_ptr<gev::Control> control;
    std::shared_ptr<StreamHolder> stream;
    bool streamOpening = false;
};

// The table. Calls copy what they need under the lock and run outside it, so a slow device
// holds up no other device; the shared pointers keep an object alive for a call that is
// still running when another thread closes it.
tarsel::Mutex g_mutex;
std::map<uint8_t, Device> g_devices TARSEL_GUARDED_BY(g_mutex);
// The number of devices the last discovery found: the device numbers GEV_OpenDevice accepts.
uint32_t g_discovered TARSEL_GUARDED_BY(g_mutex) = 0;

std::shared_ptr<gev::Control> ControlOf(uint8_t number) {
    tarsel::MutexLocker lock(g_mutex);
    auto it = g_devices.find(number);
    return it == g_devices.end() ? nullptr : it->second.control;
}

// The stream of an open device: GEV_STATUS_INVALID_DEVICE without the device,
// GEV_STATUS_STREAM_NOT_OPEN without its stream.
GEV_STATUS StreamOf(uint8_t number, std::shared_ptr<StreamHolder>& out) {
    tarsel::MutexLocker lock(g_mutex);
    auto it = g_devices.find(number);
    if (it == g_devices.end() || !it->second.control) return GEV_STATUS_INVALID_DEVICE;
    if (!it->second.stream) return GEV_STATUS_STREAM_NOT_OPEN;
    out = it->second.stream;
    return GEV_STATUS_SUCCESS;
}

// Stops a stream so that a GEV_WaitImage still running on it returns; the last holder frees it.
void Retire(std::shared_ptr<StreamHolder> holder) {
    if (holder && holder->stream) holder->stream->Stop();
}

} // namespace

extern "C" {

GEV_STATUS GEV_Discovery(GEV_DEVICE_TABLE* table, uint32_t, uint32_t timeoutMs, uint32_t passes) {
    if (!table) return GEV_STATUS_INVALID_ARGUMENT;
    const GEV_STATUS s = gev::Discover(*table, timeoutMs, passes);
    if (s != GEV_STATUS_SUCCESS) return s;
    tarsel::MutexLocker lock(g_mutex);
    g_discovered = table->count;
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_ForceIp(const uint8_t mac[6], uint32_t hostAddress, uint32_t ipAddress,
                       uint32_t subnetMask, uint32_t gateway) {
    if (!mac) return GEV_STATUS_INVALID_ARGUMENT;
    return gev::ForceIp(mac, hostAddress, ipAddress, subnetMask, gateway);
}

GEV_STATUS GEV_OpenDevice(uint8_t number, const GEV_DEVICE_RECORD* record, GEV_MESSAGE_FN message,
                          uint32_t, uint32_t access) {
    if (!record) return GEV_STATUS_INVALID_ARGUMENT;
    {
        tarsel::MutexLocker lock(g_mutex);
        if (number == 0 || number > g_discovered) return GEV_STATUS_INVALID_DEVICE;
        if (!g_devices.emplace(number, Device{}).second) return GEV_STATUS_ALREADY_OPEN;
    }
    std::unique_ptr<gev::Control> control;
    const GEV_STATUS s = gev::Control::Open(gev::EndpointOf(*record), access, message, &control);
    tarsel::MutexLocker lock(g_mutex);
    if (s != GEV_STATUS_SUCCESS) {
        g_devices.erase(number);
        return s;
    }
    g_devices[number].control = std::move(control);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_Ping(const GEV_DEVICE_RECORD* record) {
    if (!record) return GEV_STATUS_INVALID_ARGUMENT;
    return gev::Control::Ping(gev::EndpointOf(*record));
}

GEV_STATUS GEV_SetMessageMask(uint8_t number, uint32_t mask) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    control->SetMessageMask(mask);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_CloseDevice(uint8_t number) {
    Device device;
    {
        tarsel::MutexLocker lock(g_mutex);
        auto it = g_devices.find(number);
        if (it == g_devices.end() || !it->second.control) return GEV_STATUS_INVALID_DEVICE;
        device = std::move(it->second);
        g_devices.erase(it);
    }
    Retire(std::move(device.stream));
    return GEV_STATUS_SUCCESS; // the control channel releases privilege as it goes
}

GEV_STATUS GEV_ReadRegister(uint8_t number, uint32_t address, uint32_t count, uint32_t* values) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    return control->ReadRegisters(address, count, values);
}

GEV_STATUS GEV_WriteRegister(uint8_t number, uint32_t address, uint32_t count,
                             const uint32_t* values) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    return control->WriteRegisters(address, count, values);
}

GEV_STATUS GEV_ReadMemory(uint8_t number, uint32_t address, uint32_t length, void* buffer) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    return control->ReadMemory(address, length, buffer);
}

GEV_STATUS GEV_WriteMemory(uint8_t number, uint32_t address, uint32_t length, const void* buffer) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    return control->WriteMemory(address, length, buffer);
}

GEV_STATUS GEV_GetXmlLength(uint8_t number, uint32_t* length) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    if (!length) return GEV_STATUS_INVALID_ARGUMENT;
    const std::string* text = nullptr;
    const GEV_STATUS s = control->Description(&text);
    if (s != GEV_STATUS_SUCCESS) return s;
    *length = static_cast<uint32_t>(text->size());
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_GetXml(uint8_t number, char* buffer, uint32_t size) {
    auto control = ControlOf(number);
    if (!control) return GEV_STATUS_INVALID_DEVICE;
    if (!buffer) return GEV_STATUS_INVALID_ARGUMENT;
    const std::string* text = nullptr;
    const GEV_STATUS s = control->Description(&text);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (size < text->size()) return GEV_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text->data(), text->size());
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_OpenStreamChannel(uint8_t number, uint32_t hostAddress, uint16_t hostPort,
                                 uint32_t channel) {
    std::shared_ptr<gev::Control> control;
    {
        tarsel::MutexLocker lock(g_mutex);
        auto it = g_devices.find(number);
        if (it == g_devices.end() || !it->second.control) return GEV_STATUS_INVALID_DEVICE;
        if (it->second.stream || it->second.streamOpening) return GEV_STATUS_ALREADY_OPEN;
        it->second.streamOpening = true;
        control = it->second.control;
    }
    auto holder = std::make_shared<StreamHolder>();
    holder->control = control;
    GEV_STATUS s = gev::Stream::Open(*control, hostAddress, hostPort, channel, &holder->stream);
    if (s == GEV_STATUS_SUCCESS && !holder->stream) s = GEV_STATUS_ERROR;
    tarsel::MutexLocker lock(g_mutex);
    auto it = g_devices.find(number);
    // The device may have been closed meanwhile: then the new stream goes with `holder`.
    if (it == g_devices.end() || it->second.control != control)
        return s == GEV_STATUS_SUCCESS ? GEV_STATUS_INVALID_DEVICE : s;
    it->second.streamOpening = false;
    if (s != GEV_STATUS_SUCCESS) return s;
    it->second.stream = std::move(holder);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_SetPacketDelay(uint8_t number, uint32_t delay) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    return s != GEV_STATUS_SUCCESS ? s : h->stream->SetPacketDelay(delay);
}

GEV_STATUS GEV_StreamSetup(uint8_t number, uint32_t* packetSize, uint32_t frameTimeoutMs,
                           uint32_t socketBufferKB, uint32_t resend) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (!packetSize) return GEV_STATUS_INVALID_ARGUMENT;
    return h->stream->Setup(packetSize, frameTimeoutMs, socketBufferKB, resend);
}

GEV_STATUS GEV_RegisterBuffer(uint8_t number, uint16_t index, void* payload, uint64_t capacity) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (!payload || capacity == 0) return GEV_STATUS_INVALID_ARGUMENT;
    return h->stream->RegisterBuffer(index, payload, capacity);
}

GEV_STATUS GEV_StartAcquisition(uint8_t number, uint32_t frames, uint32_t payloadSize) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    return s != GEV_STATUS_SUCCESS ? s : h->stream->Start(frames, payloadSize);
}

GEV_STATUS GEV_StopAcquisition(uint8_t number) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    return s != GEV_STATUS_SUCCESS ? s : h->stream->Stop();
}

GEV_STATUS GEV_WaitImage(uint8_t number, GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (!info || !index) return GEV_STATUS_INVALID_ARGUMENT;
    return h->stream->WaitImage(info, index, timeoutMs);
}

GEV_STATUS GEV_ReleaseImage(uint8_t number, uint8_t index) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    return s != GEV_STATUS_SUCCESS ? s : h->stream->ReleaseImage(index);
}

GEV_STATUS GEV_GetStreamStatistics(uint8_t number, GEV_STREAM_STATISTICS* statistics) {
    std::shared_ptr<StreamHolder> h;
    const GEV_STATUS s = StreamOf(number, h);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (!statistics) return GEV_STATUS_INVALID_ARGUMENT;
    return h->stream->Statistics(statistics);
}

GEV_STATUS GEV_CloseStreamChannel(uint8_t number) {
    std::shared_ptr<StreamHolder> h;
    {
        tarsel::MutexLocker lock(g_mutex);
        auto it = g_devices.find(number);
        if (it == g_devices.end() || !it->second.control) return GEV_STATUS_INVALID_DEVICE;
        if (!it->second.stream) return GEV_STATUS_STREAM_NOT_OPEN;
        h = std::move(it->second.stream);
    }
    Retire(std::move(h));
    return GEV_STATUS_SUCCESS;
}

} // extern "C"

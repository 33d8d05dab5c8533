#include "fake_u3v.h"

#include <algorithm>
#include <cstring>

namespace fakeu3v {

namespace {

Script gScript;
std::vector<Call> gCalls;
uint64_t gImages = 0;
int gDevice, gControl, gStream; // addresses serve as handles

Call& Record(const char* name) {
    gCalls.emplace_back();
    gCalls.back().name = name;
    return gCalls.back();
}

U3V_STATUS Next(std::vector<U3V_STATUS>& results) {
    if (results.empty()) return GENCP_SUCCESS;
    const U3V_STATUS status = results.front();
    results.erase(results.begin());
    return status;
}

} // namespace

Script& Scripted() {
    return gScript;
}
std::vector<Call>& Calls() {
    return gCalls;
}

void Reset() {
    gScript = Script{};
    gCalls.clear();
    gImages = 0;
}

std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> out;
    std::copy_if(gCalls.begin(), gCalls.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.name == name; });
    return out;
}

U3V_HDEVICE DeviceHandle() {
    return reinterpret_cast<U3V_HDEVICE>(&gDevice);
}
U3V_HCONTROL ControlHandle() {
    return reinterpret_cast<U3V_HCONTROL>(&gControl);
}
U3V_HSTREAM StreamHandle() {
    return reinterpret_cast<U3V_HSTREAM>(&gStream);
}

} // namespace fakeu3v

using namespace fakeu3v;

extern "C" {

U3V_STATUS U3V_DiscoveryDevices(uint16_t* count) {
    Record("DiscoveryDevices");
    if (gScript.discovery == GENCP_SUCCESS) *count = gScript.deviceCount;
    return gScript.discovery;
}

U3V_STATUS U3V_GetDeviceInfo(uint16_t number, U3V_DEVICE_INFO* info) {
    Record("GetDeviceInfo").address = number;
    if (gScript.deviceInfo == GENCP_SUCCESS) *info = gScript.info;
    return gScript.deviceInfo;
}

U3V_STATUS U3V_OpenDevice(const char* path, U3V_HDEVICE* device, U3V_LOG_CALLBACK log,
                          uint32_t levelMask) {
    Call& c = Record("OpenDevice");
    c.length = levelMask;
    c.data.assign(path, path + std::strlen(path));
    if (gScript.openDevice != GENCP_SUCCESS) return gScript.openDevice;
    if (log && !gScript.openMessage.empty())
        log(gScript.openMessageLevel, gScript.openMessage.c_str());
    *device = DeviceHandle();
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseDevice(U3V_HDEVICE device) {
    Record("CloseDevice").pointer = device;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_OpenControl(U3V_HDEVICE device, U3V_HCONTROL* control) {
    Record("OpenControl").pointer = device;
    if (gScript.openControl != GENCP_SUCCESS) return gScript.openControl;
    *control = ControlHandle();
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseControl(U3V_HCONTROL control) {
    Record("CloseControl").pointer = control;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_ReadMem(U3V_HCONTROL control, uint64_t address, uint16_t length, void* buffer) {
    Call& c = Record("ReadMem");
    c.pointer = control;
    c.address = address;
    c.length = length;
    std::memset(buffer, static_cast<int>(address & 0xFF), length);
    return Next(gScript.reads);
}

U3V_STATUS U3V_WriteMem(U3V_HCONTROL control, uint64_t address, uint16_t length,
                        const void* buffer) {
    Call& c = Record("WriteMem");
    c.pointer = control;
    c.address = address;
    c.length = length;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    c.data.assign(bytes, bytes + length);
    return Next(gScript.writes);
}

U3V_STATUS U3V_ReadXml(U3V_HCONTROL control, const char** text, uint32_t* length, uint32_t entry) {
    Call& c = Record("ReadXml");
    c.pointer = control;
    c.value = entry;
    if (gScript.readXml != GENCP_SUCCESS) return gScript.readXml;
    *text = gScript.xml.c_str();
    *length = static_cast<uint32_t>(gScript.xml.size());
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_OpenStream(U3V_HDEVICE device, U3V_HCONTROL control, U3V_HSTREAM* stream,
                          uint32_t timeoutMs) {
    Call& c = Record("OpenStream");
    c.pointer = device;
    c.address = reinterpret_cast<uintptr_t>(control);
    c.value = timeoutMs;
    if (gScript.openStream != GENCP_SUCCESS) return gScript.openStream;
    *stream = StreamHandle();
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseStream(U3V_HSTREAM stream) {
    Record("CloseStream").pointer = stream;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_GetTransferSize(U3V_HSTREAM stream, uint32_t* size) {
    Record("GetTransferSize").pointer = stream;
    *size = gScript.transferSize;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_SetTransferSize(U3V_HSTREAM stream, uint32_t size) {
    Call& c = Record("SetTransferSize");
    c.pointer = stream;
    c.value = size;
    gScript.transferSize = size;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_AcquisitionStart(U3V_HSTREAM stream, uint32_t frames) {
    Call& c = Record("AcquisitionStart");
    c.pointer = stream;
    c.value = frames;
    return gScript.acquisitionStart;
}

U3V_STATUS U3V_AcquisitionStop(U3V_HSTREAM stream, uint32_t* delivered, uint32_t* lost) {
    Record("AcquisitionStop").pointer = stream;
    if (delivered) *delivered = 0;
    if (lost) *lost = 0;
    return GENCP_SUCCESS;
}

static U3V_STATUS Image(U3V_HSTREAM stream, void* payload, uint64_t capacity, uint32_t timeoutMs,
                        U3V_IMAGE_INFO* info) {
    Call& c = Record("GetImage");
    c.pointer = payload;
    c.address = reinterpret_cast<uintptr_t>(stream);
    c.length = capacity;
    c.value = timeoutMs;
    const U3V_STATUS status = Next(gScript.images);
    if (status != GENCP_SUCCESS) return status;
    const uint64_t n = gImages++;
    if (payload) std::memset(payload, ImageByte(n), static_cast<size_t>(capacity));
    *info = U3V_IMAGE_INFO{};
    info->blockId = n;
    info->timestamp = ImageTimestamp(n);
    info->payloadSize = capacity;
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_GetImage(U3V_HSTREAM stream, void* payload, uint32_t timeoutMs,
                        U3V_IMAGE_INFO* info) {
    return Image(stream, payload, 0, timeoutMs, info);
}

U3V_STATUS U3V_GetStreamStatistics(U3V_HSTREAM stream, U3V_STREAM_STATISTICS* statistics) {
    Record("GetStreamStatistics").pointer = stream;
    if (statistics) *statistics = U3V_STREAM_STATISTICS{};
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_GetImageBounded(U3V_HSTREAM stream, void* payload, uint64_t capacity,
                               uint32_t timeoutMs, U3V_IMAGE_INFO* info) {
    return Image(stream, payload, capacity, timeoutMs, info);
}

} // extern "C"

#include "fake_gev.h"

#include <algorithm>
#include <cstring>

namespace fakegev {

namespace {

Script gScript;
std::vector<Call> gCalls;

Call& Record(const char* name, uint8_t number = 0) {
    gCalls.emplace_back();
    gCalls.back().name = name;
    gCalls.back().number = number;
    return gCalls.back();
}

GEV_STATUS Next(std::vector<GEV_STATUS>& results) {
    if (results.empty()) return GEV_STATUS_SUCCESS;
    const GEV_STATUS status = results.front();
    results.erase(results.begin());
    return status;
}

uint32_t RegisterValue(uint32_t address) {
    auto it = gScript.registers.find(address);
    return it == gScript.registers.end() ? 0xA0B0C0D0u + address : it->second;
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
}

std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> out;
    std::copy_if(gCalls.begin(), gCalls.end(), std::back_inserter(out),
                 [&](const Call& c) { return c.name == name; });
    return out;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const Call& c : gCalls)
        names.push_back(c.name);
    return names;
}

GEV_DEVICE_ENTRY Entry(const std::string& name, uint32_t ip, const std::string& endpoint) {
    GEV_DEVICE_ENTRY e{};
    e.ipAddress = ip;
    e.subnetMask = 0xFF000000;
    e.hostAddress = 0x7F000001;
    e.hostMask = 0xFF000000;
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(ip & 0xFF)};
    std::memcpy(e.mac, mac, sizeof mac);
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    std::memcpy(e.endpoint, endpoint.data(), std::min(endpoint.size(), sizeof e.endpoint));
    return e;
}

} // namespace fakegev

using namespace fakegev;

extern "C" {

GEV_STATUS GEV_Discovery(GEV_DEVICE_TABLE* table, uint32_t flags, uint32_t timeoutMs,
                         uint32_t passes) {
    Call& c = Record("Discovery");
    c.pointer = table;
    c.values = {flags, timeoutMs, passes};
    if (gScript.discovery != GEV_STATUS_SUCCESS) return gScript.discovery;
    table->count = static_cast<uint8_t>(gScript.devices.size());
    for (size_t i = 0; i < gScript.devices.size(); ++i)
        table->entries[i] = gScript.devices[i];
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_ForceIp(const uint8_t mac[6], uint32_t hostAddress, uint32_t ipAddress,
                       uint32_t subnetMask, uint32_t gateway) {
    Call& c = Record("ForceIp");
    c.data.assign(mac, mac + 6);
    c.value = hostAddress;
    c.values = {ipAddress, subnetMask, gateway};
    return gScript.forceIp;
}

GEV_STATUS GEV_OpenDevice(uint8_t number, const GEV_DEVICE_RECORD* record, GEV_MESSAGE_FN message,
                          uint32_t flags, uint32_t access) {
    Call& c = Record("OpenDevice", number);
    c.pointer = record;
    c.values = {flags, access, message ? 1u : 0u};
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    c.data.assign(bytes, bytes + sizeof *record);
    if (gScript.open != GEV_STATUS_SUCCESS) return gScript.open;
    if (message && !gScript.openMessage.empty())
        message(gScript.openMessageLevel, gScript.openMessage.c_str());
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_Ping(const GEV_DEVICE_RECORD*) {
    Record("Ping");
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_SetMessageMask(uint8_t number, uint32_t mask) {
    Record("SetMessageMask", number).length = mask;
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_CloseDevice(uint8_t number) {
    Record("CloseDevice", number);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_ReadRegister(uint8_t number, uint32_t address, uint32_t count, uint32_t* values) {
    Call& c = Record("ReadRegister", number);
    c.address = address;
    c.length = count;
    const GEV_STATUS status = Next(gScript.reads);
    if (status != GEV_STATUS_SUCCESS) return status;
    for (uint32_t i = 0; i < count; ++i)
        values[i] = RegisterValue(address + 4 * i);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_WriteRegister(uint8_t number, uint32_t address, uint32_t count,
                             const uint32_t* values) {
    Call& c = Record("WriteRegister", number);
    c.address = address;
    c.length = count;
    c.value = count ? values[0] : 0;
    const GEV_STATUS status = Next(gScript.writes);
    if (status != GEV_STATUS_SUCCESS) return status;
    for (uint32_t i = 0; i < count; ++i)
        gScript.registers[address + 4 * i] = values[i];
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_ReadMemory(uint8_t number, uint32_t address, uint32_t length, void* buffer) {
    Call& c = Record("ReadMemory", number);
    c.address = address;
    c.length = length;
    c.pointer = buffer;
    if (gScript.readMemory != GEV_STATUS_SUCCESS) return gScript.readMemory;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = MemoryByte(address + i);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_WriteMemory(uint8_t number, uint32_t address, uint32_t length, const void* buffer) {
    Call& c = Record("WriteMemory", number);
    c.address = address;
    c.length = length;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    c.data.assign(bytes, bytes + length);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_GetXmlLength(uint8_t number, uint32_t* length) {
    Record("GetXmlLength", number);
    if (gScript.xmlLength != GEV_STATUS_SUCCESS) return gScript.xmlLength;
    *length = static_cast<uint32_t>(gScript.description.size());
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_GetXml(uint8_t number, char* buffer, uint32_t size) {
    Call& c = Record("GetXml", number);
    c.pointer = buffer;
    c.length = size;
    if (gScript.xml != GEV_STATUS_SUCCESS) return gScript.xml;
    std::memcpy(buffer, gScript.description.data(),
                std::min<size_t>(size, gScript.description.size()));
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_OpenStreamChannel(uint8_t number, uint32_t hostAddress, uint16_t hostPort,
                                 uint32_t channel) {
    Call& c = Record("OpenStreamChannel", number);
    c.value = hostAddress;
    c.values = {hostPort, channel};
    return gScript.openStream;
}

GEV_STATUS GEV_SetPacketDelay(uint8_t number, uint32_t delay) {
    Record("SetPacketDelay", number).value = delay;
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_StreamSetup(uint8_t number, uint32_t* packetSize, uint32_t frameTimeoutMs,
                           uint32_t socketBufferKB, uint32_t resend) {
    Call& c = Record("StreamSetup", number);
    c.pointer = packetSize;
    c.values = {frameTimeoutMs, socketBufferKB, resend};
    if (packetSize) *packetSize = 1500;
    return gScript.setup;
}

GEV_STATUS GEV_RegisterBuffer(uint8_t number, uint16_t index, void* payload, uint64_t capacity) {
    Call& c = Record("RegisterBuffer", number);
    c.address = index;
    c.pointer = payload;
    c.length = capacity;
    return gScript.registerBuffer;
}

GEV_STATUS GEV_StartAcquisition(uint8_t number, uint32_t frames, uint32_t payloadSize) {
    Call& c = Record("StartAcquisition", number);
    c.value = frames;
    c.length = payloadSize;
    return gScript.start;
}

GEV_STATUS GEV_StopAcquisition(uint8_t number) {
    Record("StopAcquisition", number);
    return gScript.stop;
}

GEV_STATUS GEV_WaitImage(uint8_t number, GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs) {
    Record("WaitImage", number).value = timeoutMs;
    if (gScript.images.empty()) return GEV_STATUS_IMAGE_TIMEOUT;
    const Image image = gScript.images.front();
    gScript.images.erase(gScript.images.begin());
    *info = image.info;
    if (image.reportsBuffer) *index = image.buffer;
    return image.status;
}

GEV_STATUS GEV_ReleaseImage(uint8_t number, uint8_t index) {
    Record("ReleaseImage", number).address = index;
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_GetStreamStatistics(uint8_t number, GEV_STREAM_STATISTICS* statistics) {
    Record("GetStreamStatistics", number);
    if (gScript.statisticsStatus != GEV_STATUS_SUCCESS) return gScript.statisticsStatus;
    *statistics = gScript.statistics;
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GEV_CloseStreamChannel(uint8_t number) {
    Record("CloseStreamChannel", number);
    return GEV_STATUS_SUCCESS;
}

const char* GEV_StatusName(GEV_STATUS) {
    return nullptr;
}

} // extern "C"

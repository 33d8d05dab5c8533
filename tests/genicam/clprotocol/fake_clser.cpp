// A maker's serial library for the loader's tests: FAKE_PORTS ports named "port<i>", each with
// the fake camera behind it. Variants leave functions out (FAKE_NO_AVAIL: no byte count and no
// error texts; FAKE_NO_WRITE: no write, so the loader must skip it) or fail the port query
// (FAKE_BAD_PORT_ID). The reads keep the interface's rule: exactly the count asked, or a
// time-out that consumes nothing.
#include "fake_camera.h"
#include "sdk/clserial/clserial.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Port {
    fakecam::Camera camera;
    std::deque<uint8_t> toHost;
    uint32_t baud = CL_BAUDRATE_9600;
    bool inUse = false;
};

std::mutex gMutex; // guards every port
std::condition_variable gArrived;
Port gPorts[FAKE_PORTS];

CLINT32 CopyText(const char* text, CLINT8* buffer, CLUINT32* size) {
    const CLUINT32 needed = static_cast<CLUINT32>(std::strlen(text) + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        return CL_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text, needed);
    *size = needed;
    return CL_ERR_NO_ERR;
}

} // namespace

FAKE_EXPORT CLINT32 clGetManufacturerInfo(CLINT8* name, CLUINT32* size, CLUINT32* version) {
    *version = CL_DLL_VERSION_1_1;
    return CopyText(FAKE_MANUFACTURER, name, size);
}

FAKE_EXPORT CLINT32 clGetNumSerialPorts(CLUINT32* count) {
    *count = FAKE_PORTS;
    return CL_ERR_NO_ERR;
}

FAKE_EXPORT CLINT32 clGetSerialPortIdentifier(CLUINT32 index, CLINT8* id, CLUINT32* size) {
#ifdef FAKE_BAD_PORT_ID
    if (index == FAKE_PORTS - 1) return CL_ERR_INVALID_INDEX;
#endif
    if (index >= FAKE_PORTS) return CL_ERR_INVALID_INDEX;
    const std::string text = "port" + std::to_string(index);
    return CopyText(text.c_str(), id, size);
}

FAKE_EXPORT CLINT32 clSerialInit(CLUINT32 index, void** ref) {
    if (index >= FAKE_PORTS) return CL_ERR_INVALID_INDEX;
    std::lock_guard lock(gMutex);
    if (gPorts[index].inUse) return CL_ERR_PORT_IN_USE;
    gPorts[index].inUse = true;
    gPorts[index].toHost.clear();
    *ref = &gPorts[index];
    return CL_ERR_NO_ERR;
}

FAKE_EXPORT void clSerialClose(void* ref) {
    std::lock_guard lock(gMutex);
    static_cast<Port*>(ref)->inUse = false;
}

#ifndef FAKE_NO_WRITE
FAKE_EXPORT CLINT32 clSerialWrite(void* ref, CLINT8* buffer, CLUINT32* size, CLUINT32) {
    std::lock_guard lock(gMutex);
    Port& port = *static_cast<Port*>(ref);
    for (auto& reply :
         port.camera.Receive(reinterpret_cast<const uint8_t*>(buffer), *size, port.baud))
        port.toHost.insert(port.toHost.end(), reply.bytes.begin(), reply.bytes.end());
    gArrived.notify_all();
    return CL_ERR_NO_ERR;
}
#endif

FAKE_EXPORT CLINT32 clSerialRead(void* ref, CLINT8* buffer, CLUINT32* size, CLUINT32 timeoutMs) {
    std::unique_lock lock(gMutex);
    Port& port = *static_cast<Port*>(ref);
    if (!gArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return port.toHost.size() >= *size; })) {
        *size = 0;
        return CL_ERR_TIMEOUT;
    }
    for (CLUINT32 i = 0; i < *size; ++i) {
        buffer[i] = static_cast<CLINT8>(port.toHost.front());
        port.toHost.pop_front();
    }
    return CL_ERR_NO_ERR;
}

#ifndef FAKE_NO_AVAIL
FAKE_EXPORT CLINT32 clGetNumBytesAvail(void* ref, CLUINT32* count) {
    std::lock_guard lock(gMutex);
    *count = static_cast<CLUINT32>(static_cast<Port*>(ref)->toHost.size());
    return CL_ERR_NO_ERR;
}

FAKE_EXPORT CLINT32 clGetErrorText(CLINT32 code, CLINT8* text, CLUINT32* size) {
    if (code == CL_ERR_PORT_IN_USE) return CopyText("port taken (fake)", text, size);
    return CL_ERR_ERROR_NOT_FOUND;
}
#endif

FAKE_EXPORT CLINT32 clFlushPort(void* ref) {
    std::lock_guard lock(gMutex);
    static_cast<Port*>(ref)->toHost.clear();
    return CL_ERR_NO_ERR;
}

FAKE_EXPORT CLINT32 clGetSupportedBaudRates(void*, CLUINT32* rates) {
    *rates = 0x1F;
    return CL_ERR_NO_ERR;
}

FAKE_EXPORT CLINT32 clSetBaudRate(void* ref, CLUINT32 rate) {
    if (!(rate & 0x1F)) return CL_ERR_BAUD_RATE_NOT_SUPPORTED;
    std::lock_guard lock(gMutex);
    static_cast<Port*>(ref)->baud = rate;
    return CL_ERR_NO_ERR;
}

// A recording stand-in for the USB3 Vision library, linked in place of sdk/u3v by the plug-in's
// unit tests: every call is recorded with its arguments, and each result is scripted. Status
// names are not faked: U3V_StatusName comes from the library's own table (u3v_status).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/u3v/u3v.h"

namespace fakeu3v {

struct Call {
    std::string name;
    uint64_t address = 0;          // register address; device number for U3V_GetDeviceInfo
    uint64_t length = 0;           // register length; capacity for images; level mask for opens
    uint32_t value = 0;            // time-out, frame count or transfer size
    std::vector<uint8_t> data;     // bytes written
    const void* pointer = nullptr; // handle, path or payload address passed
};

struct Script {
    U3V_STATUS discovery = GENCP_SUCCESS;
    uint16_t deviceCount = 0;
    U3V_STATUS deviceInfo = GENCP_SUCCESS;
    U3V_DEVICE_INFO info{};
    U3V_STATUS openDevice = GENCP_SUCCESS;
    U3V_STATUS openControl = GENCP_SUCCESS;
    U3V_STATUS readXml = GENCP_SUCCESS;
    std::string xml;
    U3V_STATUS openStream = GENCP_SUCCESS;
    uint32_t transferSize = 0x10000;
    U3V_STATUS acquisitionStart = GENCP_SUCCESS;
    // Results of the next U3V_GetImage calls in order; success once they run out.
    std::vector<U3V_STATUS> images;
    // Results of the next U3V_WriteMem and U3V_ReadMem calls in order; success after.
    std::vector<U3V_STATUS> writes;
    std::vector<U3V_STATUS> reads;
    // A message the library sends to the log callback when a device opens.
    uint32_t openMessageLevel = 0;
    std::string openMessage;
};

// The script and the record of the calls; Reset() starts both afresh.
Script& Scripted();
std::vector<Call>& Calls();
void Reset();
// The recorded calls of one function, in order.
std::vector<Call> CallsOf(const std::string& name);

// Handles the stand-in gives out.
U3V_HDEVICE DeviceHandle();
U3V_HCONTROL ControlHandle();
U3V_HSTREAM StreamHandle();

// The byte U3V_GetImage fills an image with, and its time stamp: both from the image number.
inline uint8_t ImageByte(uint64_t n) {
    return static_cast<uint8_t>(0x40 + n);
}
inline uint64_t ImageTimestamp(uint64_t n) {
    return 1000000 + n;
}

} // namespace fakeu3v

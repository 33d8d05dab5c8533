// The SDI capture-card layer: the calls the SDI capture plug-in makes of the card's SDK.
//
// Devices are the simulated capture cards first (one per simulated SDI camera, showing its
// video; only with TARSEL_SIMULATE=sdi), then the V4L2 video-capture devices of the system
// (/dev/video*), in number order. A running device calls its preview function on a thread of
// its own for every frame, with the frame in 4:2:2 order Y0 U Y1 V (YUYV: the luma samples are
// the even bytes).
//
// Thread safety: enumeration may be called from any thread; one device is driven from one
// thread at a time (create, register, run, stop, destroy), while its preview function runs on
// the device's thread. Stop and Destroy return only after the last preview call has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qcap {

enum Status : int {
    kOk = 0,
    kError = 1,           // the device or the system refused (see the debug output)
    kNoDevice = 2,        // no device at that index
    kInvalidArgument = 3, // a null handle or pointer
    kUnsupported = 4,     // the device gives no 4:2:2 frames
};

struct DeviceInfo {
    uint64_t id = 0;      // stable while the device is present
    std::string name;     // the card's own name
    std::string location; // "/dev/video0", or "simulated:0"
};

// The identifiers of all devices, in enumeration order.
Status EnumerateDevices(std::vector<uint64_t>* ids);
// Device `index` of the enumeration.
Status GetDeviceInfo(uint32_t index, DeviceInfo* info);

struct Device;

// Sample time: the frame's capture time in nanoseconds (device clock for simulated cards,
// the driver's buffer time stamp for V4L2 devices). `frame` is valid during the call only.
using PreviewFn = void (*)(double sampleTime, uint8_t* frame, size_t length, void* context);

// Creates device `index` of the enumeration. `model` names the card model the caller expects
// (kept for the debug output; any card of the enumeration answers), `window` is where the SDK
// would draw (unused: null), `previewFrames` non-zero asks for the preview function to be
// called, `audio` non-zero would also capture sound (not supported: must be 0).
Status CreateDevice(const char* model, uint32_t index, void* window, int previewFrames, int audio,
                    Device** device);
Status RegisterVideoPreviewCallback(Device* device, PreviewFn function, void* context);
Status Run(Device* device);
Status Stop(Device* device);
Status Destroy(Device* device);

} // namespace qcap

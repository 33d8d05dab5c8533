// One discovered device: an entry of the device list.
#pragma once

#include <cstdint>
#include <string>

#include "hwproducer.h"
#include "hwthread.h"

namespace tarsel {

// Guards every descriptor's inUse flag: devices on different threads may open the same entry.
Mutex& EntryLock();

// DeviceKind values of the producer table, and of GenTL producers found on GENICAM_GENTL64_PATH.
enum DeviceKind : int32_t {
    kKindGenTlPath = 0x8000,
    kKindCoaxlink = 0x8001,
    kKindKyfg = 0x8002,
    kKindUsbcam = 0x1001,
    kKindUsbnat = 0x1002,
    kKindGrabSapera = 0x2001,
    kKindGrabMultiCam = 0x2002,
    kKindGrabMil = 0x2003,
    kKindGrabFgl = 0x2004,
    kKindGrabAcap = 0x2005,
    kKindEthcam = 0x4001,
    kKindVidcap = 0x10001,
};

// Entry points a HW* producer may export beyond the fifteen, bound by name with them; null when
// the file does not export them.
struct HwOptionalCalls {
    HWDSGetStatistics_t HWDSGetStatistics = nullptr;
    HWForceIp_t HWForceIp = nullptr;
    HWDevicePresent_t HWDevicePresent = nullptr;
};

class HwDescriptor {
public:
    virtual ~HwDescriptor() = default;

    void* calls = nullptr;   // the producer row's entry-point table (jx_calls or tl_calls)
    void* context = nullptr; // HW* producers: address of the row's module handle;
                             // GenTL producers: the interface handle the device was found under
    int32_t kind = 0;        // DeviceKind
    int32_t portClass = 0;   // 2 GenTL, 4 Camera Link, 8 USB3, 16 GigE, 32 custom
    int32_t index = 0;       // the number by which the producer knows the device
    bool inUse TARSEL_GUARDED_BY(EntryLock()) = false; // held by an open device
    std::string producerPath;
    std::string name; // the key of DeviceOpen
    // HW* producers: the row's optional entry points; null for devices of other producers.
    const HwOptionalCalls* optional = nullptr;
};

} // namespace tarsel

// HwDevice: an open device of the function interface.
#pragma once

#include "hwproducer.h"
#include "tarsel.h"

namespace tarsel {

class HwDescriptor;

// Port classes chosen by DeviceKind.
enum class PortType { U3, Consumer, Cl, G1, Custom };

} // namespace tarsel

class HwDevice : public HwObject {
public:
    // Opens the device: 0, -1004 when the entry is held by another open device, -1002 when the
    // port or the node map could not be built.
    virtual int Open() = 0;
};

namespace tarsel {

// Creates the device object of `type` for the entry; null when no such device can be built.
HwDevice* NewDevice(PortType type, HwDescriptor& entry, FeatureNotify callback, void* context);

} // namespace tarsel

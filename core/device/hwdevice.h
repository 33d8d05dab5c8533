// HwDevice: an open device of the function interface.
//
// The device model (HwDeviceT<Port, Calls>) implements this; streams reach their device only
// through it, so stream code and tests do not depend on a particular port.
#pragma once

#include <cstdint>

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

    // The device-list entry this device was opened from.
    virtual tarsel::HwDescriptor& Descriptor() = 0;

    // The producer's two handles, as HWOpenDevice returned them (null where unused).
    virtual void* DeviceHandle() = 0;
    virtual void* ControlHandle() = 0;

    // Camera Link devices write the frame-grabber configuration file name (at most 255
    // characters and a zero); other devices leave the zero-filled buffer as it is.
    virtual void ConfigFileName(char (&name)[256]) { (void)name; }

    // Feature access for streams, with the status codes of the property functions: -1003 when
    // the device has no such feature.
    virtual bool HasFeature(const char* name) = 0;
    // Integers; for an enumeration the integer value of its current entry.
    virtual int ReadFeatureInteger(const char* name, int64_t* value) = 0;
    virtual int WriteFeatureInteger(const char* name, int64_t value) = 0;
    virtual int ExecuteFeature(const char* name) = 0;
};

namespace tarsel {

// Creates the device object of `type` for the entry; null when no such device can be built.
HwDevice* NewDevice(PortType type, HwDescriptor& entry, FeatureNotify callback, void* context);

} // namespace tarsel

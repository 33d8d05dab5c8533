#include "core/device/hwdevice.h"

namespace tarsel {

HwDevice* NewDevice(PortType, HwDescriptor&, FeatureNotify, void*) {
    return nullptr; // device classes join as their ports are built
}

} // namespace tarsel

#include "core/device/hwdevicebase.h"
#include "core/ioDriver/hwportcustom.h"

namespace tarsel {

HwDevice* NewDevice(PortType type, HwDescriptor& entry, FeatureNotify callback, void* context) {
    switch (type) {
    case PortType::Custom:
        return new HwDeviceT<CustomPort, jx_calls>(entry, callback, context);
    default:
        return nullptr; // each port type joins here as its port class is built
    }
}

} // namespace tarsel

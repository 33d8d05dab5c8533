#include "core/device/hwdevicebase.h"
#include "core/ioDriver/hwportcl.h"
#include "core/ioDriver/hwportconsumer.h"
#include "core/ioDriver/hwportcustom.h"
#include "core/ioDriver/hwportg1.h"
#include "core/ioDriver/hwportu3.h"

namespace tarsel {

HwDevice* NewDevice(PortType type, HwDescriptor& entry, FeatureNotify callback, void* context) {
    switch (type) {
    case PortType::Consumer:
        return new HwDeviceT<ConsumerPort, tl_calls>(entry, callback, context);
    case PortType::Cl:
        return new HwDeviceT<ClPort, jx_calls>(entry, callback, context);
    case PortType::U3:
        return new HwDeviceT<U3Port, jx_calls>(entry, callback, context);
    case PortType::G1:
        return new HwDeviceT<G1Port, jx_calls>(entry, callback, context);
    case PortType::Custom:
        return new HwDeviceT<CustomPort, jx_calls>(entry, callback, context);
    }
    return nullptr;
}

} // namespace tarsel

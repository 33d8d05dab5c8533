// The simulated SDI cameras of the process: as many as TARSEL_SIMULATE asks for.
#include "sdk/sdisim/sdisim.h"

#include "platform/debug.h"
#include "sim/simulate.h"

namespace sdisim {

namespace {

struct Cameras {
    std::vector<std::unique_ptr<Device>> devices; // the cameras that could start, in order
    std::vector<PortInfo> ports;                  // by the same index
};

Cameras* StartCameras() {
    auto* cameras = new Cameras;
    const int count = sim::SimulatedDeviceCount("sdi");
    for (int k = 0; k < count; ++k) {
        std::string error;
        std::unique_ptr<Device> device = Device::Start(k, &error);
        if (!device) {
            platform::DebugPrintf("sdisim: simulated SDI camera %d is missing: %s\n", k,
                                  error.c_str());
            continue;
        }
        const std::string name = device->PortName();
        cameras->ports.push_back(PortInfo{device->SlavePath(), name,
                                          "Simulated SDI Camera (" + name + ")",
                                          "Simulated SDI Camera"});
        cameras->devices.push_back(std::move(device));
    }
    return cameras;
}

// Started by the first caller (a function-local static is initialised once, whichever thread
// comes first) and never destroyed: a capture card's thread may still wait for a camera's
// frame while the process ends.
Cameras& TheCameras() {
    static Cameras* const cameras = StartCameras();
    return *cameras;
}

} // namespace

int CameraCount() {
    return static_cast<int>(TheCameras().devices.size());
}

std::vector<PortInfo> Ports() {
    return TheCameras().ports;
}

sim::Camera* CameraAt(int k) {
    Cameras& cameras = TheCameras();
    if (k < 0 || static_cast<size_t>(k) >= cameras.devices.size()) return nullptr;
    return &cameras.devices[static_cast<size_t>(k)]->Camera();
}

} // namespace sdisim

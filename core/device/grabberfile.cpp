#include "core/device/grabberfile.h"

#include <cstring>
#include <string>

#include "core/base/hwdescriptor.h"
#include "core/device/hwdevicebase.h"
#include "genicam/clprotocol/clprotocol.h"
#include "genicam/ienumeration.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace tarsel {

namespace {

const char* vendorFile(int kind) {
    switch (kind) {
    case kKindGrabSapera:
        return "Dalsa.ccf";
    case kKindGrabMultiCam:
        return "Euresys.cam";
    case kKindGrabMil:
        return "Matrox.dcf";
    case kKindGrabFgl:
        return "Silicon.mcf";
    case kKindGrabAcap:
        return "AVal.ini";
    default:
        return nullptr;
    }
}

genicam::IEnumeration* enumeration(HwDeviceBase* device, const char* name) {
    return dynamic_cast<genicam::IEnumeration*>(device->NodeMap().GetNode(name));
}

} // namespace

int ChooseGrabberFile(HwDeviceBase* device, int kind, char (&path)[256]) {
    const char* vendor = vendorFile(kind);
    if (!vendor) return GC_ERR_ABORT;
    if (!device || !device->IsOpen()) return GC_ERR_NOT_INITIALIZED;

    clprotocol::CDeviceID id;
    id.FromString(device->DeviceId());
    platform::DebugPrintf("@@@model:%s,  %s\n", id.GetCameraModel().c_str(),
                          id.GetCameraFamily().c_str());

    std::string name;
    try {
        if (device->NodeMap().GetNode("AcquisitionLineRate"))
            name = "lm8k_";
        else if (id.GetCameraModel() == "OXR-6500-M-G-CL")
            name = "am65M_";
        else
            name = "am45M_";

        int64_t depth = 8;
        if (genicam::IEnumeration* format = enumeration(device, "PixelFormat"))
            depth = format->GetIntValue();

        if (genicam::IEnumeration* configuration = enumeration(device, "ClConfiguration")) {
            static const char* const kWords[] = {"Base", "Medium", "Full", "DBase", "Eighty"};
            const int64_t value = configuration->GetIntValue();
            if (value < 0 || value > 4) return GC_ERR_INVALID_VALUE;
            name += kWords[value];
        } else {
            name += depth == 10 || depth == 12 || depth == 14 || depth == 16 ? "Medium" : "Full";
        }
        name += depth >= 9 && depth <= 16 ? "16_" : "8_";
        name += vendor;
    } catch (const std::exception& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_ERROR;
    }

    const std::string full = id.GetDriverDirectory() + "/../../Config/" + name;
    // A cut path would name another file: refuse it instead.
    if (full.size() >= sizeof path) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(path, full.c_str(), full.size() + 1);
    platform::DebugPrintf("frameGrabberFile:%s\n", path);
    return 0;
}

} // namespace tarsel

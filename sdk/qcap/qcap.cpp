// The calls of the capture-card layer: argument checks and the device list, in front of the
// two kinds of device (the simulated cards, V4L2 nodes).
#include "sdk/qcap/qcap.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug.h"
#include "sdk/qcap/backend.h"
#include "sdk/qcap/v4l2.h"
#include "sdk/sdisim/sdisim.h"

namespace qcap {

struct Device {
    Device(std::string name, bool previewFrames) : model(std::move(name)), preview(previewFrames) {}
    const std::string model;
    Preview preview;                  // outlives the backend, whose thread uses it
    std::unique_ptr<Backend> backend; // never null once created
};

namespace {

// Simulated cards carry "SDI" in the top bytes of their identifier, their camera's number below.
constexpr uint64_t kSimulatedIdBase = 0x5344490000000000ull;

struct Entry {
    DeviceInfo info;
    int simulated = -1; // the camera of a simulated card; -1 for a V4L2 node
};

// The enumeration: simulated cards first, then the system's capture nodes.
std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    const int cameras = sdisim::CameraCount();
    for (int k = 0; k < cameras; ++k) {
        Entry e;
        e.info.id = kSimulatedIdBase | static_cast<uint64_t>(k);
        e.info.name = "Simulated SDI capture " + std::to_string(k);
        e.info.location = "simulated:" + std::to_string(k);
        e.simulated = k;
        entries.push_back(std::move(e));
    }
    for (VideoNode& node : VideoCaptureNodes()) {
        Entry e;
        e.info.id = node.id;
        e.info.name = std::move(node.name);
        e.info.location = std::move(node.path);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<Entry> EntryAt(uint32_t index) {
    std::vector<Entry> entries = Entries();
    if (index >= entries.size()) return std::nullopt;
    return std::move(entries[index]);
}

} // namespace

Status EnumerateDevices(std::vector<uint64_t>* ids) {
    if (!ids) return kInvalidArgument;
    std::vector<uint64_t> found;
    for (const Entry& e : Entries())
        found.push_back(e.info.id);
    *ids = std::move(found);
    return kOk;
}

Status GetDeviceInfo(uint32_t index, DeviceInfo* info) {
    if (!info) return kInvalidArgument;
    std::optional<Entry> entry = EntryAt(index);
    if (!entry) return kNoDevice;
    *info = std::move(entry->info);
    return kOk;
}

Status CreateDevice(const char* model, uint32_t index, void* window, int previewFrames, int audio,
                    Device** device) {
    if (!device) return kInvalidArgument;
    *device = nullptr;
    if (!model) return kInvalidArgument;
    if (audio != 0) {
        platform::DebugPrintf("qcap: %s: no sound capture\n", model);
        return kUnsupported;
    }
    if (window) platform::DebugPrintf("qcap: %s: frames are not drawn into a window\n", model);
    std::optional<Entry> entry = EntryAt(index);
    if (!entry) {
        platform::DebugPrintf("qcap: %s: no capture device %u\n", model, index);
        return kNoDevice;
    }
    auto created = std::make_unique<Device>(model, previewFrames != 0);
    if (entry->simulated >= 0) {
        created->backend = OpenSimulatedCard(entry->simulated, created->preview);
        if (!created->backend) return kNoDevice; // the camera is gone
    } else {
        Status s = OpenVideoNode(entry->info.location, created->preview, &created->backend);
        if (s != kOk) return s;
    }
    platform::DebugPrintf("qcap: %s: device %u is %s at %s\n", model, index,
                          entry->info.name.c_str(), entry->info.location.c_str());
    *device = created.release();
    return kOk;
}

Status RegisterVideoPreviewCallback(Device* device, PreviewFn function, void* context) {
    if (!device || !function) return kInvalidArgument;
    device->preview.Set(function, context);
    return kOk;
}

Status Run(Device* device) {
    if (!device) return kInvalidArgument;
    return device->backend->Run();
}

Status Stop(Device* device) {
    if (!device) return kInvalidArgument;
    return device->backend->Stop();
}

Status Destroy(Device* device) {
    if (!device) return kInvalidArgument;
    // Refused from the device's own thread, which cannot wait for itself to end.
    if (Status s = device->backend->Stop(); s != kOk) return s;
    delete device;
    return kOk;
}

} // namespace qcap

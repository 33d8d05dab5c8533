// The library's calls: handle checks and the discovery list around the protocol objects.
#include "sdk/u3v/objects.h"
#include "sdk/u3v/u3v.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "hwthread.h"

using namespace u3v;

namespace {

// Live handles. A handle is looked up before each use, so a closed or forged handle gives
// DS_STATUS_INVALID_HANDLE instead of touching freed memory; the shared pointer keeps an
// object alive for a call that is still running when another thread closes it.
template <typename T> class Handles {
public:
    // The object's own address becomes the handle, so the key is taken before the move empties
    // `object`. While the entry stands the object is alive, and no other object of this type can
    // get the same address.
    T* Add(std::shared_ptr<T> object) {
        tarsel::MutexLocker lock(mutex_);
        T* key = object.get();
        objects_[key] = std::move(object);
        return key;
    }
    // The key is only compared, never dereferenced, so a stale or null handle simply finds
    // nothing. The caller gets its own reference, copied under the lock, and then works without
    // the lock: a slow transfer on one handle does not hold up calls on others.
    std::shared_ptr<T> Get(T* key) {
        tarsel::MutexLocker lock(mutex_);
        auto it = objects_.find(key);
        return it == objects_.end() ? nullptr : it->second;
    }
    // Hands the table's reference to the caller instead of dropping it here. If it is the last
    // one, the object is destroyed after the lock has been released. Closing the same handle twice
    // gives null the second time.
    std::shared_ptr<T> Remove(T* key) {
        tarsel::MutexLocker lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    tarsel::Mutex mutex_;
    std::map<T*, std::shared_ptr<T>> objects_ TARSEL_GUARDED_BY(mutex_);
};

Handles<U3vDevice> g_devices;
Handles<U3vControl> g_controls;
Handles<U3vStream> g_streams;

tarsel::Mutex g_discoveryMutex;
// Replaced as a whole by each discovery. A device's number is its index here plus one, so numbers
// from an earlier discovery may mean another device afterwards.
std::vector<DeviceEntry> g_discovered TARSEL_GUARDED_BY(g_discoveryMutex);

// Where a control channel's device lives, for U3V_OpenStream's check that they belong together.
tarsel::Mutex g_ownerMutex;
// Weak, so that an entry does not by itself keep a transport alive.
std::map<U3vControl*, std::weak_ptr<Transport>> g_controlOwner TARSEL_GUARDED_BY(g_ownerMutex);

// Clears the whole field, then copies at most size - 1 bytes, so the text is always terminated: a
// field of 64 bytes keeps the first 63 characters of a longer text. `size` must be at least 1, or
// size - 1 would wrap round.
void CopyText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

// Callers read these structures by their byte layout, so a field that moves must stop the build
// rather than shift the texts behind it.
static_assert(offsetof(U3V_DEVICE_INFO, devicePath) == 8, "device path at byte 8");
static_assert(offsetof(U3V_DEVICE_INFO, modelName) == 85, "model name at byte 85");
static_assert(offsetof(U3V_DEVICE_INFO, serialNumber) == 341, "serial number at byte 341");
static_assert(sizeof(U3V_IMAGE_INFO) % 8 == 0 && offsetof(U3V_IMAGE_INFO, timestamp) == 8,
              "time stamp in the second 64-bit word");

extern "C" {

U3V_STATUS U3V_DiscoveryDevices(uint16_t* count) {
    if (!count) return GENCP_INVALID_PARAMETER;
    // Both backends are enumerated before the lock is taken, so other calls can use the previous
    // list meanwhile. USB devices get the lower numbers, simulated ones follow.
    std::vector<DeviceEntry> found = UsbBackend().Enumerate();
    for (auto& e : EmulatedBackend().Enumerate())
        found.push_back(std::move(e));
    // Numbers and count are 16 bits wide: 65536 entries would be reported as 0.
    if (found.size() > 0xFFFF) found.resize(0xFFFF);
    tarsel::MutexLocker lock(g_discoveryMutex);
    g_discovered = std::move(found);
    *count = static_cast<uint16_t>(g_discovered.size());
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_GetDeviceInfo(uint16_t number, U3V_DEVICE_INFO* info) {
    if (!info) return GENCP_INVALID_PARAMETER;
    tarsel::MutexLocker lock(g_discoveryMutex);
    // Numbers start at 1. With two devices found, 1 and 2 are valid and read entries 0 and 1;
    // before the first discovery the list is empty and no number is.
    if (number == 0 || number > g_discovered.size()) return DS_STATUS_DEVICE_NOT_FOUND;
    const DeviceEntry& e = g_discovered[number - 1];
    std::memset(info, 0, sizeof *info);
    info->number = number;
    info->vendorId = e.vendorId;
    info->productId = e.productId;
    info->speed = e.speed;
    info->simulated = e.simulated ? 1 : 0;
    CopyText(info->devicePath, sizeof info->devicePath, e.path);
    CopyText(info->modelName, sizeof info->modelName, e.model);
    CopyText(info->serialNumber, sizeof info->serialNumber, e.serial);
    CopyText(info->vendorName, sizeof info->vendorName, e.vendor);
    CopyText(info->deviceVersion, sizeof info->deviceVersion, e.version);
    CopyText(info->familyName, sizeof info->familyName, e.family);
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_OpenDevice(const char* path, U3V_HDEVICE* device, U3V_LOG_CALLBACK log,
                          uint32_t levelMask) {
    if (!path || !device) return GENCP_INVALID_PARAMETER;
    *device = nullptr;
    // Looks at no more than 256 bytes of the caller's text, even if it has no terminator.
    std::string name(path, strnlen(path, 256));
    DeviceEntry entry;
    bool known = false;
    {
        // Only a path from the latest discovery can be opened. The entry is copied out, so the
        // backend opens the device without the lock and a discovery on another thread cannot pull
        // the entry away.
        tarsel::MutexLocker lock(g_discoveryMutex);
        for (const auto& e : g_discovered)
            if (e.path == name) {
                entry = e;
                known = true;
            }
    }
    if (!known) return DS_STATUS_DEVICE_NOT_FOUND;
    // The answer if the backend fails without giving a reason of its own.
    uint16_t error = DS_STATUS_ERROR_USB_OPEN;
    Backend& backend = entry.simulated ? EmulatedBackend() : UsbBackend();
    std::unique_ptr<Transport> transport = backend.Open(name, &error);
    if (!transport) return error;
    auto d = std::make_shared<U3vDevice>();
    d->transport = std::move(transport);
    d->entry = entry;
    d->log = U3vLog{log, levelMask};
    d->log.Write(U3V_LOG_INFO, "Opened %s (%s %s)", entry.path.c_str(), entry.vendor.c_str(),
                 entry.model.c_str());
    *device = g_devices.Add(std::move(d));
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseDevice(U3V_HDEVICE device) {
    // Takes away the device handle only. Control and stream handles opened from it stay in their
    // own tables and are closed by their own calls.
    return g_devices.Remove(device) ? GENCP_SUCCESS : DS_STATUS_INVALID_HANDLE;
}

U3V_STATUS U3V_OpenControl(U3V_HDEVICE device, U3V_HCONTROL* control) {
    if (!control) return GENCP_INVALID_PARAMETER;
    *control = nullptr;
    auto d = g_devices.Get(device);
    if (!d) return DS_STATUS_INVALID_HANDLE;
    auto c = std::make_shared<U3vControl>(d->transport, d->log, d->entry.path);
    // The channel gets a handle only once this has succeeded; on failure the local pointer
    // discards it and `*control` stays null.
    U3V_STATUS s = c->Open();
    if (s != GENCP_SUCCESS) {
        d->log.Write(U3V_LOG_ERROR,
                     "Control channel of %s: bootstrap registers unreadable (0x%04X)",
                     d->entry.path.c_str(), s);
        return s;
    }
    {
        tarsel::MutexLocker lock(g_ownerMutex);
        // Recorded before the handle is handed out, so that a stream opened at once with it finds
        // the owner.
        g_controlOwner[c.get()] = d->transport;
    }
    *control = g_controls.Add(std::move(c));
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseControl(U3V_HCONTROL control) {
    if (!g_controls.Remove(control)) return DS_STATUS_INVALID_HANDLE;
    tarsel::MutexLocker lock(g_ownerMutex);
    g_controlOwner.erase(control);
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_ReadMem(U3V_HCONTROL control, uint64_t address, uint16_t length, void* buffer) {
    auto c = g_controls.Get(control);
    if (!c) return DS_STATUS_CONTROL_INTERFACE_NOT_OPEN;
    // A null buffer is accepted with length 0, which becomes an empty span.
    if (!buffer && length) return GENCP_INVALID_PARAMETER;
    return c->Read(address, std::span(static_cast<uint8_t*>(buffer), length));
}

U3V_STATUS U3V_WriteMem(U3V_HCONTROL control, uint64_t address, uint16_t length,
                        const void* buffer) {
    auto c = g_controls.Get(control);
    if (!c) return DS_STATUS_CONTROL_INTERFACE_NOT_OPEN;
    if (!buffer && length) return GENCP_INVALID_PARAMETER;
    return c->Write(address, std::span(static_cast<const uint8_t*>(buffer), length));
}

U3V_STATUS U3V_ReadXml(U3V_HCONTROL control, const char** text, uint32_t* length, uint32_t entry) {
    if (!text || !length) return GENCP_INVALID_PARAMETER;
    auto c = g_controls.Get(control);
    if (!c) return DS_STATUS_CONTROL_INTERFACE_NOT_OPEN;
    return c->ReadXml(entry, text, length);
}

U3V_STATUS U3V_OpenStream(U3V_HDEVICE device, U3V_HCONTROL control, U3V_HSTREAM* stream, uint32_t) {
    if (!stream) return GENCP_INVALID_PARAMETER;
    *stream = nullptr;
    auto d = g_devices.Get(device);
    if (!d) return DS_STATUS_INVALID_HANDLE;
    auto c = g_controls.Get(control);
    if (!c) return DS_STATUS_CONTROL_INTERFACE_NOT_OPEN;
    {
        tarsel::MutexLocker lock(g_ownerMutex);
        auto it = g_controlOwner.find(c.get());
        // Compares transport objects, not paths. Each U3V_OpenDevice makes its own transport, so a
        // control channel from a second open of the same path is refused too. An expired owner
        // locks to null and does not match.
        if (it == g_controlOwner.end() || it->second.lock() != d->transport)
            return DS_STATUS_INVALID_HANDLE; // the control channel belongs to another device
    }
    // The transport must offer a stream, and the control channel must report at least one stream
    // channel and a nonzero SIRM address, before the interface is opened.
    if (!d->transport->HasStream() || c->StreamChannels() == 0 || c->SirmAddress() == 0)
        return DS_STATUS_NO_STREAM_INTERFACE_AVAILABLE;
    if (d->transport->OpenStream() != TransferResult::Ok) {
        d->log.Write(U3V_LOG_ERROR, "Stream interface of %s cannot be opened",
                     d->entry.path.c_str());
        return DS_STATUS_ERROR_OPEN_STREAM_INTERFACE;
    }
    *stream = g_streams.Add(std::make_shared<U3vStream>(d->transport, c));
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_CloseStream(U3V_HSTREAM stream) {
    // Removed first, so that no new call finds the stream while it is being stopped.
    auto s = g_streams.Remove(stream);
    if (!s) return DS_STATUS_INVALID_HANDLE;
    s->Stop(nullptr, nullptr); // waits for a running U3V_GetImage, which the stop ends
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_GetTransferSize(U3V_HSTREAM stream, uint32_t* size) {
    if (!size) return GENCP_INVALID_PARAMETER;
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    *size = s->TransferSize();
    return GENCP_SUCCESS;
}

U3V_STATUS U3V_SetTransferSize(U3V_HSTREAM stream, uint32_t size) {
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    return s->SetTransferSize(size);
}

U3V_STATUS U3V_AcquisitionStart(U3V_HSTREAM stream, uint32_t frames) {
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    return s->Start(frames);
}

U3V_STATUS U3V_AcquisitionStop(U3V_HSTREAM stream, uint32_t* delivered, uint32_t* lost) {
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    return s->Stop(delivered, lost);
}

U3V_STATUS U3V_GetImage(U3V_HSTREAM stream, void* payload, uint32_t timeoutMs,
                        U3V_IMAGE_INFO* info) {
    // `s` holds the stream for the whole wait while the table's lock is already free, so another
    // thread can stop or close the stream in the meantime.
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    return s->GetImage(static_cast<uint8_t*>(payload), timeoutMs, info);
}

U3V_STATUS U3V_GetImageBounded(U3V_HSTREAM stream, void* payload, uint64_t capacity,
                               uint32_t timeoutMs, U3V_IMAGE_INFO* info) {
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    // Unlike U3V_GetImage, passes the buffer's capacity on to the stream.
    return s->GetImage(static_cast<uint8_t*>(payload), capacity, timeoutMs, info);
}

U3V_STATUS U3V_GetStreamStatistics(U3V_HSTREAM stream, U3V_STREAM_STATISTICS* statistics) {
    auto s = g_streams.Get(stream);
    if (!s) return DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    if (!statistics) return GENCP_INVALID_PARAMETER;
    s->Statistics(statistics);
    return GENCP_SUCCESS;
}

} // extern "C"

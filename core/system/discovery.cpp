// Discovery over the producer table: binding HW* or GenTL entry points and asking each producer
// for its devices.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/ioDriver/gentltrace.h"
#include "core/ioDriver/tlcalls.h"
#include "core/base/clportids.h"
#include "core/system/hwsystem.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "platform/library.h"

namespace tarsel {
namespace {

// Loads the producer and binds the fifteen names into `calls`; false when it does not load.
bool loadAndBind(const char* producerPath, void* calls, void** module) {
    std::string error;
    void* handle = platform::LoadLibrary(producerPath, &error);
    if (!handle) return false;
    *module = handle;
    auto** table = static_cast<void**>(calls);
    for (int i = 0; i < kHwEntryPointCount; ++i)
        table[i] = platform::GetProcAddress(handle, kHwEntryPointNames[i]);
    return true;
}

void appendDescriptor(DeviceList* list, int kind, int portClass, int index, const char* name,
                      const char* producerPath, void* calls, void* context) {
    auto* d = new (std::nothrow) HwDescriptor;
    if (!d) return; // a failed allocation skips the device
    d->calls = calls;
    d->context = context;
    d->kind = kind;
    d->portClass = portClass;
    d->index = index;
    d->producerPath = producerPath;
    d->name = name;
    HwLockGuard guard(list->lock());
    try {
        list->push_back(d);
    } catch (...) {
        delete d;
    }
}

// Steps 3 and 4 of the indexed discovery over a bound table: the count, then a descriptor for
// every index the producer describes.
void enumerateIndexed(DeviceList* list, const char* producerPath, int kind, int portClass,
                      void* calls, void** module) {
    auto* hw = static_cast<jx_calls*>(calls);
    if (!hw->HWDiscoveryDevices) return;
    int count = 0;
    hw->HWDiscoveryDevices(&count);
    if (!hw->HWEnsureGrabberServer) return;
    for (int i = 0; i < count; ++i) {
        char name[512];
        std::memset(name, 0, sizeof name);
        if (hw->HWEnsureGrabberServer(i, name) != 0) continue;
        name[sizeof name - 1] = '\0'; // a producer that fills all 512 bytes gets cut, not overrun
        appendDescriptor(list, kind, portClass, i, name, producerPath, calls, module);
    }
}

int discoverIndexed(DeviceList* list, const char* producerPath, int kind, void* calls,
                    void** module, int minKind, int maxKind, int portClass, bool traceNull) {
    if (kind < minKind || kind > maxKind) return -1009;
    if (!loadAndBind(producerPath, calls, module)) {
        if (traceNull) platform::DebugOutput("nullptr\n");
        return -1006;
    }
    enumerateIndexed(list, producerPath, kind, portClass, calls, module);
    return 0;
}

} // namespace

int DiscoverUsb3(DeviceList* list, const char* producerPath, int kind, void* calls, void** module) {
    return discoverIndexed(list, producerPath, kind, calls, module, 0x1000, 0x1003, 8, false);
}

int DiscoverGigE(DeviceList* list, const char* producerPath, int kind, void* calls, void** module) {
    return discoverIndexed(list, producerPath, kind, calls, module, 0x4000, 0x4002, 16, false);
}

int DiscoverCustom(DeviceList* list, const char* producerPath, int kind, void* calls,
                   void** module) {
    return discoverIndexed(list, producerPath, kind, calls, module, 0x10000, 0x10001, 32, true);
}

void BindOptionalCalls(ProducerEntry& row) {
    row.optional.HWDSGetStatistics = reinterpret_cast<HWDSGetStatistics_t>(
        platform::GetProcAddress(row.module, kHwStatisticsEntryPoint));
    row.optional.HWForceIp =
        reinterpret_cast<HWForceIp_t>(platform::GetProcAddress(row.module, kHwForceIpEntryPoint));
    row.optional.HWDevicePresent = reinterpret_cast<HWDevicePresent_t>(
        platform::GetProcAddress(row.module, kHwDevicePresentEntryPoint));
}

int RediscoverRow(DeviceList* list, ProducerEntry& row, const char* producerPath) {
    int portClass = 0;
    if (row.discover == DiscoverUsb3)
        portClass = 8;
    else if (row.discover == DiscoverGigE)
        portClass = 16;
    else if (row.discover == DiscoverCustom)
        portClass = 32;
    else
        return -1003;
    if (!row.table || !row.table[0]) return -1002;
    // The module slot is the row's own: the descriptors point at it as discovery's do.
    enumerateIndexed(list, producerPath, row.kind, portClass, row.table, &row.module);
    return 0;
}

int DiscoverCameraLink(DeviceList* list, const char* producerPath, int kind, void* calls,
                       void** module) {
    EnsureClPortIds();

    const char* variable = nullptr;
    const char* vendorMark = nullptr; // substring the identifier must contain (case-sensitive)
    switch (kind) {
    case kKindGrabSapera:
        variable = "SAPERADIR";
        vendorMark = "DALSA";
        break;
    case kKindGrabMultiCam:
        variable = "SAPERADIR";
        vendorMark = "EURESYS";
        break;
    case kKindGrabMil:
        variable = "MIL_Path";
        break;
    case kKindGrabFgl:
        variable = "SISODIR5";
        vendorMark = "Silicon";
        break;
    case kKindGrabAcap:
        variable = "AVALDATA";
        vendorMark = "AVALDATA";
        break;
    default:
        return -1009;
    }
    if (!std::getenv(variable)) return -1003;
    if (!loadAndBind(producerPath, calls, module)) return -1006;
    auto* hw = static_cast<jx_calls*>(calls);
    if (!hw->HWEnsureGrabberServer) return 0;

    int n = 0;
    for (const std::string& id : ClPortIds()) {
        if (vendorMark && id.find(vendorMark) == std::string::npos) continue;
        // The producer reads the identifier only; the copy keeps our list out of its reach.
        std::string text = id;
        const int result = hw->HWEnsureGrabberServer(n, text.data());
        switch (kind) {
        case kKindGrabSapera: // board numbers count every call and start at 1
            if (result == 0)
                appendDescriptor(list, kind, 4, n + 1, id.c_str(), producerPath, calls, module);
            ++n;
            break;
        case kKindGrabMil: // one server for every port
            if (result == 0)
                appendDescriptor(list, kind, 4, n, id.c_str(), producerPath, calls, module);
            break;
        default:
            if (result == 0) {
                appendDescriptor(list, kind, 4, n, id.c_str(), producerPath, calls, module);
                ++n;
            }
            break;
        }
    }
    return 0;
}

int DiscoverGenTL(DeviceList* list, const char* producerPath, int kind, void* calls,
                  void** module) {
    if (!producerPath) return 0;
    std::string error;
    void* handle = platform::LoadLibrary(producerPath, &error);
    if (!handle) return -1006;
    auto** table = static_cast<void**>(calls);
    for (size_t i = 0; i < kTlCallCount; ++i)
        table[i] = platform::GetProcAddress(handle, kTlCallNames[i]);
    auto& tl = *static_cast<tl_calls*>(calls);
    // A file found on the search path that is not a GenTL producer is left alone.
    if (kind == kKindGenTlPath && (!tl.GCInitLib || !tl.TLOpen)) {
        std::fill(table, table + kTlCallCount, nullptr);
        platform::FreeLibrary(handle);
        return -1003;
    }
    *module = handle;

    namespace trace = gentltrace;
    const auto step = [&tl](auto* entry, const char* description, int line, auto&& call) {
        return trace::Call(tl, entry, description, line, call);
    };
    TL_HANDLE hsys = GENTL_INVALID_HANDLE;
    bool8_t changed = 0;
    uint32_t interfaces = 0;
    if (!step(tl.GCInitLib, "verify success of ptl->GCInitLib()", 47, [](auto f) { return f(); }) ||
        !step(tl.TLOpen, "verify success of ptl->TLOpen(&hsys)", 48,
              [&](auto f) { return f(&hsys); }) ||
        !step(tl.TLUpdateInterfaceList,
              "verify success of ptl->TLUpdateInterfaceList(hsys, &list_changed, GENTL_INFINITE)",
              50, [&](auto f) { return f(hsys, &changed, GENTL_INFINITE); }) ||
        !step(tl.TLGetNumInterfaces, "verify success of ptl->TLGetNumInterfaces(hsys, &num_itfs)",
              52, [&](auto f) { return f(hsys, &interfaces); }))
        return -1;

    int found = 0;
    for (uint32_t i = 0; i < interfaces; ++i) {
        char interfaceId[1024] = {};
        size_t size = sizeof interfaceId;
        IF_HANDLE hitf = GENTL_INVALID_HANDLE;
        uint32_t devices = 0;
        if (!step(tl.TLGetInterfaceID,
                  "verify success of ptl->TLGetInterfaceID(hsys, itf_idx, itf_id, &id_size)", 56,
                  [&](auto f) { return f(hsys, i, interfaceId, &size); }))
            return -1;
        interfaceId[sizeof interfaceId - 1] = '\0';
        if (!step(tl.TLOpenInterface, "verify success of ret", 59,
                  [&](auto f) { return f(hsys, interfaceId, &hitf); }) ||
            !step(tl.IFUpdateDeviceList,
                  "verify success of ptl->IFUpdateDeviceList(hitf, &list_changed, GENTL_INFINITE)",
                  64, [&](auto f) { return f(hitf, &changed, GENTL_INFINITE); }) ||
            !step(tl.IFGetNumDevices, "verify success of ptl->IFGetNumDevices(hitf, &num_devs)", 66,
                  [&](auto f) { return f(hitf, &devices); }))
            return -1;

        for (uint32_t j = 0; j < devices; ++j) {
            char deviceId[1024] = {};
            size = sizeof deviceId;
            DEV_HANDLE hdev = GENTL_INVALID_HANDLE;
            PORT_HANDLE hport = GENTL_INVALID_HANDLE;
            if (!step(tl.IFGetDeviceID,
                      "verify success of ptl->IFGetDeviceID(hitf, dev_idx, dev_id, &id_size)", 70,
                      [&](auto f) { return f(hitf, j, deviceId, &size); }))
                return -1;
            deviceId[sizeof deviceId - 1] = '\0';
            if (!step(tl.IFOpenDevice, "verify success of ret", 73,
                      [&](auto f) { return f(hitf, deviceId, DEVICE_ACCESS_READONLY, &hdev); }) ||
                !step(tl.DevGetPort, "verify success of ret", 79,
                      [&](auto f) { return f(hdev, &hport); }))
                return -1;
            const std::string name = std::string(interfaceId) + ";" + deviceId;
            appendDescriptor(list, kind, 2, found, name.c_str(), producerPath, calls, hitf);
            ++found;
            if (!step(tl.DevClose, "verify success of ptl->DevClose(hdev)", 92,
                      [&](auto f) { return f(hdev); }))
                return -1;
        }
    }
    return found;
}

} // namespace tarsel

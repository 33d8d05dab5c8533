// Discovery over the producer table: binding HW* entry points and asking each producer for its
// devices.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/system/clportids.h"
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
                      const char* producerPath, void* calls, void** module) {
    auto* d = new (std::nothrow) HwDescriptor;
    if (!d) return; // a failed allocation skips the device
    d->calls = calls;
    d->context = module;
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

int DiscoverGenTL(DeviceList*, const char*, int, void*, void**) {
    // GenTL producers of other makers join discovery with the GenTL consumer port.
    return -1003;
}

} // namespace tarsel

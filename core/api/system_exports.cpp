// Exported functions of the device list and the shared release operation.
#include <cstring>
#include <new>

#include "core/base/copyout.h"
#include "core/device/hwdevice.h"
#include "core/device/hwdevicebase.h"
#include "core/system/hwsystem.h"
#include "tarsel.h"

using namespace tarsel;

namespace {

bool portTypeForKind(int32_t kind, PortType* type) {
    if (kind == 0x1001 || kind == 0x1002)
        *type = PortType::U3;
    else if (kind == 0x1003 || kind == 0x4002 || (kind >= 0x8000 && kind <= 0x8002))
        *type = PortType::Consumer;
    else if (kind >= 0x2001 && kind <= 0x2005)
        *type = PortType::Cl;
    else if (kind == 0x4001)
        *type = PortType::G1;
    else if (kind == 0x10001)
        *type = PortType::Custom;
    else
        return false;
    return true;
}

// A dotted quad, strictly: four decimal fields of 1 to 3 digits, each at most 255, without
// leading zeros, signs or spaces. The value in host byte order.
bool parseDottedQuad(const char* text, uint32_t* value) {
    if (!text) return false;
    uint32_t result = 0;
    const char* at = text;
    for (int field = 0; field < 4; ++field) {
        if (field > 0 && *at++ != '.') return false;
        const char* start = at;
        uint32_t number = 0;
        while (*at >= '0' && *at <= '9' && at - start < 3)
            number = number * 10 + static_cast<uint32_t>(*at++ - '0');
        const long digits = at - start;
        if (digits == 0 || number > 255 || (digits > 1 && *start == '0')) return false;
        result = (result << 8) | number;
    }
    if (*at != '\0') return false;
    *value = result;
    return true;
}

} // namespace

extern "C" {

TARSEL_API int EnumDevices(int* count) {
    try {
        HwSystem& system = System();
        system.EnsureDiscovered();
        if (count) *count = static_cast<int>(system.devices().size());
        return GC_ERR_SUCCESS;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API int GetDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) {
    try {
        DeviceList& list = System().devices();
        if (index < 0 || static_cast<size_t>(index) >= list.size()) return GC_ERR_INVALID_PARAMETER;
        const HwDescriptor& d = *list.at(static_cast<size_t>(index));
        switch (command) {
        case 1:
            if (type) *type = INFO_DATATYPE_STRING;
            return CopyOutText(buffer, size, d.name);
        case 2:
            if (type) *type = INFO_DATATYPE_INT32;
            return CopyOut(buffer, size, &d.kind, sizeof d.kind);
        case 3:
            if (type) *type = INFO_DATATYPE_INT32;
            return CopyOut(buffer, size, &d.portClass, sizeof d.portClass);
        default:
            return GC_ERR_NOT_IMPLEMENTED;
        }
    } catch (...) {
        return GC_ERR_INVALID_PARAMETER;
    }
}

TARSEL_API int DeviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                          const char* name) {
    try {
        DeviceList& list = System().devices();
        if (list.empty() || !name || !device) return GC_ERR_INVALID_PARAMETER;
        HwDescriptor* entry = nullptr;
        for (HwDescriptor* d : list) {
            if (d->name == name) {
                entry = d;
                break;
            }
        }
        if (!entry) return GC_ERR_INVALID_PARAMETER;
        PortType type;
        if (!portTypeForKind(entry->kind, &type)) return GC_ERR_INVALID_PARAMETER;
        HwDevice* created = NewDevice(type, *entry, callback, context);
        if (!created) return GC_ERR_NOT_INITIALIZED;
        *device = created;
        return created->Open();
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_NOT_INITIALIZED;
    }
}

TARSEL_API int DevicePresent(const char* name) {
    try {
        if (!name) return GC_ERR_INVALID_PARAMETER;
        for (HwDescriptor* d : System().devices())
            if (d->name == name) return EntryPresent(*d);
        return GC_ERR_INVALID_PARAMETER;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API int DeviceForceIp(int index, const char* ip, const char* subnet, const char* gateway) {
    try {
        HwSystem& system = System();
        DeviceList& list = system.devices();
        if (index < 0 || static_cast<size_t>(index) >= list.size()) return GC_ERR_INVALID_INDEX;
        HwDescriptor& entry = *list.at(static_cast<size_t>(index));
        if (entry.portClass != TARSEL_PORT_GIGE || !entry.optional || !entry.optional->HWForceIp)
            return GC_ERR_NOT_IMPLEMENTED;
        uint32_t address = 0, mask = 0, route = 0;
        if (!parseDottedQuad(ip, &address) || !parseDottedQuad(subnet, &mask) ||
            (gateway && *gateway && !parseDottedQuad(gateway, &route)))
            return GC_ERR_INVALID_PARAMETER;
        // An open device would lose its camera under it, and its entry cannot be rebuilt.
        {
            MutexLocker guard(EntryLock());
            if (entry.inUse) return GC_ERR_RESOURCE_IN_USE;
        }
        const int status = entry.optional->HWForceIp(entry.index, address, mask, route);
        if (status != 0) return status;
        // The camera answers at its new address now: the producer's list, and so ours, changed.
        system.RebuildRow(entry.calls);
        return GC_ERR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

// One release operation behind DeviceClose and StreamDelete: both handles point at an HwObject.
TARSEL_API int DeviceClose(HwDevice* device) {
    try {
        delete static_cast<HwObject*>(static_cast<void*>(device));
    } catch (...) {
    }
    return GC_ERR_SUCCESS;
}

// gcc warns that the alias's type differs from its target's; the two take one pointer each.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
#endif
TARSEL_API int StreamDelete(HwStream* stream) __attribute__((alias("DeviceClose")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // extern "C"

const char* TarselVersion() {
    return TARSEL_VERSION_TEXT;
}

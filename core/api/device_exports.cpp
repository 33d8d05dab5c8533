// Exported functions of open devices and their features.
#include <new>

#include "core/base/copyout.h"
#include "core/device/hwdevicebase.h"
#include "core/device/hwfeature.h"
#include "core/device/settings.h"
#include "tarsel.h"

using namespace tarsel;

namespace {

// The cast gives null both for a null handle and for a device of another class, so the single null
// test in the exports below covers either case.
HwDeviceBase* Model(HwDevice* device) {
    return dynamic_cast<HwDeviceBase*>(device);
}

} // namespace

extern "C" {

// Answers only while the device is open. Exceptions become codes here because callers come in
// through a C interface, which an exception must not cross.
TARSEL_API int GetXml(HwDevice* device, void* buffer, size_t* size) {
    try {
        HwDeviceBase* model = Model(device);
        if (!model || !model->IsOpen()) return GC_ERR_NOT_INITIALIZED;
        return CopyOutText(buffer, size, model->Xml());
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

// The device is tested before the output pointer, so with both bad the caller sees
// GC_ERR_NOT_INITIALIZED. When the lookup finds nothing, *feature keeps its old value.
TARSEL_API int GetFeature(HwDevice* device, HwFeature** feature, const char* name) {
    HwDeviceBase* model = Model(device);
    if (!model || !model->IsOpen()) return GC_ERR_NOT_INITIALIZED;
    if (!feature) return GC_ERR_INVALID_HANDLE;
    HwFeature* found = model->FindFeature(name);
    if (!found) return GC_ERR_NOT_IMPLEMENTED;
    *feature = found;
    return GC_ERR_SUCCESS;
}

// Finds the feature's place by a linear search of its device's list and hands out the one after
// it. With three features, passing the first or second succeeds; passing the third gives
// GC_ERR_ERROR with *next null, which ends a walk.
TARSEL_API int GetFeatureNext(HwFeature* feature, HwFeature** next) {
    if (!feature || !next) return GC_ERR_INVALID_HANDLE;
    *next = nullptr;
    if (!feature->device) return GC_ERR_ERROR;
    HwVector<HwFeature>& list = feature->device->Features();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list.at(i) == feature) {
            if (i + 1 >= list.size()) return GC_ERR_ERROR;
            *next = list.at(i + 1);
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_ERROR;
}

TARSEL_API int GetPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                               size_t* size) {
    try {
        return GetFeatureProperty(feature, property, type, buffer, size);
    } catch (...) {
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

TARSEL_API int SetPropertyInfo(HwFeature* feature, int property, const void* value, size_t* size) {
    if (!value) return GC_ERR_INVALID_BUFFER;
    if (!feature || property < 0) return GC_ERR_NOT_IMPLEMENTED;
    // Both ranges include their ends. These properties are read-only and get their own code, apart
    // from unknown ones; of the rest only TARSEL_PROP_VALUE reaches SetFeatureValue.
    if ((property >= TARSEL_PROP_INTERFACE_TYPE && property <= TARSEL_PROP_VISIBILITY) ||
        (property >= TARSEL_PROP_MINIMUM && property <= TARSEL_PROP_REPRESENTATION))
        return GC_ERR_ACCESS_DENIED;
    if (property != TARSEL_PROP_VALUE) return GC_ERR_NOT_IMPLEMENTED;
    try {
        return SetFeatureValue(feature, value, size);
    } catch (...) {
        return GC_ERR_INVALID_PARAMETER;
    }
}

// A closed device gives GC_ERR_INVALID_HANDLE here and in DeviceLoadSettings, not the
// GC_ERR_NOT_INITIALIZED of GetXml and GetFeature.
TARSEL_API int DeviceSaveSettings(HwDevice* device, const char* path) {
    try {
        HwDeviceBase* model = Model(device);
        if (!model || !model->IsOpen()) return GC_ERR_INVALID_HANDLE;
        return settings::SaveDeviceSettings(*model, path);
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

TARSEL_API int DeviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                                  void* context) {
    try {
        HwDeviceBase* model = Model(device);
        if (!model || !model->IsOpen()) return GC_ERR_INVALID_HANDLE;
        return settings::LoadDeviceSettings(*model, path, report, context);
    } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

} // extern "C"

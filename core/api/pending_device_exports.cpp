// Exported functions whose devices are not built yet; they move to their own file as that part of
// the library lands.
#include "tarsel.h"

extern "C" {

TARSEL_API int GetXml(HwDevice* device, void*, size_t*) {
    return device ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_NOT_INITIALIZED;
}
TARSEL_API int GetFeature(HwDevice* device, HwFeature** feature, const char*) {
    if (!device)
        return GC_ERR_NOT_INITIALIZED;
    return feature ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_HANDLE;
}
TARSEL_API int GetFeatureNext(HwFeature*, HwFeature** next) {
    if (next)
        *next = nullptr;
    return GC_ERR_INVALID_HANDLE;
}
TARSEL_API int GetPropertyInfo(HwFeature*, int, int*, void*, size_t*) {
    return GC_ERR_NOT_IMPLEMENTED;
}
TARSEL_API int SetPropertyInfo(HwFeature*, int, const void* value, size_t*) {
    return value ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_BUFFER;
}
} // extern "C"

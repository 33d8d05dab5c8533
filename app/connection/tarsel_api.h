// tarsel_api.h - the one seam between Vyn and the camera library.
//
// Every call Vyn makes into libTarsel.so goes through TarselApi. The methods mirror the
// exported C functions one to one (same arguments, same status codes, same CopyOut rule), so
// the production binding (TarselLibrary) only forwards, and tests can put a fake camera
// library behind the windows.
#ifndef VYN_CONNECTION_TARSEL_API_H
#define VYN_CONNECTION_TARSEL_API_H

#include <tarsel.h>

#include <cstddef>
#include <string>

namespace vyn {

class TarselApi {
public:
    virtual ~TarselApi() = default;

    // The library's version text; empty when it cannot tell.
    virtual std::string libraryVersion() { return {}; }

    virtual int enumDevices(int* count) = 0;
    virtual int getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) = 0;
    virtual int deviceForceIp(int index, const char* ip, const char* subnet,
                              const char* gateway) = 0;

    virtual int deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                           const char* name) = 0;
    virtual int deviceClose(HwDevice* device) = 0;
    virtual int getXml(HwDevice* device, void* buffer, size_t* size) = 0;

    virtual int getFeature(HwDevice* device, HwFeature** feature, const char* name) = 0;
    virtual int getFeatureNext(HwFeature* feature, HwFeature** next) = 0;
    virtual int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                                size_t* size) = 0;
    virtual int setPropertyInfo(HwFeature* feature, int property, const void* value,
                                size_t* size) = 0;

    // Camera settings files (DeviceSaveSettings, DeviceLoadSettings); a fake need not care.
    virtual int deviceSaveSettings(HwDevice* device, const char* path) {
        (void)device;
        (void)path;
        return GC_ERR_NOT_IMPLEMENTED;
    }
    virtual int deviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                                   void* context) {
        (void)device;
        (void)path;
        (void)report;
        (void)context;
        return GC_ERR_NOT_IMPLEMENTED;
    }
    // Device removal: whether the device of a listed name answers (DevicePresent); a library
    // that cannot tell answers -1003.
    virtual int devicePresent(const char* /*name*/) { return GC_ERR_NOT_IMPLEMENTED; }
};

} // namespace vyn

#endif

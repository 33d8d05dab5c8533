// tarsel_library.h - TarselApi over the functions exported by libTarsel.so.
#ifndef VYN_CONNECTION_TARSEL_LIBRARY_H
#define VYN_CONNECTION_TARSEL_LIBRARY_H

#include "connection/tarsel_api.h"

namespace vyn {

class TarselLibrary final : public TarselApi {
public:
    int enumDevices(int* count) override;
    int getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) override;
    std::string libraryVersion() override;
    int deviceForceIp(int index, const char* ip, const char* subnet, const char* gateway) override;
    int devicePresent(const char* name) override;
    int deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                   const char* name) override;
    int deviceClose(HwDevice* device) override;
    int getXml(HwDevice* device, void* buffer, size_t* size) override;
    int getFeature(HwDevice* device, HwFeature** feature, const char* name) override;
    int getFeatureNext(HwFeature* feature, HwFeature** next) override;
    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override;
    int setPropertyInfo(HwFeature* feature, int property, const void* value, size_t* size) override;

    int deviceSaveSettings(HwDevice* device, const char* path) override;
    int deviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                           void* context) override;
};

} // namespace vyn

#endif

#include "connection/tarsel_library.h"

namespace vyn {

std::string TarselLibrary::libraryVersion() {
    return ::TarselVersion();
}

int TarselLibrary::enumDevices(int* count) {
    return ::EnumDevices(count);
}

int TarselLibrary::getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) {
    return ::GetDeviceInfo(index, command, type, buffer, size);
}

int TarselLibrary::deviceForceIp(int index, const char* ip, const char* subnet,
                                 const char* gateway) {
    return ::DeviceForceIp(index, ip, subnet, gateway);
}

int TarselLibrary::devicePresent(const char* name) {
    return ::DevicePresent(name);
}

int TarselLibrary::deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                              const char* name) {
    return ::DeviceOpen(device, callback, context, name);
}

int TarselLibrary::deviceClose(HwDevice* device) {
    return ::DeviceClose(device);
}

int TarselLibrary::getXml(HwDevice* device, void* buffer, size_t* size) {
    return ::GetXml(device, buffer, size);
}

int TarselLibrary::getFeature(HwDevice* device, HwFeature** feature, const char* name) {
    return ::GetFeature(device, feature, name);
}

int TarselLibrary::getFeatureNext(HwFeature* feature, HwFeature** next) {
    return ::GetFeatureNext(feature, next);
}

int TarselLibrary::getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                                   size_t* size) {
    return ::GetPropertyInfo(feature, property, type, buffer, size);
}

int TarselLibrary::setPropertyInfo(HwFeature* feature, int property, const void* value,
                                   size_t* size) {
    return ::SetPropertyInfo(feature, property, value, size);
}

int TarselLibrary::deviceSaveSettings(HwDevice* device, const char* path) {
    return ::DeviceSaveSettings(device, path);
}

int TarselLibrary::deviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                                      void* context) {
    return ::DeviceLoadSettings(device, path, report, context);
}

} // namespace vyn

// forwarding_api.h - a camera library that passes every call on to another, so that a test
// can change one call of the real library (hide a feature, hold a write) and keep the rest.
#ifndef VYN_TESTS_FORWARDING_API_H
#define VYN_TESTS_FORWARDING_API_H

#include "connection/tarsel_api.h"

namespace vyn::test {

// Implements each method as a single call on the wrapped library and returns that library's status
// unchanged. Pointers, sizes and callbacks are handed over as received, so handles obtained here
// are the wrapped library's own and work on either object. A derived class overrides the call it
// wants to watch or change and ends with ForwardingApi's version to reach the real one.
class ForwardingApi : public TarselApi {
public:
    explicit ForwardingApi(TarselApi& inner) : inner_(inner) {}

    int enumDevices(int* count) override { return inner_.enumDevices(count); }
    int getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) override {
        return inner_.getDeviceInfo(index, command, type, buffer, size);
    }
    int deviceForceIp(int index, const char* ip, const char* subnet, const char* gateway) override {
        return inner_.deviceForceIp(index, ip, subnet, gateway);
    }
    int deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                   const char* name) override {
        // Callback and context go straight to the wrapped library, so notifications reach the
        // caller without passing through this object.
        return inner_.deviceOpen(device, callback, context, name);
    }
    int deviceClose(HwDevice* device) override { return inner_.deviceClose(device); }
    int devicePresent(const char* name) override { return inner_.devicePresent(name); }
    int getXml(HwDevice* device, void* buffer, size_t* size) override {
        return inner_.getXml(device, buffer, size);
    }
    int getFeature(HwDevice* device, HwFeature** feature, const char* name) override {
        return inner_.getFeature(device, feature, name);
    }
    int getFeatureNext(HwFeature* feature, HwFeature** next) override {
        return inner_.getFeatureNext(feature, next);
    }
    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override {
        return inner_.getPropertyInfo(feature, property, type, buffer, size);
    }
    int setPropertyInfo(HwFeature* feature, int property, const void* value,
                        size_t* size) override {
        return inner_.setPropertyInfo(feature, property, value, size);
    }

    int deviceSaveSettings(HwDevice* device, const char* path) override {
        return inner_.deviceSaveSettings(device, path);
    }
    int deviceLoadSettings(HwDevice* device, const char* path, SettingsReport report,
                           void* context) override {
        return inner_.deviceLoadSettings(device, path, report, context);
    }

private:
    // Not owned, so the wrapped library must outlive this object. Calls that library makes on
    // itself stay inside it: an override in a derived class sees just the calls made through the
    // wrapper.
    TarselApi& inner_;
};

} // namespace vyn::test

#endif

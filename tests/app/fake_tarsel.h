// fake_tarsel.h - an in-memory camera library behind TarselApi, with the library's rules
// (CopyOut, value widths, range checks, snapping to the increment, change notification).
#ifndef VYN_TESTS_FAKE_TARSEL_H
#define VYN_TESTS_FAKE_TARSEL_H

#include "connection/tarsel_api.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vyn::test {

struct FakeFeature {
    std::string name;
    std::string displayName;
    std::string description;
    int type = 2;
    int access = 4;
    int visibility = 0;
    int64_t value = 0, minimum = 0, maximum = 0, increment = 1;
    double real = 0, realMin = 0, realMax = 0;
    std::string text;
    std::vector<std::string> entries; // enumeration entry display names
    std::vector<std::string> dependents;

    // What Vyn wrote, in order (integers, enumeration positions, commands as 0).
    std::vector<int64_t> written;
    std::vector<double> writtenReal;
    std::vector<std::string> writtenText;
    // Runs inside SetPropertyInfo after the value was set (before notifications).
    std::function<void()> onWrite;
};

// A readable and writable integer feature with the value given and a maximum of INT32_MAX.
FakeFeature integerFeature(const std::string& name, int64_t value);

class FakeTarsel : public TarselApi {
public:
    FakeTarsel();

    // Device list and opening. Entry i's PortClass is portClasses[i], USB3 where none is given.
    std::vector<std::string> devices;
    std::vector<int> portClasses;
    int openResult = 0;
    int enumCalls = 0;
    int opens = 0;
    int closes = 0;
    std::string openedName;
    std::string xml = "<RegisterDescription/>";

    // Force IP: the calls in order. A call for a GigE entry answers `forceIpResult`; on 0 the
    // list is rebuilt as the library does, the entry losing its " (needs Force IP)" note.
    struct ForceIpCall {
        int index = -1;
        std::string ip, subnet, gateway;
        bool operator==(const ForceIpCall&) const = default;
    };
    std::vector<ForceIpCall> forceIpCalls;
    int forceIpResult = 0;

    // The feature list; the first entry is the root category.
    FakeFeature& add(FakeFeature feature);
    FakeFeature* find(const std::string& name);
    HwFeature* handleOf(const std::string& name);

    // Calls the change callback as the library would (from any thread).
    void notify(int event, const std::string& name);
    bool isOpen() const { return open_; }

    int enumDevices(int* count) override;
    int getDeviceInfo(int index, int command, int* type, void* buffer, size_t* size) override;
    int deviceForceIp(int index, const char* ip, const char* subnet, const char* gateway) override;
    int deviceOpen(HwDevice** device, FeatureNotify callback, void* context,
                   const char* name) override;
    int deviceClose(HwDevice* device) override;
    int getXml(HwDevice* device, void* buffer, size_t* size) override;
    int getFeature(HwDevice* device, HwFeature** feature, const char* name) override;
    int getFeatureNext(HwFeature* feature, HwFeature** next) override;
    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override;
    int setPropertyInfo(HwFeature* feature, int property, const void* value, size_t* size) override;

private:
    FakeFeature* featureOf(HwFeature* handle);

    std::deque<FakeFeature> features_;
    char deviceToken_ = 0;
    bool open_ = false;
    FeatureNotify callback_ = nullptr;
    void* context_ = nullptr;
};

// The feature set the grid tests use: the integer example (0..4095, increment 16, value
// 32), an enumeration of four entries, a command, a float, a string, a boolean, an invisible
// feature, a read-only one, a feature before the first category and two categories.
void addStandardFeatures(FakeTarsel& fake);

} // namespace vyn::test

#endif

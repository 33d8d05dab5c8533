// Writes on the simulated USB3 camera through libTarsel.so (usbcam.cti beside this program,
// TARSEL_SIMULATE=usb3): every feature a write changed is re-read and reported once with
// event 1, the factory user set refuses a save before the camera sees it, and the tool tips
// and units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "feature_access.h"
#include "tarsel.h"

namespace {

using testsupport::Feature;
using testsupport::GetInt;
using testsupport::SetInt;

constexpr int64_t kSensorWidth = 2448, kSensorHeight = 2048;

struct Event {
    int event;
    std::string name;
    std::thread::id thread;
};

// Records FeatureNotify calls from any thread.
class Recorder {
public:
    static void Notify(int event, const char* name, void* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard guard(self->mutex_);
        self->events_.push_back({event, name, std::this_thread::get_id()});
    }
    std::vector<Event> Take() {
        std::lock_guard guard(mutex_);
        return std::exchange(events_, {});
    }
    // The names reported with event 1, in order; each must come on the writing thread.
    std::vector<std::string> TakeRereads() {
        std::vector<std::string> names;
        for (const Event& e : Take()) {
            if (e.event != TARSEL_EVENT_REREAD) continue;
            EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
            names.push_back(e.name);
        }
        return names;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

class SimWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        int count = 0;
        if (EnumDevices(&count) != 0 || count < 1) GTEST_SKIP() << "no simulated camera";
        char name[256] = {};
        size_t size = sizeof name;
        int type = 0;
        ASSERT_EQ(GetDeviceInfo(0, TARSEL_DEVICE_INFO_NAME, &type, name, &size), 0);
        ASSERT_EQ(DeviceOpen(&device_, &Recorder::Notify, &recorder_, name), 0);
        // The camera keeps its state for the life of the process: start from the full sensor.
        ASSERT_EQ(SetInt(device_, "TLParamsLocked", 0), 0);
        ASSERT_EQ(SetInt(device_, "OffsetX", 0), 0);
        ASSERT_EQ(SetInt(device_, "OffsetY", 0), 0);
        ASSERT_EQ(SetInt(device_, "Width", kSensorWidth), 0);
        ASSERT_EQ(SetInt(device_, "Height", kSensorHeight), 0);
        ASSERT_EQ(SetInt(device_, "PixelFormat", Position("PixelFormat", "Mono8")), 0);
        ASSERT_EQ(SetInt(device_, "UserSetSelector", Position("UserSetSelector", "Default")), 0);
        recorder_.Take();
    }
    void TearDown() override {
        if (device_) DeviceClose(device_);
    }

    // The position of an enumeration's entry, found by its display name (property 1000): the
    // entry's node name, which ends in "_" and the entry.
    int64_t Position(const char* feature, const std::string& entry) {
        HwFeature* f = Feature(device_, feature);
        const std::string suffix = "_" + entry;
        for (int64_t p = 0; p <= Property(f, TARSEL_PROP_MAXIMUM); ++p) {
            char text[128] = {};
            size_t size = sizeof text;
            int64_t position = p;
            if (GetPropertyInfo(f, TARSEL_PROP_ENTRY_DISPLAY_NAME,
                                reinterpret_cast<int*>(&position), text, &size) != 0)
                continue;
            const std::string name = text;
            if (name == entry ||
                (name.size() >= suffix.size() &&
                 name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
                return p;
        }
        ADD_FAILURE() << feature << " has no entry " << entry;
        return -1;
    }
    int64_t Property(HwFeature* f, int id) {
        int64_t v = -1;
        size_t size = sizeof v;
        int type = 0;
        EXPECT_EQ(GetPropertyInfo(f, id, &type, &v, &size), 0) << "property " << id;
        return v;
    }
    int32_t Access(const char* feature) {
        int32_t mode = -1;
        size_t size = sizeof mode;
        int type = 0;
        EXPECT_EQ(GetPropertyInfo(Feature(device_, feature), TARSEL_PROP_ACCESS_MODE, &type, &mode,
                                  &size),
                  0);
        return mode;
    }
    std::string Text(const char* feature, int id) {
        char text[256] = {};
        size_t size = sizeof text;
        int type = 0;
        EXPECT_EQ(GetPropertyInfo(Feature(device_, feature), id, &type, text, &size), 0)
            << feature << " property " << id;
        return text;
    }
    int SetDouble(const char* feature, double v) {
        size_t size = sizeof v;
        return SetPropertyInfo(Feature(device_, feature), TARSEL_PROP_VALUE, &v, &size);
    }

    Recorder recorder_; // outlives the device
    HwDevice* device_ = nullptr;
};

// Each write reports exactly what it changed besides itself, in feature-list order, selected
// features first: values derived from it, limits that read it, access modes that depend on it.
TEST_F(SimWriteTest, WritesReportEveryFeatureTheyChanged) {
    struct Case {
        const char* feature;
        const char* entry; // enumerations: the entry to select; otherwise null
        int64_t value;
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"Width", nullptr, 1000, {"OffsetX", "PayloadSize"}},
        {"Height", nullptr, 1000, {"OffsetY", "PayloadSize"}},
        {"OffsetX", nullptr, 16, {"Width"}},
        {"OffsetX", nullptr, 0, {"Width"}},
        {"PixelFormat", "BayerBG8", 0, {"ColorType", "PayloadSize"}},
        {"PixelFormat", "Mono12", 0, {"ColorType", "PayloadSize"}},
        {"Gain", nullptr, 3, {}},
        {"UserSetSelector", "UserSet1", 0, {"UserSetLoad", "UserSetSave"}},
        {"UserSetSelector", "Default", 0, {"UserSetLoad", "UserSetSave"}},
        {"TLParamsLocked",
         nullptr,
         1,
         {"Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "AcquisitionMode"}},
        {"TLParamsLocked",
         nullptr,
         0,
         {"Width", "Height", "OffsetX", "OffsetY", "PixelFormat", "AcquisitionMode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.feature) + " " + (c.entry ? c.entry : std::to_string(c.value)));
        const int64_t value = c.entry ? Position(c.feature, c.entry) : c.value;
        ASSERT_EQ(SetInt(device_, c.feature, value), 0);
        EXPECT_EQ(recorder_.TakeRereads(), c.reported);
    }
    EXPECT_EQ(SetDouble("ExposureTime", 2000.0), 0);
    EXPECT_TRUE(recorder_.TakeRereads().empty());
}

// What a client reads after the reports is the camera's new state.
TEST_F(SimWriteTest, ReportedFeaturesReadTheirNewValues) {
    ASSERT_EQ(SetInt(device_, "Width", 1000), 0);
    recorder_.Take();
    EXPECT_EQ(Property(Feature(device_, "OffsetX"), TARSEL_PROP_MAXIMUM), kSensorWidth - 1000);
    EXPECT_EQ(GetInt(device_, "PayloadSize"), 1000 * kSensorHeight);

    struct Format {
        const char* entry;
        int64_t colorType;
        int64_t bytesPerPixel;
    };
    for (const Format& f : {Format{"BayerBG8", 46, 1}, Format{"Mono10", 1, 2},
                            Format{"BayerGB8", 47, 1}, Format{"Mono8", 1, 1}}) {
        SCOPED_TRACE(f.entry);
        ASSERT_EQ(SetInt(device_, "PixelFormat", Position("PixelFormat", f.entry)), 0);
        EXPECT_EQ(recorder_.TakeRereads(), (std::vector<std::string>{"ColorType", "PayloadSize"}));
        EXPECT_EQ(GetInt(device_, "ColorType"), f.colorType);
        EXPECT_EQ(GetInt(device_, "PayloadSize"), 1000 * kSensorHeight * f.bytesPerPixel);
    }
}

// The factory set cannot be overwritten: the save is not available while it is selected, so
// the write is refused by the library (a write the camera refused would give -1009).
TEST_F(SimWriteTest, UserSetSaveOnlyIntoTheUserSet) {
    EXPECT_EQ(Access("UserSetSave"), TARSEL_ACCESS_NA);
    EXPECT_EQ(SetInt(device_, "UserSetSave", 1), GC_ERR_ACCESS_DENIED);
    EXPECT_TRUE(recorder_.TakeRereads().empty());

    ASSERT_EQ(SetInt(device_, "UserSetSelector", Position("UserSetSelector", "UserSet1")), 0);
    EXPECT_EQ(Access("UserSetSave"), TARSEL_ACCESS_WO);
    ASSERT_EQ(SetInt(device_, "Width", 800), 0);
    ASSERT_EQ(SetInt(device_, "PixelFormat", Position("PixelFormat", "BayerBG8")), 0);
    EXPECT_EQ(SetInt(device_, "UserSetSave", 1), 0);

    ASSERT_EQ(SetInt(device_, "Width", 1200), 0);
    ASSERT_EQ(SetInt(device_, "PixelFormat", Position("PixelFormat", "Mono8")), 0);
    ASSERT_EQ(SetInt(device_, "UserSetSelector", Position("UserSetSelector", "Default")), 0);
    EXPECT_EQ(SetInt(device_, "UserSetSave", 1), GC_ERR_ACCESS_DENIED);
    ASSERT_EQ(SetInt(device_, "UserSetSelector", Position("UserSetSelector", "UserSet1")), 0);
    recorder_.Take();
    ASSERT_EQ(SetInt(device_, "UserSetLoad", 1), 0);
    const std::vector<std::string> reported = recorder_.TakeRereads();
    for (const char* name : {"Width", "PixelFormat", "ColorType", "PayloadSize"})
        EXPECT_NE(std::find(reported.begin(), reported.end(), name), reported.end()) << name;
    EXPECT_EQ(GetInt(device_, "Width"), 800);
    EXPECT_EQ(GetInt(device_, "PixelFormat"), Position("PixelFormat", "BayerBG8"));
    EXPECT_EQ(GetInt(device_, "ColorType"), 46);
    EXPECT_EQ(GetInt(device_, "PayloadSize"), 800 * kSensorHeight);
}

TEST_F(SimWriteTest, ToolTipsAndUnits) {
    struct Case {
        const char* feature;
        const char* toolTip;
        const char* unit;
    };
    for (const Case& c : std::vector<Case>{
             {"Width", "Width of the image in pixels.", "px"},
             {"ExposureTime", "Exposure time in microseconds.", "us"},
             {"Gain", "Analog gain step.", ""},
             {"PixelFormat", "Format of the pixels in the image.", ""},
             {"AcquisitionStart", "Starts the acquisition.", ""},
         }) {
        SCOPED_TRACE(c.feature);
        EXPECT_EQ(Text(c.feature, TARSEL_PROP_TOOLTIP), c.toolTip);
        EXPECT_EQ(Text(c.feature, TARSEL_PROP_UNIT), c.unit);
    }
}

} // namespace
